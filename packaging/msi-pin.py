#!/usr/bin/env python3
"""Pins what makes two builds of one package differ.

  msi-pin.py codes PACKAGE.msi EPOCH
      Sets the package's times to EPOCH and its package code to zeros, then
      prints the ProductCode and the package code derived from the bytes.
  msi-pin.py pin PACKAGE.msi EPOCH PACKAGE-CODE
      Sets the times to EPOCH and the package code.

wixl and msibuild write the time of the build into the summary information
(created, last saved) and draw a random package code. build-msi.sh builds
the package once with a ProductCode of zeros, asks "codes" for the codes
its contents give (SHA-256 of those bytes), builds it again with that
ProductCode and pins the package code: the same contents always get the
same codes, and any change gets new ones, so a package that differs still
upgrades the installed one. (msibuild cannot replace the ProductCode
afterwards: the old text stays in the string pool.)

The summary information is patched in place inside the compound file, the
stream keeping its size, since msibuild cannot set the times. EPOCH is
seconds since 1970 (SOURCE_DATE_EPOCH).
"""
import hashlib
import struct
import subprocess
import sys

ZERO_GUID = "{00000000-0000-0000-0000-000000000000}"
SUMMARY = "\x05SummaryInformation"
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
FREESECT, ENDOFCHAIN = 0xFFFFFFFF, 0xFFFFFFFE


class CompoundFile:
    """The sector layout of a compound file, enough to find where a stream's
    bytes lie in the file."""

    def __init__(self, data):
        if data[:8] != b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1":
            raise ValueError("not a compound file")
        self.data = data
        self.shift = struct.unpack_from("<H", data, 0x1E)[0]
        self.mini_shift = struct.unpack_from("<H", data, 0x20)[0]
        (first_dir,) = struct.unpack_from("<I", data, 0x30)
        (self.cutoff, first_minifat, _, first_difat, n_difat) = struct.unpack_from("<IIIII", data, 0x38)
        fat_sectors = [s for s in struct.unpack_from("<109I", data, 0x4C) if s != FREESECT]
        per_sector = (1 << self.shift) // 4
        s = first_difat
        for _ in range(n_difat):
            entries = struct.unpack_from("<%dI" % per_sector, data, self.offset(s))
            fat_sectors += [e for e in entries[:-1] if e != FREESECT]
            s = entries[-1]
        self.fat = []
        for s in fat_sectors:
            self.fat += struct.unpack_from("<%dI" % per_sector, data, self.offset(s))
        self.minifat = []
        for s in self.chain(first_minifat):
            self.minifat += struct.unpack_from("<%dI" % per_sector, data, self.offset(s))
        self.entries = []
        for s in self.chain(first_dir):
            for k in range(0, 1 << self.shift, 128):
                self.entries.append(data[self.offset(s) + k:self.offset(s) + k + 128])
        root = self.entries[0]
        self.ministream = self.chain(struct.unpack_from("<I", root, 0x74)[0])

    def offset(self, sector):
        return (sector + 1) << self.shift

    def chain(self, start, table=None):
        table = self.fat if table is None else table
        out, s = [], start
        while s not in (ENDOFCHAIN, FREESECT):
            if len(out) > len(table):
                raise ValueError("a sector chain loops")
            out.append(s)
            s = table[s]
        return out

    def stream_offsets(self, name):
        """The file offset of every byte of stream NAME, in order."""
        for e in self.entries:
            (name_len,) = struct.unpack_from("<H", e, 0x40)
            if e[0x42] != 2 or e[:max(name_len - 2, 0)].decode("utf-16-le") != name:
                continue
            start, size = struct.unpack_from("<II", e, 0x74)
            if size < self.cutoff:
                mini = 1 << self.mini_shift
                per = 1 << self.shift
                offsets = []
                for m in self.chain(start, self.minifat):
                    pos = m * mini
                    base = self.offset(self.ministream[pos // per]) + pos % per
                    offsets += range(base, base + mini)
            else:
                per = 1 << self.shift
                offsets = [b for s in self.chain(start) for b in range(self.offset(s), self.offset(s) + per)]
            return offsets[:size]
        raise ValueError("no stream " + name)


def pin_summary(path, epoch, package_code):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    where = CompoundFile(bytes(data)).stream_offsets(SUMMARY)
    stream = bytearray(data[i] for i in where)
    (section,) = struct.unpack_from("<I", stream, 44)
    (_, count) = struct.unpack_from("<II", stream, section)
    filetime = (epoch + 11644473600) * 10_000_000
    seen = set()
    for k in range(count):
        pid, off = struct.unpack_from("<II", stream, section + 8 + 8 * k)
        at = section + off
        (vt,) = struct.unpack_from("<H", stream, at)
        if pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM) and vt == VT_FILETIME:
            struct.pack_into("<Q", stream, at + 4, filetime)
            seen.add(pid)
        elif pid == PID_REVNUMBER and vt == VT_LPSTR:
            (n,) = struct.unpack_from("<I", stream, at + 4)
            old = bytes(stream[at + 8:at + 8 + n]).rstrip(b"\0")
            if len(old) != len(package_code):
                raise ValueError("package code %r is not a GUID in braces" % old)
            stream[at + 8:at + 8 + len(package_code)] = package_code.encode("ascii")
            seen.add(pid)
    if seen != {PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM}:
        raise ValueError("summary information without package code or times")
    for i, b in zip(where, stream):
        data[i] = b
    with open(path, "wb") as f:
        f.write(data)


def guid(digest, purpose):
    """A GUID (RFC 4122 name-based form, version 5 bits) from DIGEST."""
    b = bytearray(hashlib.sha256(purpose.encode() + b"\0" + digest).digest()[:16])
    b[6] = (b[6] & 0x0F) | 0x50
    b[8] = (b[8] & 0x3F) | 0x80
    h = b.hex().upper()
    return "{%s-%s-%s-%s-%s}" % (h[:8], h[8:12], h[12:16], h[16:20], h[20:])


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "codes":
        path, epoch = args[1], int(args[2])
        pin_summary(path, epoch, ZERO_GUID)
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).digest()
        print(guid(digest, "ProductCode"), guid(digest, "PackageCode"))
    elif len(args) == 4 and args[0] == "pin":
        pin_summary(args[1], int(args[2]), args[3])
    else:
        sys.exit("usage: msi-pin.py codes PACKAGE.msi EPOCH | pin PACKAGE.msi EPOCH PACKAGE-CODE")


if __name__ == "__main__":
    main()
