#!/usr/bin/env bash
# verify-release.sh [--ca-file CA.pem] KEY DIR
# Checks a downloaded release set in DIR against KEY, the release's public
# OpenPGP key (armored or not) as you got it from the publisher, not from
# DIR: a key found beside the files proves nothing.
#   - SHA256SUMS.asc is KEY's signature of SHA256SUMS, and every file listed
#     there has its digest; a file of DIR that SHA256SUMS does not cover is
#     a failure (signatures, the key, the provenance and the repositories
#     aside).
#   - The provenance statement (*.intoto.json) is signed by KEY and its
#     subjects are exactly SHA256SUMS's files and digests.
#   - The apt repository (apt/): InRelease and Release.gpg are KEY's, the
#     indexes have the digests Release gives, each package the digest and
#     size its index gives, as apt checks them.
#   - The yum repository (yum/ARCH): repomd.xml.asc is KEY's, the metadata
#     files have the digests repomd.xml gives, each package the digest its
#     primary metadata gives, as dnf checks them with repo_gpgcheck.
#   - Each .rpm carries KEY's signature (rpm --checksig). A .deb has no
#     signature of its own: SHA256SUMS and the repository vouch for it.
#   - Each Windows file signed with Authenticode verifies (osslsigncode;
#     --ca-file for a CA outside the system store). An unsigned one is
#     said so, not failed: SHA256SUMS's signature covers it.
# Prints one line per check; exit status 0 when all passed, 1 otherwise,
# 2 on wrong usage.
set -euo pipefail
ca=()
if [ "${1:-}" = --ca-file ]; then ca=(-CAfile "$2"); shift 2; fi
[ $# = 2 ] || { echo "usage: scripts/verify-release.sh [--ca-file CA.pem] KEY DIR" >&2; exit 2; }
key=$(realpath -- "$1") dir=$2
export LC_ALL=C
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
cd -- "$dir"

failed=0
ok() { echo "ok:   $*"; }
fail() { echo "FAIL: $*"; failed=1; }

if grep -q -- '-----BEGIN PGP PUBLIC KEY BLOCK-----' "$key"; then
  gpg --batch --quiet --dearmor <"$key" >"$tmp/keyring.gpg"
else
  cp -- "$key" "$tmp/keyring.gpg"
fi
# signed SIGNATURE [FILE]: KEY made SIGNATURE (of FILE, or clear-signed).
signed() { gpgv --keyring "$tmp/keyring.gpg" "$@" >"$tmp/gpgv.log" 2>&1; }

if [ -f SHA256SUMS.asc ] && signed SHA256SUMS.asc SHA256SUMS; then
  ok "SHA256SUMS is signed by the key"
else
  fail "SHA256SUMS is not signed by the key: $(tail -n 1 "$tmp/gpgv.log" 2>/dev/null)"
fi
if sha256sum --strict --quiet -c SHA256SUMS >"$tmp/sums.log" 2>&1; then
  ok "every file of SHA256SUMS has its digest ($(wc -l <SHA256SUMS) files)"
else
  fail "digests: $(tr '\n' ' ' <"$tmp/sums.log")"
fi
listed=$(awk '{ sub(/^\*/, "", $2); print $2 }' SHA256SUMS)
for f in *; do
  [ -f "$f" ] || continue
  case $f in SHA256SUMS | *.asc | *.intoto.json) continue ;; esac
  grep -qxF -- "$f" <<<"$listed" || fail "$f is not in SHA256SUMS"
done

for statement in *.intoto.json; do
  [ -e "$statement" ] || continue
  if [ -f "$statement.asc" ] && signed "$statement.asc" "$statement"; then
    ok "$statement is signed by the key"
  else
    fail "$statement is not signed by the key"
  fi
  if python3 - "$statement" <<'EOF'; then ok "$statement: its subjects are the files of SHA256SUMS"; else fail "$statement: its subjects are not the files of SHA256SUMS"; fi
import json, sys
sums = {}
for line in open("SHA256SUMS"):
    digest, name = line.rstrip("\n").split(None, 1)
    sums[name.lstrip("*")] = digest
subjects = {s["name"]: s["digest"].get("sha256") for s in json.load(open(sys.argv[1]))["subject"]}
sys.exit(0 if subjects == sums else 1)
EOF
done

