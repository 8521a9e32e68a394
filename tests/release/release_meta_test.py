#!/usr/bin/env python3
"""What a release set says about itself, checked against the set.

  release_meta_test.py check SET
      SET is a release set (scripts/release.sh's OUTDIR): each program and
      package has an SPDX 2.3 document that the published schema accepts,
      naming the file by its digest, the sources by commit, and for each
      program inside its toolchain and libraries at the versions this
      machine's dpkg gives; the provenance is an in-toto Statement v1 with
      a SLSA v1 predicate, both schemas accept it, and its subjects are
      SHA256SUMS's files and digests exactly; release.json's digests,
      package facts and MSI codes are the files'.
  release_meta_test.py build SET_DIR --deb DEB --programs DIR --build DIR
      Makes a small set of the Linux build (the .deb and a tarball of the
      programs) with packaging/release-meta.py as scripts/release.sh does,
      then checks it as above, and checks that the checks fail on a
      document the schema refuses and on a subject whose digest is wrong.

Debian's python3-jsonschema validates (Draft 2019-09 for SPDX, draft-07
for the in-toto and SLSA schemas, tests/release/schema).
"""
import argparse
import copy
import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCHEMAS = os.path.join(HERE, "schema")
sys.path.insert(0, os.path.join(ROOT, "packaging"))
from checks import check, failures  # noqa: E402

# The build root's packages, as cmake/floor/debs.lock pins them.
LOCKED = set()
if os.path.isfile(os.path.join(ROOT, "cmake", "floor", "debs.lock")):
    for _line in open(os.path.join(ROOT, "cmake", "floor", "debs.lock")):
        if not _line.startswith("#") and len(_line.split()) == 4:
            LOCKED.add(tuple(_line.split()))
SHIPPED = (".exe", ".dll", ".msi", ".deb", ".rpm", ".tar.gz", ".tgz")


def load(name):
    with open(os.path.join(SCHEMAS, name)) as f:
        return json.load(f)


SPDX = jsonschema.Draft201909Validator(load("spdx-2.3.schema.json"))
_statement_schema = load("in-toto-statement-v1.schema.json")


def _offline(uri):
    raise jsonschema.RefResolutionError(f"{uri}: schemas are read from tests/release/schema only")


# The SLSA schema names in-toto's by its $id; nothing is fetched.
_resolver = jsonschema.RefResolver(base_uri="", referrer=_statement_schema,
                                   store={_statement_schema["$id"]: _statement_schema},
                                   handlers={"http": _offline, "https": _offline})
STATEMENT = jsonschema.Draft7Validator(_statement_schema)
SLSA = jsonschema.Draft7Validator(load("slsa-provenance-v1.schema.json"), resolver=_resolver)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def errors(validator, doc):
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in validator.iter_errors(doc)][:5]


def sums_of(set_dir):
    sums = {}
    with open(os.path.join(set_dir, "SHA256SUMS")) as f:
        for line in f:
            digest, name = line.rstrip("\n").split(None, 1)
            sums[name.lstrip("*")] = digest
    return sums


def installed_version(name, arch):
    r = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", f"{name}:{arch}"], capture_output=True, text=True)
    if r.returncode != 0:
        r = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", name], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else None


