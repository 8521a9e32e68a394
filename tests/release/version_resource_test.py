#!/usr/bin/env python3
"""version_resource_test.py --version vX.Y.Z PROGRAM...

Each Windows program's version resource, as inventory and detection tools
read it: the numbers (FILEVERSION, PRODUCTVERSION) are X.Y.Z.0, and the
texts FileVersion and ProductVersion say the same, as PowerShell's
[version] parses them ("1.2.7.0", never "v1.2.7").
"""
import argparse
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging"))
from checks import check, failures  # noqa: E402

KEY = "VS_VERSION_INFO".encode("utf-16-le") + b"\0\0"


def align4(n):
    return (n + 3) & ~3


def block(data, at):
    """One node of the resource: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_at:key_end].decode("utf-16-le")
    value_at = align4(key_end + 2)
    # A text value's length counts UTF-16 units, a binary one bytes.
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_bytes]
    children = []
    child = align4(value_at + value_bytes)
    while child < end:
        node = block(data, child)
        children.append(node)
        child = align4(node[3])
    return key, value, children, end


def version_info(path):
    data = open(path, "rb").read()
    found = data.find(KEY)
    if found < 6:
        return None
    key, fixed, children, _ = block(data, found - 6)
    signature, _, ms, ls, pms, pls = struct.unpack_from("<IIIIII", fixed)
    numbers = {
        "file": f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}",
        "product": f"{pms >> 16}.{pms & 0xFFFF}.{pls >> 16}.{pls & 0xFFFF}",
    }
    texts = {}
    for name, _, tables, _ in children:
        if name != "StringFileInfo":
            continue
        for _, _, strings, _ in tables:
            for k, v, _, _ in strings:
                texts[k] = v.decode("utf-16-le").rstrip("\0")
    return signature, numbers, texts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--version", required=True)
    ap.add_argument("programs", nargs="+")
    args = ap.parse_args()
    parts = (re.findall(r"[0-9]+", args.version) + ["0"] * 4)[:4]
    want = ".".join(parts)
    for program in args.programs:
        info = version_info(program)
        if not check(info is not None, f"{program} has a version resource"):
            continue
        signature, numbers, texts = info
        check(signature == 0xFEEF04BD, f"{program}: the fixed part is a VS_FIXEDFILEINFO")
        for kind in ("file", "product"):
            check(numbers[kind] == want, f"{program}: the {kind} version's numbers are {want}, got {numbers[kind]}")
        for name in ("FileVersion", "ProductVersion"):
            text = texts.get(name)
            check(text == want and re.fullmatch(r"[0-9]+(\.[0-9]+){3}", text or "") is not None,
                  f"{program}: {name} is {want!r} (a [version]), got {text!r}")
        check(texts.get("ProductName") == "Tolvane Helper", f"{program}: ProductName, got {texts.get('ProductName')!r}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