# The digests of a repository, checked as apt and dnf check them; prints a
# line per failure, exits 1 after any.
repo_digests() {
  python3 - "$@" <<'EOF'
import gzip, hashlib, os, re, sys
import xml.etree.ElementTree as ET

bad = []
def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()
def expect(path, digest, size=None, what=""):
    if not os.path.isfile(path):
        bad.append(f"{path} is missing{what}")
    elif sha256(path) != digest or (size is not None and os.path.getsize(path) != int(size)):
        bad.append(f"{path} has not the digest{' and size' if size is not None else ''}{what}")

kind, top = sys.argv[1], sys.argv[2]
if kind == "apt":
    suite = os.path.join(top, "dists", "stable")
    release = open(os.path.join(suite, "Release")).read()
    section = re.search(r"^SHA256:\n((?: .*\n?)*)", release, re.M)
    entries = [l.split() for l in section.group(1).splitlines()] if section else []
    if not entries:
        bad.append("Release lists no SHA256 digests")
    for digest, size, name in entries:
        expect(os.path.join(suite, name), digest, size, " that Release gives")
        if name.endswith("/Packages"):
            for stanza in open(os.path.join(suite, name)).read().split("\n\n"):
                fields = dict(re.findall(r"^([A-Za-z0-9-]+): (.*)$", stanza, re.M))
                if "Filename" in fields:
                    expect(os.path.join(top, fields["Filename"]), fields.get("SHA256", ""), fields.get("Size"),
                           f" that {name} gives")
else:
    ns = {"r": "http://linux.duke.edu/metadata/repo", "c": "http://linux.duke.edu/metadata/common"}
    repomd = ET.parse(os.path.join(top, "repodata", "repomd.xml")).getroot()
    for data in repomd.findall("r:data", ns):
        href = data.find("r:location", ns).get("href")
        expect(os.path.join(top, href), data.find("r:checksum", ns).text, data.findtext("r:size", None, ns),
               " that repomd.xml gives")
        if data.get("type") == "primary" and os.path.isfile(os.path.join(top, href)):
            primary = ET.fromstring(gzip.open(os.path.join(top, href)).read())
            for package in primary.findall("c:package", ns):
                checksum = package.find("c:checksum", ns)
                expect(os.path.join(top, package.find("c:location", ns).get("href")), checksum.text,
                       package.find("c:size", ns).get("package"), " that the primary metadata gives")
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
EOF
}

if [ -d apt ]; then
  inrelease=apt/dists/stable/InRelease
  if [ -f "$inrelease" ] && signed -o "$tmp/InRelease.text" "$inrelease" &&
     signed apt/dists/stable/Release.gpg apt/dists/stable/Release; then
    ok "apt: InRelease and Release.gpg are signed by the key"
  else
    fail "apt: the suite's Release is not signed by the key: $(tail -n 1 "$tmp/gpgv.log")"
  fi
  # What apt reads is InRelease's signed text: it must be Release's.
  if [ -f "$tmp/InRelease.text" ] && cmp -s "$tmp/InRelease.text" apt/dists/stable/Release; then
    ok "apt: InRelease signs the text of Release"
  else
    fail "apt: InRelease does not sign the text of Release"
  fi
  if out=$(repo_digests apt apt); then
    ok "apt: indexes and packages have the digests Release and the indexes give"
  else
    fail "apt: $out"
  fi
fi
for repo in yum/*/; do
  [ -d "$repo" ] || continue
  repo=${repo%/}
  if [ -f "$repo/repodata/repomd.xml.asc" ] && signed "$repo/repodata/repomd.xml.asc" "$repo/repodata/repomd.xml"; then
    ok "$repo: repomd.xml is signed by the key"
  else
    fail "$repo: repomd.xml is not signed by the key"
  fi
  if out=$(repo_digests yum "$repo"); then
    ok "$repo: metadata and packages have the digests repomd.xml and the metadata give"
  else
    fail "$repo: $out"
  fi
done

rpms=$(find . -name '*.rpm' -type f | sort)
if [ -n "$rpms" ] && ! command -v rpm >/dev/null; then
  fail "the RPM packages' signatures are not checked: rpm is not installed (Debian: apt install rpm)"
elif [ -n "$rpms" ]; then
  rpm --dbpath "$tmp/rpmdb" --initdb
  rpm --dbpath "$tmp/rpmdb" --import "$key"
  for rpm in $rpms; do
    # A missing signature counts as a failure, not only a wrong one.
    if out=$(rpm --dbpath "$tmp/rpmdb" --define '_pkgverify_level all' --checksig -- "$rpm" 2>&1) &&
       grep -q 'signatures OK' <<<"$out"; then
      ok "${rpm#./}: signed by the key (rpm --checksig)"
    else
      fail "${rpm#./}: not signed by the key: $out"
    fi
  done
fi

for f in *.exe *.dll *.msi; do
  [ -f "$f" ] || continue
  command -v osslsigncode >/dev/null || { echo "note: $f: osslsigncode is not installed, its Authenticode signature not checked"; continue; }
  if ! osslsigncode extract-signature -in "$f" -out "$tmp/signature.der" >/dev/null 2>&1; then
    echo "note: $f has no Authenticode signature (an unsigned build); SHA256SUMS's signature covers it"
  elif osslsigncode verify "${ca[@]}" -in "$f" >"$tmp/verify.log" 2>&1; then
    ok "$f: its Authenticode signature verifies"
  else
    fail "$f: its Authenticode signature does not verify: $(tail -n 2 "$tmp/verify.log" | tr '\n' ' ')"
  fi
  rm -f -- "$tmp/signature.der"
done

exit "$failed"