def spdx_problems(doc, path):
    """What is wrong with one SPDX document about the file at PATH."""
    problems = errors(SPDX, doc)
    if doc.get("spdxVersion") != "SPDX-2.3":
        problems.append(f"spdxVersion is {doc.get('spdxVersion')!r}")
    ids = {doc["SPDXID"]} | {p["SPDXID"] for p in doc.get("packages", [])} | {f["SPDXID"] for f in doc.get("files", [])}
    rels = doc.get("relationships", [])
    for r in rels:
        for end in (r["spdxElementId"], r["relatedSpdxElement"]):
            if end not in ids:
                problems.append(f"a relationship names {end}, which the document does not define")
    described = [r["relatedSpdxElement"] for r in rels
                 if r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES"]
    packages = {p["SPDXID"]: p for p in doc.get("packages", [])}
    main = packages.get(described[0]) if len(described) == 1 else None
    if main is None:
        problems.append("it describes no one package")
    else:
        digests = {c["algorithm"]: c["checksumValue"] for c in main.get("checksums", [])}
        if digests.get("SHA256") != sha256(path):
            problems.append("the package it describes has not the file's SHA-256")
    return problems


def program_problems(doc):
    """Each program: built from the sources, with a compiler, and the
    compiler's C++ runtime linked in, each Debian package at the version
    dpkg gives now."""
    problems = []
    packages = {p["SPDXID"]: p for p in doc.get("packages", [])}
    rels = doc.get("relationships", [])
    for f in doc.get("files", []):
        ref = f["SPDXID"]
        kinds = {(r["relationshipType"], packages.get(r["relatedSpdxElement"], {}).get("name"))
                 for r in rels if r["spdxElementId"] == ref}
        tools = {packages[r["spdxElementId"]]["name"] for r in rels
                 if r["relatedSpdxElement"] == ref and r["relationshipType"] == "BUILD_TOOL_OF"
                 and r["spdxElementId"] in packages}
        built_with = {packages[r["spdxElementId"]]["name"] for r in rels
                      if r["relatedSpdxElement"] == ref and r["relationshipType"] == "BUILD_DEPENDENCY_OF"
                      and r["spdxElementId"] in packages}
        if ("GENERATED_FROM", "tolvane-helper-source") not in kinds:
            problems.append(f"{f['fileName']}: not GENERATED_FROM the sources")
        if not any(re.match(r"g\+\+", t) for t in tools):
            problems.append(f"{f['fileName']}: no compiler among its build tools ({sorted(tools)})")
        if not any(k == "STATIC_LINK" and n and ("libstdc++" in n or n.startswith("g++-mingw")) for k, n in kinds):
            problems.append(f"{f['fileName']}: no C++ runtime linked in ({sorted(map(str, kinds))})")
        if f["fileName"].endswith("tolvane-helper-fetch") and \
                not any(n and n.startswith("libcurl") for n in {n for _, n in kinds} | built_with):
            problems.append(f"{f['fileName']}: no libcurl among its libraries and headers")
    for p in packages.values():
        refs = [e["referenceLocator"] for e in p.get("externalRefs", []) if e["referenceType"] == "purl"]
        for purl in refs:
            m = re.fullmatch(r"pkg:deb/debian/([^@]+)@([^?]+)\?arch=([^&]+)(&distro=(.+))?", purl)
            if not m:
                problems.append(f"{purl}: not a Debian package URL")
            elif m.group(5):
                # A package of the build's system root: the one debs.lock
                # names, with that .deb's digest.
                digest = {c["algorithm"]: c["checksumValue"] for c in p.get("checksums", [])}.get("SHA256")
                if (m.group(1), m.group(2), m.group(3), digest) not in LOCKED:
                    problems.append(f"{purl}: not a package of cmake/floor/debs.lock with its digest")
            elif installed_version(m.group(1), m.group(3)) != m.group(2) or p["versionInfo"] != m.group(2):
                problems.append(f"{p['name']} {p['versionInfo']}: not the version installed "
                                f"({installed_version(m.group(1), m.group(3))})")
    return problems


def provenance_problems(statement, sums):
    problems = errors(STATEMENT, statement)
    if statement.get("predicateType") != "https://slsa.dev/provenance/v1":
        problems.append(f"predicateType is {statement.get('predicateType')!r}")
    problems += errors(SLSA, statement.get("predicate"))
    subjects = {s["name"]: s["digest"].get("sha256") for s in statement.get("subject", [])}
    if subjects != sums:
        problems.append(f"subjects differ from SHA256SUMS: {sorted(set(subjects.items()) ^ set(sums.items()))[:4]}")
    return problems


def check_set(set_dir):
    sums = sums_of(set_dir)
    for name, digest in sorted(sums.items()):
        check(sha256(os.path.join(set_dir, name)) == digest, f"{name}: the digest SHA256SUMS gives")
    shipped = sorted(f for f in os.listdir(set_dir) if f.endswith(SHIPPED))
    check(shipped != [], f"the set has programs and packages ({shipped})")
    for name in shipped:
        doc_path = os.path.join(set_dir, name + ".spdx.json")
        if not check(os.path.isfile(doc_path) and name + ".spdx.json" in sums, f"{name}: its SBOM, in SHA256SUMS"):
            continue
        with open(doc_path) as f:
            doc = json.load(f)
        problems = spdx_problems(doc, os.path.join(set_dir, name))
        check(problems == [], f"{name}.spdx.json: valid SPDX 2.3 about the file {problems}")
        if not name.endswith(".tgz"):  # the extension kit holds no program
            check(bool(doc.get("files")), f"{name}.spdx.json: names the programs inside")
        problems = program_problems(doc)
        check(problems == [], f"{name}.spdx.json: each program's sources, toolchain and libraries {problems}")
    statements = [f for f in os.listdir(set_dir) if f.endswith(".intoto.json")]
    if check(len(statements) == 1, f"one provenance statement ({statements})"):
        with open(os.path.join(set_dir, statements[0])) as f:
            problems = provenance_problems(json.load(f), sums)
        check(problems == [], f"{statements[0]}: an in-toto Statement v1 with a SLSA v1 predicate about SHA256SUMS {problems}")
    with open(os.path.join(set_dir, "release.json")) as f:
        manifest = json.load(f)
    check(all(sha256(os.path.join(set_dir, e["name"])) == e["sha256"] for e in manifest["files"]) and
          {e["name"] for e in manifest["files"]} == set(shipped) | {n + ".spdx.json" for n in shipped},
          "release.json: every program, package and SBOM with its digest")
    for p in manifest["packages"]:
        path = os.path.join(set_dir, p["file"])
        if p["format"] == "deb":
            facts = [subprocess.run(["dpkg-deb", "-f", path, k], capture_output=True, text=True).stdout.strip()
                     for k in ("Package", "Version", "Architecture")]
            check(facts == [p["name"], p["version"], p["architecture"]], f"release.json: {p['file']} is {facts}")
    msis = [f for f in shipped if f.endswith(".msi")]
    if msis:
        out = subprocess.run(["msiinfo", "export", os.path.join(set_dir, msis[0]), "Property"], capture_output=True,
                             text=True).stdout.replace("\r", "")
        props = dict(line.split("\t", 1) for line in out.splitlines() if "\t" in line)
        m = manifest.get("msi") or {}
        check(all(m.get(k) == props.get(k) for k in ("ProductCode", "UpgradeCode", "ProductVersion")) and
              re.fullmatch(r"\{[0-9A-F-]{36}\}", m.get("ProductCode", "")) is not None,
              f"release.json: the MSI's codes as msiinfo reads them ({m})")


def build_set(set_dir, deb, programs, build):
    os.makedirs(set_dir)
    shutil.copy(deb, set_dir)
    version = re.search(r"_([^_]+)_", os.path.basename(deb)).group(1)
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    name = f"tolvane-helper-{version}-linux-{arch}"
    with gzip.GzipFile(os.path.join(set_dir, name + ".tar.gz"), "wb", mtime=0) as z, \
            tarfile.open(fileobj=z, mode="w") as t:
        for p in ("tolvane-helper", "tolvane-helper-fetch", "tolvane-admin"):
            t.add(os.path.join(programs, p), arcname=f"{name}/{p}")
    meta = [sys.executable, os.path.join(ROOT, "packaging", "release-meta.py"), "--version", version,
            "--commit", "0123456789abcdef0123456789abcdef01234567"]
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    subprocess.run(meta + ["sbom", set_dir, "--build", build], check=True, env=env)
    subprocess.run(meta + ["manifest", set_dir], check=True, env=env)
    with open(os.path.join(set_dir, "SHA256SUMS"), "w") as f:
        for n in sorted(os.listdir(set_dir)):
            if n != "SHA256SUMS":
                f.write(f"{sha256(os.path.join(set_dir, n))}  {n}\n")
    subprocess.run(meta + ["provenance", set_dir, os.path.join(set_dir, f"tolvane-helper-{version}.intoto.json"),
                           "--build", build], check=True, env=env)
    return version


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=("check", "build"))
    ap.add_argument("set")
    ap.add_argument("--deb")
    ap.add_argument("--programs")
    ap.add_argument("--build")
    args = ap.parse_args()
    if args.what == "check":
        check_set(args.set)
        return 1 if failures else 0
    work = tempfile.mkdtemp(prefix="tolvane-release-meta-")
    try:
        set_dir = os.path.join(work, "set")
        version = build_set(set_dir, args.deb, args.programs, args.build)
        check_set(set_dir)
        # The checks can fail: a document the schema refuses, a subject
        # whose digest is not the file's.
        with open(os.path.join(set_dir, os.path.basename(args.deb) + ".spdx.json")) as f:
            doc = json.load(f)
        broken = copy.deepcopy(doc)
        del broken["packages"][0]["downloadLocation"]
        check(errors(SPDX, broken) != [], "a package without downloadLocation is refused by the SPDX schema")
        with open(os.path.join(set_dir, f"tolvane-helper-{version}.intoto.json")) as f:
            statement = json.load(f)
        wrong = copy.deepcopy(statement)
        wrong["subject"][0]["digest"]["sha256"] = "0" * 64
        check(provenance_problems(wrong, sums_of(set_dir)) != [], "a subject with another digest is found")
        wrong = copy.deepcopy(statement)
        del wrong["predicate"]["runDetails"]["builder"]
        check(provenance_problems(wrong, sums_of(set_dir)) != [], "a predicate without its builder is refused")
        # The same inputs, the same bytes: made again, nothing differs.
        again = os.path.join(work, "again")
        build_set(again, args.deb, args.programs, args.build)
        differ = [n for n in sorted(os.listdir(set_dir)) if n.endswith((".json",)) and
                  sha256(os.path.join(set_dir, n)) != sha256(os.path.join(again, n))]
        check(differ == [], f"made twice, the SBOMs, manifest and provenance are the same bytes (differ: {differ})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
