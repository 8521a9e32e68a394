#!/usr/bin/env python3
"""What a release says about itself, written beside its files.

  release-meta.py sbom SET --version V --commit C --build DIR...
      FILE.spdx.json for each program and package FILE of SET (.exe, .dll,
      .msi, .deb, .rpm, .tar.gz, and the extension kit's npm .tgz, which
      holds no program): an SPDX 2.3 document naming the file
      with its digests, the programs inside it, the sources (by commit),
      and for each program the toolchain that built it and every library
      linked into it or that it loads, each a Debian package of this
      machine with its version (dpkg-query). The build directories DIR
      (CMake's) say which compilers built the programs; a program is
      matched to the compiler of its own target (x86_64-w64-mingw32,
      x86_64-linux-gnu, aarch64-linux-gnu, ...).
  release-meta.py manifest SET --version V --commit C
      release.json: the version, each file's digest and size, the MSI's
      ProductCode, UpgradeCode and ProductVersion (msiinfo), and each
      package's name, version and architecture.
  release-meta.py provenance SET OUT --version V --commit C --build DIR...
      An in-toto Statement (v1) with a SLSA provenance (v1) predicate whose
      subjects are SET/SHA256SUMS's files and digests: the source commit,
      the command, and the Debian packages the build resolved.

No time but SOURCE_DATE_EPOCH and nothing of the machine but its package
versions go in, so the same commit built with the same packages gives the
same bytes. Exit status 1, with the reason, when a tool or fact is missing.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
PRODUCT = "tolvane-helper"
SUPPLIER = "Organization: Tolvane"
# Identifiers of our own kind of build and builder: not addresses.
BUILD_TYPE = "urn:tolvane-helper:release:scripts-release-sh:v1"
BUILDER_ID = "urn:tolvane-helper:builder:scripts-release-sh:debian-12"
LICENSE_ID = "LicenseRef-Tolvane-Proprietary"
# Names SPDX and the SHA256SUMS leave out: the set's own descriptions.
SHIPPED = (".exe", ".dll", ".msi", ".deb", ".rpm", ".tar.gz", ".tgz")


class Fault(Exception):
    pass


def run(argv, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise Fault(f"{' '.join(argv)}: exit status {r.returncode}: {r.stderr.strip()[-300:]}")
    return r.stdout


def digest(path, algorithm):
    h = hashlib.new(algorithm)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def epoch():
    return int(os.environ.get("SOURCE_DATE_EPOCH", "0"))


def iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def shipped(set_dir):
    return sorted(f for f in os.listdir(set_dir) if f.endswith(SHIPPED) and os.path.isfile(os.path.join(set_dir, f)))


def write_json(path, value):
    tmp = path + ".tmp"
    with open(tmp, "x") as f:
        json.dump(value, f, indent=2, sort_keys=False, ensure_ascii=False)
        f.write("\n")
    os.chmod(tmp, 0o644)
    os.replace(tmp, path)


# --- Debian packages of this machine -----------------------------------------

_owner = {}


def debian_package(path, sysroots=()):
    """The package holding PATH: this machine's installed one (name,
    version, arch, "", ""), or, for a file of a build's system root, the
    Debian package it was unpacked from (name, version, arch, distribution,
    the .deb's SHA-256)."""
    real = os.path.realpath(path)
    if real in _owner:
        return _owner[real]
    for root in sysroots:
        found = root.owner(path)
        if found:
            _owner[real] = found
            return found
    found = None
    # With /usr merged, dpkg may know a library by its /lib name.
    candidates = [real, os.path.normpath(path)]
    for top in ("/usr/lib/", "/usr/bin/", "/usr/sbin/"):
        if real.startswith(top):
            candidates.append(real[len("/usr"):])
    for candidate in candidates:
        r = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if r.returncode == 0:
            # "name[:arch]: path", possibly several names joined by ", "
            name = r.stdout.splitlines()[0].split(": ", 1)[0].split(", ")[0]
            version, arch = run(["dpkg-query", "-W", "-f", "${Version}\t${Architecture}", name]).split("\t")
            found = (name.split(":")[0], version, arch, "", "")
            break
    if found is None:
        raise Fault(f"no installed Debian package holds {path}")
    _owner[real] = found
    return found


class Sysroot:
    """A system root a build compiles and links against instead of this
    machine's (cmake/floor/sysroot.sh): the Debian packages of
    cmake/floor/debs.lock, unpacked from the .deb files kept beside it
    (TOLVANE_FLOOR_DEBS, else floor-debs next to the root)."""

    def __init__(self, root):
        self.root = root
        self.files = {}
        lock = os.path.join(HERE, "..", "cmake", "floor", "debs.lock")
        debs = os.environ.get("TOLVANE_FLOOR_DEBS") or os.path.join(os.path.dirname(root), "floor-debs")
        if not os.path.isfile(lock):
            return
        for line in open(lock):
            fields = line.split()
            if line.startswith("#") or len(fields) != 4:
                continue
            name, version, arch, sha = fields
            deb = os.path.join(debs, f"{name}_{version}_{arch}.deb")
            if not os.path.isfile(deb) or digest(deb, "sha256") != sha:
                continue
            for entry in run(["dpkg-deb", "-c", deb]).splitlines():
                # "-rw-r--r-- root/root 123 2021-01-01 00:00 ./usr/lib/x.so -> y"
                member = entry.split(None, 5)[5].split(" -> ")[0]
                self.files[os.path.normpath(member.lstrip("."))] = (name, version, arch, "debian-11", sha)

    def owner(self, path):
        for p in (os.path.abspath(path), os.path.realpath(path)):
            if os.path.commonpath([p, self.root]) == self.root:
                found = self.files.get("/" + os.path.relpath(p, self.root))
                if found:
                    return found
        return None


def tool_package(program):
    path = shutil.which(program)
    if path is None:
        raise Fault(f"{program} is not installed")
    return debian_package(path)


# --- compilers and what they link -------------------------------------------

class Toolchain:
    """One build directory's compiler and the packages it builds with."""

    def __init__(self, build_dir):
        cxx = None
        files = os.path.join(build_dir, "CMakeFiles")
        for entry in sorted(os.listdir(files)) if os.path.isdir(files) else []:
            p = os.path.join(files, entry, "CMakeCXXCompiler.cmake")
            if os.path.isfile(p):
                m = re.search(r'^set\(CMAKE_CXX_COMPILER "([^"]+)"\)', open(p).read(), re.M)
                cxx = m and m.group(1)
        if not cxx:
            # Not a compiled build (nothing to match a program to).
            self.target = None
            return
        self.cxx = cxx
        self.target = run([cxx, "-dumpmachine"]).strip()
        cache = open(os.path.join(build_dir, "CMakeCache.txt")).read()

        def flags(name):
            m = re.search(rf"^{name}:STRING=(.*)$", cache, re.M)
            return m.group(1).split() if m else []
        # The directories the build links from and includes from before the
        # compiler's own: a system root's, when it has one.
        link = flags("CMAKE_EXE_LINKER_FLAGS")
        self.lib_dirs = [f[2:] for f in link if f.startswith("-L")]
        cxxflags = flags("CMAKE_CXX_FLAGS")
        include_dirs = [cxxflags[i + 1] for i, f in enumerate(cxxflags[:-1]) if f == "-isystem"]
        m = re.search(r"^CURL_INCLUDE_DIR:PATH=(.+)$", cache, re.M)
        if m:
            include_dirs.append(m.group(1))
        self.curl_header = next((os.path.join(d, "curl", "curl.h") for d in include_dirs
                                 if os.path.isfile(os.path.join(d, "curl", "curl.h"))), None)
        self.sysroots = [Sysroot(os.path.commonpath(self.lib_dirs))] if len(self.lib_dirs) > 1 else []
        # The cmake and the build tool that ran this build.
        self.build_tools = [m.group(1) for m in re.finditer(
            r"^(?:CMAKE_COMMAND:INTERNAL|CMAKE_MAKE_PROGRAM:FILEPATH)=(.+)$", cache, re.M)]

    def file(self, name):
        """Where the linker finds NAME: the build's -L directories first."""
        for d in self.lib_dirs:
            if os.path.exists(os.path.join(d, name)):
                return os.path.join(d, name)
        path = run([self.cxx, f"-print-file-name={name}"]).strip()
        return path if os.path.isabs(path) and os.path.exists(path) else None

    def package(self, path):
        return debian_package(path, self.sysroots)

    def tools(self):
        """The packages that compile and link: compiler, driver, binutils."""
        found = [debian_package(self.cxx)]
        for program in ("cc1plus", "ld", "as"):
            path = run([self.cxx, f"-print-prog-name={program}"]).strip()
            if not os.path.isabs(path):
                path = shutil.which(path) or ""
            if path and os.path.exists(path):
                found.append(debian_package(path))
        found += [debian_package(p) for p in sorted(self.build_tools)]
        return found


def elf_or_pe(path):
    """("elf", machine, data) or ("pe", machine, data) or None."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"\x7fELF":
        return "elf", struct.unpack_from("<H", data, 18)[0], data
    if data[:2] == b"MZ" and len(data) > 0x40:
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] == b"PE\0\0":
            return "pe", struct.unpack_from("<H", data, pe + 4)[0], data
    return None


TARGETS = {("elf", 62): "x86_64-linux-gnu", ("elf", 183): "aarch64-linux-gnu",
           ("pe", 0x8664): "x86_64-w64-mingw32", ("pe", 0xAA64): "aarch64-w64-mingw32"}


def program_facts(path, toolchains):
    """(tools, [(package, how)]) for one program: its toolchain's packages,
    each library linked in (STATIC_LINK) or loaded (DYNAMIC_LINK), and the
    headers it was built with (BUILD_DEPENDENCY_OF)."""
    kind, machine, data = elf_or_pe(path)
    target = TARGETS.get((kind, machine))
    chain = next((t for t in toolchains if t.target == target), None)
    if chain is None:
        raise Fault(f"{path}: built for {target or machine}, and no build directory given has that compiler")
    links = []
    # C++ programs carry the compiler's runtime linked in: both platforms
    # link libstdc++ and libgcc statically.
    for lib in ("libstdc++.a", "libgcc.a", "libgcc_eh.a"):
        p = chain.file(lib) if lib != "libgcc.a" else run([chain.cxx, "-print-libgcc-file-name"]).strip()
        if p and os.path.exists(p):
            links.append((chain.package(p), "STATIC_LINK"))
    if kind == "pe":
        # The C runtime's start-up code and import libraries, and the POSIX
        # threads layer of the -posix compilers.
        for lib in ("libmingw32.a", "libmsvcrt.a", "libwinpthread.a"):
            p = chain.file(lib)
            if p:
                links.append((chain.package(p), "STATIC_LINK"))
    else:
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run(["readelf", "-dW", path]))
        if not needed:
            # Fully static: the C library is inside.
            p = chain.file("libc.a")
            if p:
                links.append((chain.package(p), "STATIC_LINK"))
        for lib in needed:
            p = chain.file(lib)
            if p is None:
                raise Fault(f"{path} needs {lib}, which {chain.cxx} does not find")
            links.append((chain.package(p), "DYNAMIC_LINK"))
        # The HTTPS layer's headers, for a program that uses libcurl, linked
        # or loaded by name.
        if chain.curl_header and os.path.exists(chain.curl_header) and b"libcurl.so" in data:
            links.append((chain.package(chain.curl_header), "BUILD_DEPENDENCY_OF"))
        # The C library's headers and start files, of the system root when
        # the build has one.
        crt = chain.file("crt1.o")
        if crt:
            links.append((chain.package(crt), "BUILD_DEPENDENCY_OF"))
    seen, unique = set(), []
    for package, how in links:
        if (package, how) not in seen:
            seen.add((package, how))
            unique.append((package, how))
    return chain.tools(), unique


# --- what a shipped file holds -------------------------------------------------

def unpack(path, into):
    """Unpacks a package or archive; returns the programs inside, relative."""
    name = os.path.basename(path)
    if name.endswith(".deb"):
        run(["dpkg-deb", "-x", path, into])
    elif name.endswith(".rpm"):
        rpm2cpio = subprocess.Popen(["rpm2cpio", path], stdout=subprocess.PIPE)
        run(["cpio", "-idm", "--quiet", "--no-absolute-filenames"], stdin=rpm2cpio.stdout, cwd=into)
        if rpm2cpio.wait() != 0:
            raise Fault(f"rpm2cpio {path} failed")
    elif name.endswith((".tar.gz", ".tgz")):
        with tarfile.open(path) as t:
            t.extractall(into, filter="data") if hasattr(tarfile, "data_filter") else t.extractall(into)
    elif name.endswith(".msi"):
        run(["msiextract", "-C", into, path])
    else:
        shutil.copy(path, os.path.join(into, name))
    programs = []
    for top, _, files in os.walk(into):
        for f in files:
            p = os.path.join(top, f)
            if not os.path.islink(p) and os.path.isfile(p) and elf_or_pe(p):
                programs.append(os.path.relpath(p, into))
    return sorted(programs)


def package_tools(name):
    """The packages that made the shipped file from the programs."""
    if name.endswith(".deb"):
        return [tool_package("dpkg-deb"), tool_package("strip")]
    if name.endswith(".rpm"):
        return [tool_package("rpmbuild"), tool_package("strip")]
    if name.endswith(".tar.gz"):
        return [tool_package("tar"), tool_package("gzip"), tool_package("strip")]
    if name.endswith(".msi"):
        return [tool_package("wixl"), tool_package("msibuild")]
    return []


def purl(package):
    pname, pversion, parch, distro, _ = package
    return f"pkg:deb/debian/{pname}@{pversion}?arch={parch}" + (f"&distro={distro}" if distro else "")


def spdx_id(kind, text):
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.-]+", "-", text).strip("-")


def license_text():
    text = open(os.path.join(HERE, "debian", "copyright")).read()
    m = re.search(r"^License: proprietary\n((?: .*\n?)*)", text, re.M)
    return " ".join(line.strip() for line in m.group(1).splitlines()) if m else "All rights reserved."


def sbom(set_dir, name, version, commit, toolchains):
    path = os.path.join(set_dir, name)
    sha256 = digest(path, "sha256")
    packages, files, relationships = [], [], []
    debian = {}

    def deb_ref(package):
        pname, pversion, parch, distro, deb_sha = package
        ref = spdx_id("Debian", f"{pname}-{pversion}-{parch}")
        if ref not in debian:
            debian[ref] = {
                "SPDXID": ref, "name": pname, "versionInfo": pversion, "supplier": "Organization: Debian",
                "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION", "copyrightText": "NOASSERTION",
                "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                  "referenceLocator": purl(package)}],
            }
            if deb_sha:
                # Not of this machine: the .deb the build root was made of.
                debian[ref]["checksums"] = [{"algorithm": "SHA256", "checksumValue": deb_sha}]
                debian[ref]["comment"] = f"unpacked into the build's system root from {pname}_{pversion}_{parch}.deb"
        return ref

    main = spdx_id("Package", name)
    purpose = "APPLICATION" if name.endswith((".exe", ".dll")) else \
        "LIBRARY" if name.endswith(".tgz") else "ARCHIVE" if name.endswith(".tar.gz") else "INSTALL"
    packages.append({
        "SPDXID": main, "name": PRODUCT, "versionInfo": version, "packageFileName": name, "supplier": SUPPLIER,
        "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256", "checksumValue": sha256},
                      {"algorithm": "SHA1", "checksumValue": digest(path, "sha1")}],
        "licenseConcluded": LICENSE_ID, "licenseDeclared": LICENSE_ID, "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": purpose,
    })
    source = "SPDXRef-Package-source"
    packages.append({
        "SPDXID": source, "name": PRODUCT + "-source", "versionInfo": commit, "supplier": SUPPLIER,
        "downloadLocation": "NOASSERTION", "filesAnalyzed": False, "sourceInfo": f"git commit {commit}",
        "licenseConcluded": LICENSE_ID, "licenseDeclared": LICENSE_ID, "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "SOURCE",
    })
    relationships.append({"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                          "relatedSpdxElement": main})
    relationships.append({"spdxElementId": main, "relationshipType": "GENERATED_FROM",
                          "relatedSpdxElement": source})
    for tool in package_tools(name):
        relationships.append({"spdxElementId": deb_ref(tool), "relationshipType": "BUILD_TOOL_OF",
                              "relatedSpdxElement": main})
    with tempfile.TemporaryDirectory() as into:
        for program in unpack(path, into):
            p = os.path.join(into, program)
            ref = spdx_id("File", program)
            files.append({"SPDXID": ref, "fileName": "./" + program, "fileTypes": ["BINARY"],
                          "checksums": [{"algorithm": "SHA1", "checksumValue": digest(p, "sha1")},
                                        {"algorithm": "SHA256", "checksumValue": digest(p, "sha256")}],
                          "licenseConcluded": LICENSE_ID, "copyrightText": "NOASSERTION"})
            relationships.append({"spdxElementId": main, "relationshipType": "CONTAINS", "relatedSpdxElement": ref})
            relationships.append({"spdxElementId": ref, "relationshipType": "GENERATED_FROM",
                                  "relatedSpdxElement": source})
            tools, links = program_facts(p, toolchains)
            for tool in tools:
                relationships.append({"spdxElementId": deb_ref(tool), "relationshipType": "BUILD_TOOL_OF",
                                      "relatedSpdxElement": ref})
            for package, how in links:
                # "A BUILD_DEPENDENCY_OF B" reads from the package, the links
                # from the program.
                a, b = (deb_ref(package), ref) if how == "BUILD_DEPENDENCY_OF" else (ref, deb_ref(package))
                relationships.append({"spdxElementId": a, "relationshipType": how, "relatedSpdxElement": b})
    packages += [debian[k] for k in sorted(debian)]
    unique, seen = [], set()
    for r in relationships:
        key = (r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
        if key not in seen:
            seen.add(key)
            unique.append(r)
    return {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"{name} {version}",
        # Names the document by its subject's bytes: the same file, the same
        # namespace, wherever it was built.
        "documentNamespace": "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, f"{PRODUCT}/{name}/{sha256}")),
        "creationInfo": {"created": iso(epoch()), "creators": [SUPPLIER, "Tool: tolvane-helper-release-meta"]},
        "hasExtractedLicensingInfos": [{"licenseId": LICENSE_ID, "name": "Tolvane proprietary licence",
                                        "extractedText": license_text()}],
        "packages": packages,
        "files": files,
        "relationships": unique,
    }


# --- the release manifest ----------------------------------------------------

def msi_property(path, name):
    out = run([os.environ.get("MSIINFO", "msiinfo"), "export", path, "Property"])
    for line in out.replace("\r", "").splitlines():
        key, _, value = line.partition("\t")
        if key == name:
            return value
    raise Fault(f"{path} has no property {name}")


def package_facts(path):
    name = os.path.basename(path)
    if name.endswith(".deb"):
        fields = {k: run(["dpkg-deb", "-f", path, k]).strip() for k in ("Package", "Version", "Architecture")}
        return {"format": "deb", "name": fields["Package"], "version": fields["Version"],
                "architecture": fields["Architecture"]}
    if name.endswith(".rpm"):
        q = run(["rpm", "-qp", "--nosignature", "--qf", "%{NAME}\t%{VERSION}-%{RELEASE}\t%{ARCH}", path]).split("\t")
        return {"format": "rpm", "name": q[0], "version": q[1], "architecture": q[2]}
    if name.endswith(".tar.gz"):
        m = re.fullmatch(r"(.+)-([0-9][^-]*)-linux-([a-z0-9_]+)\.tar\.gz", name)
        if m:
            return {"format": "tar.gz", "name": m.group(1), "version": m.group(2), "architecture": m.group(3)}
    return None


def manifest(set_dir, version, commit):
    files, packages, msi = [], [], None
    for name in shipped(set_dir) + sorted(f for f in os.listdir(set_dir) if f.endswith(".spdx.json")):
        path = os.path.join(set_dir, name)
        files.append({"name": name, "sha256": digest(path, "sha256"), "size": os.path.getsize(path)})
        facts = package_facts(path)
        if facts:
            packages.append(dict(file=name, **facts))
        if name.endswith(".msi"):
            msi = {"file": name, "ProductCode": msi_property(path, "ProductCode"),
                   "UpgradeCode": msi_property(path, "UpgradeCode"),
                   "ProductVersion": msi_property(path, "ProductVersion")}
    return {"name": PRODUCT, "version": version, "commit": commit, "sourceDateEpoch": epoch(),
            "files": files, "msi": msi, "packages": packages}


# --- provenance --------------------------------------------------------------

def provenance(set_dir, version, commit, toolchains):
    subjects = []
    for line in open(os.path.join(set_dir, "SHA256SUMS")):
        value, name = line.rstrip("\n").split(None, 1)
        subjects.append({"name": name.lstrip("*"), "digest": {"sha256": value}})
    resolved = {}
    for name in shipped(set_dir):
        for tool in package_tools(name):
            resolved[tool] = True
        with tempfile.TemporaryDirectory() as into:
            for program in unpack(os.path.join(set_dir, name), into):
                tools, links = program_facts(os.path.join(into, program), toolchains)
                for package in tools + [p for p, _ in links]:
                    resolved[package] = True
    dependencies = [{"name": PRODUCT + "-source", "digest": {"gitCommit": commit}}]
    for package in sorted(resolved):
        dependency = {"uri": purl(package), "name": package[0]}
        if package[4]:
            dependency["digest"] = {"sha256": package[4]}
        dependencies.append(dependency)
    os_release = {}
    if os.path.exists("/etc/os-release"):
        for line in open("/etc/os-release"):
            k, _, v = line.strip().partition("=")
            os_release[k] = v.strip('"')
    return {
        "_type": "https://in-toto.io/Statement/v1",
        "subject": subjects,
        "predicateType": "https://slsa.dev/provenance/v1",
        "predicate": {
            "buildDefinition": {
                "buildType": BUILD_TYPE,
                "externalParameters": {
                    "source": {"commit": commit},
                    "command": "scripts/release.sh OUTDIR",
                    "version": version,
                },
                "internalParameters": {
                    "SOURCE_DATE_EPOCH": str(epoch()),
                    "buildSystem": os_release.get("PRETTY_NAME", "unknown"),
                },
                "resolvedDependencies": dependencies,
            },
            "runDetails": {"builder": {"id": BUILDER_ID}},
        },
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=("sbom", "manifest", "provenance"))
    ap.add_argument("set")
    ap.add_argument("out", nargs="?")
    ap.add_argument("--version", required=True)
    ap.add_argument("--commit", required=True)
    ap.add_argument("--build", action="append", default=[])
    args = ap.parse_args()
    version = args.version.lstrip("v")
    try:
        toolchains = [Toolchain(d) for d in args.build]
        if args.what == "sbom":
            for name in shipped(args.set):
                write_json(os.path.join(args.set, name + ".spdx.json"),
                           sbom(args.set, name, version, args.commit, toolchains))
        elif args.what == "manifest":
            write_json(os.path.join(args.set, "release.json"), manifest(args.set, version, args.commit))
        else:
            if not args.out:
                raise Fault("provenance needs OUT")
            write_json(args.out, provenance(args.set, version, args.commit, toolchains))
    except (Fault, OSError) as e:
        print(f"release-meta.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
