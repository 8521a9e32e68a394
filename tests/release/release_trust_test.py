#!/usr/bin/env python3
"""Whom the release scripts trust, and where they write.

  release_trust_test.py SOURCE_DIR

Runs scripts/release.sh, packaging/windows-release.sh and packaging/sign.sh
of SOURCE_DIR's work tree with stand-ins: osslsigncode (OSSLSIGNCODE) is a
script that records each call and "signs" by appending a mark, and cmake
(first on PATH) makes in moments the files release.sh takes from its two
builds, so that a whole release set comes from a throwaway commit of the
scripts in seconds. As root, another account (uid 1000, through setpriv)
makes what it could make on a shared machine; without root those cases
are skipped.

  - sign.sh signs only a regular file of the caller's in a directory of
    the caller's that no other account can write; its temporaries are in
    a private mktemp -d directory and never named after the file (links
    planted at such names stay as they were); when the directory's path is
    renamed while signing, the signed file lands in the directory checked.
  - OUTDIR is made new, or is the caller's, empty and closed to others,
    before the build and again when the set is written; refused, nothing is
    built or written.
  - The signing password is in the environment of the release scripts
    alone: of no program they start (strace), on no command line, and
    osslsigncode still reads it from its pipe.
"""
import json
import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile

SRC = os.path.abspath(sys.argv[1])
SECRET = "pa ss'$(word)"  # a space, a quote, a substitution
OTHER = 1000
EUID = os.geteuid()
HAVE_OTHER = EUID == 0 and shutil.which("setpriv") is not None
# strace may be missing, or kept from tracing (no ptrace in some containers).
HAVE_STRACE = shutil.which("strace") is not None and \
    subprocess.run(["strace", "-f", "-o", os.devnull, "true"], capture_output=True).returncode == 0
SCRIPTS = ("scripts/release.sh", "packaging/windows-release.sh", "packaging/sign.sh", "packaging/gpg-sign.sh",
           "packaging/repository.sh", "packaging/rpm/sign-rpm.sh")
VERSION = "9.8.7"
# The extension's kit has a version of its own; the set ships its tarball.
with open(os.path.join(SRC, "extension", "package.json"), encoding="utf-8") as f:
    KIT_VERSION = json.load(f)["version"]
failures = []


def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


# osslsigncode's stand-in: one JSON line per call (what it was given, where
# its output and log go, the password read from -readpass), then the input
# with "+COMMAND" appended as its output. STANDIN_ACTION=fail fails as a
# wrong password does; rename:DIR renames DIR to DIR.moved and makes a new
# DIR holding a "planted" file of the input's name.
STANDIN = r'''#!/usr/bin/env python3
import json, os, stat, sys
argv = sys.argv[1:]
pairs = iter(argv[1:])
opts = dict(zip(pairs, pairs))
out = os.path.abspath(opts["-out"])
st = os.stat(os.path.dirname(out))
call = {"command": argv[0], "argv": argv, "in": opts.get("-in"), "out": out,
        "out_dir": [st.st_uid, stat.S_IMODE(st.st_mode)], "log": os.readlink("/proc/self/fd/1")}
if "-readpass" in opts:
    with open(opts["-readpass"]) as f:
        call["password"] = f.read()
with open(os.environ["STANDIN_RECORD"], "a") as f:
    f.write(json.dumps(call) + "\n")
action = os.environ.get("STANDIN_ACTION", "")
if action == "fail":
    print("stand-in: the key would not open")
    sys.exit(1)
if action.startswith("rename:"):
    d = action[len("rename:"):]
    os.rename(d, d + ".moved")
    os.mkdir(d)
    with open(os.path.join(d, os.path.basename(opts["-in"])), "wb") as f:
        f.write(b"planted")
with open(opts["-in"], "rb") as f:
    data = f.read()
with open(out, "wb") as f:
    f.write(b"signature" if argv[0] == "extract-signature" else data + b"+" + argv[0].encode())
'''

# cmake's stand-in: the files release.sh takes from build/dist-linux and
# build/dist-windows; after the last build it runs CMAKE_LAST.
CMAKE = r'''#!/bin/sh
set -eu
echo "cmake $*" >>"$CMAKE_CALLS"
case "$*" in
"--build --preset dist-linux"*)
  # Each architecture's: the arm64 programs are an arm64 file, which that
  # architecture's strip takes.
  case "$*" in
  *dist-linux-arm64*)
    d=build/dist-linux-arm64 arch=arm64 rpm_arch=aarch64 program=/usr/aarch64-linux-gnu/lib/libc.so.6
    cxx=/usr/bin/aarch64-linux-gnu-g++ ;;
  *) d=build/dist-linux arch=$(dpkg --print-architecture) rpm_arch=$(uname -m) program=/bin/true cxx=/usr/bin/c++ ;;
  esac
  mkdir -p "$d"
  echo "TOLVANE_APP_VERSION:STRING=v@VERSION@" >"$d/CMakeCache.txt"
  mkdir -p "$d/deb/DEBIAN" "$d/CMakeFiles/0"
  printf 'Package: tolvane-helper\nVersion: @VERSION@\nArchitecture: %s\nMaintainer: t <t@example.invalid>\nDescription: stand-in\n' \
    "$arch" >"$d/deb/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$d/deb" "$d/tolvane-helper_@VERSION@_$arch.deb" >/dev/null
  # A real package each (made once, by the test): the repositories and
  # the release's descriptions read them.
  cp "$STANDIN_RPM" "$d/tolvane-helper-@VERSION@-1.$rpm_arch.rpm"
  # The compiler of the programs, as CMake records it.
  echo "set(CMAKE_CXX_COMPILER \"$cxx\")" >"$d/CMakeFiles/0/CMakeCXXCompiler.cmake"
  for p in tolvane-helper tolvane-helper-fetch tolvane-admin; do cp "$program" "$d/$p"; done ;;
"--build --preset dist-windows"*)
  d=build/dist-windows
  mkdir -p "$d"
  echo helper >"$d/tolvane-helper.exe"
  echo admin >"$d/tolvane-admin.exe"
  echo actions >"$d/tolvane-msi-action.dll"
  if [ -n "${CMAKE_LAST:-}" ]; then sh -c "$CMAKE_LAST"; fi ;;
esac
'''.replace("@VERSION@", VERSION)


# A real RPM package of the stand-in's version, which rpmbuild makes once:
# the repositories, the release's descriptions and the signatures read it.
RPM_SPEC = r'''Name: tolvane-helper
Version: @VERSION@
Release: 1
Summary: stand-in
License: Proprietary
%description
stand-in
%install
mkdir -p %{buildroot}/usr/share/tolvane-helper
echo stand-in >%{buildroot}/usr/share/tolvane-helper/stand-in
%files
/usr/share/tolvane-helper/stand-in
'''.replace("@VERSION@", VERSION)


def as_other(script, *args):
    """sh -c SCRIPT ARGS... as the other account."""
    subprocess.run(["setpriv", "--reuid=%d" % OTHER, "--regid=%d" % OTHER, "--clear-groups",
                    "sh", "-c", script, "sh"] + list(args), check=True)


def make_dir(path, mode, other=False):
    if other:
        as_other('mkdir -m "$1" "$2"', "%o" % mode, path)
    else:
        os.mkdir(path)
        os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def listing(path):
    return sorted(os.listdir(path)) if os.path.isdir(path) else None


class World:
    """The test's directories: shared/ is sticky and open to all, as /tmp
    is; tmp/ is TMPDIR for the scripts, empty after each run; victim is
    what planted links point at."""

    def __init__(self, work):
        self.work = work
        os.chmod(work, 0o755)
        self.shared = os.path.join(work, "shared")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777)
        self.tmp = os.path.join(work, "tmp")
        os.mkdir(self.tmp, 0o700)
        self.victim = os.path.join(work, "victim")
        write(self.victim, b"the victim's own bytes")
        self.bin = os.path.join(work, "bin")
        os.mkdir(self.bin)
        self.standin = os.path.join(self.bin, "osslsigncode")
        write(self.standin, STANDIN.encode())
        write(os.path.join(self.bin, "cmake"), CMAKE.encode())
        for p in ("osslsigncode", "cmake"):
            os.chmod(os.path.join(self.bin, p), 0o755)
        self.key = os.path.join(work, "key.p12")
        write(self.key, b"not a key: the stand-in never reads it")
        self.record = os.path.join(work, "calls.jsonl")
        self.cmake_calls = os.path.join(work, "cmake-calls")
        self.count = 0
        top = os.path.join(work, "rpmbuild")
        os.makedirs(os.path.join(top, "SPECS"))
        self.rpm = ""
        if shutil.which("rpmbuild"):
            self.make_rpm(top)
        # A throwaway release key, in a keyring of the test's own.
        self.gnupg = os.path.join(work, "gnupg")
        os.mkdir(self.gnupg, 0o700)
        gpg = ["gpg", "--homedir", self.gnupg, "--batch", "--quiet"]
        # Its passphrase is the password's text: the strace check finds it
        # wherever it would leak.
        subprocess.run(gpg + ["--pinentry-mode", "loopback", "--passphrase", SECRET, "--quick-gen-key",
                              "Tolvane test release <release@tolvane.example>", "ed25519", "sign", "never"],
                       check=True, capture_output=True)
        colons = subprocess.run(gpg + ["--with-colons", "--list-secret-keys"], check=True, capture_output=True,
                                text=True).stdout
        self.fingerprint = next(line.split(":")[9] for line in colons.splitlines() if line.startswith("fpr:"))
        self.public_key = os.path.join(work, "release-key.asc")
        write(self.public_key, subprocess.run(gpg + ["--armor", "--export", self.fingerprint], check=True,
                                              capture_output=True).stdout)

    def make_rpm(self, top):
        write(os.path.join(top, "SPECS", "standin.spec"), RPM_SPEC.encode())
        subprocess.run(["rpmbuild", "--quiet", "--define", "_topdir " + top, "--define", "_buildhost standin",
                        "-bb", os.path.join(top, "SPECS", "standin.spec")], check=True, capture_output=True,
                       env=dict(os.environ, HOME=self.work, SOURCE_DATE_EPOCH="1700000000"))
        self.rpm = next(os.path.join(d, f) for d, _, fs in os.walk(os.path.join(top, "RPMS")) for f in fs)

    def gpg_env(self):
        return {"GNUPGHOME": self.gnupg, "TOLVANE_SIGN_GPG_KEY": self.fingerprint, "TOLVANE_SIGN_GPG_PASSWORD": SECRET}

    def fresh(self, name):
        self.count += 1
        return os.path.join(self.shared, "%d-%s" % (self.count, name))

    def env(self, signing=True, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TOLVANE_SIGN")}
        env.update(LC_ALL="C", TMPDIR=self.tmp, OSSLSIGNCODE=self.standin, STANDIN_RECORD=self.record,
                   CMAKE_CALLS=self.cmake_calls, STANDIN_RPM=self.rpm, PATH=self.bin + ":" + os.environ["PATH"])
        if signing:
            env.update(TOLVANE_SIGN_PKCS12=self.key, TOLVANE_SIGN_PASSWORD=SECRET)
        env.update(extra)
        return env

    def run(self, argv, env, trace=None):
        """ARGV in ENV, each call of the stand-ins recorded afresh; under
        strace when TRACE names a directory for its per-process files."""
        for f in (self.record, self.cmake_calls):
            if os.path.exists(f):
                os.remove(f)
        write(self.victim, b"the victim's own bytes")
        if trace:
            os.mkdir(trace)
            argv = ["strace", "-f", "-ff", "-qq", "--seccomp-bpf", "-e", "trace=execve", "-e", "signal=none",
                    "-v", "-s", "1000000", "-o", os.path.join(trace, "t")] + argv
        r = subprocess.run(argv, env=env, cwd=self.work, capture_output=True, text=True, timeout=300)
        calls = []
        if os.path.exists(self.record):
            with open(self.record) as f:
                calls = [json.loads(line) for line in f]
        built = os.path.exists(self.cmake_calls)
        return r, calls, built

    def common(self, name, r, calls):
        """What holds after every run: victim intact, TMPDIR empty, secret unshown."""
        check(read(self.victim) == b"the victim's own bytes", f"{name}: the planted links' target is unchanged")
        check(listing(self.tmp) == [], f"{name}: no temporary left in TMPDIR ({listing(self.tmp)})")
        check(SECRET not in r.stdout + r.stderr, f"{name}: the password appears in no output")
        for c in calls:
            out_dir = os.path.dirname(c["out"])
            check(os.path.dirname(out_dir) == self.tmp and c["out_dir"] == [EUID, 0o700],
                  f"{name}: {c['command']} writes {c['out']} in a private directory of TMPDIR "
                  f"(owner {c['out_dir'][0]}, mode {c['out_dir'][1]:o})")
            if c["command"] == "sign":
                check(os.path.dirname(c["log"]) == out_dir, f"{name}: its log {c['log']} beside it")
                check(c.get("password") == SECRET, f"{name}: osslsigncode read the password from -readpass")


def traced_programs(trace):
    """(program, argv, environment) of each program started, from strace's files."""
    def strings(text):
        # strace's quoted strings and the brackets of its arrays.
        out, i = [], 0
        while i < len(text):
            if text[i] == '"':
                j = i + 1
                while text[j] != '"':
                    j += 2 if text[j] == "\\" else 1
                out.append(text[i + 1:j])
                i = j + 1
            else:
                if text[i] in "[]":
                    out.append(text[i])
                i += 1
        return out

    found = []
    for name in sorted(os.listdir(trace)):
        with open(os.path.join(trace, name)) as f:
            for line in f:
                if not line.startswith("execve(") or not line.rstrip().endswith(") = 0"):
                    continue
                t = strings(line[len("execve("):line.rindex(") = 0")])
                argv_end = t.index("]", 2)
                found.append((t[0], t[2:argv_end], t[argv_end + 2:-1]))
    return found


def check_environments(name, trace, world):
    """The passwords in the environment of the release scripts only."""
    if not trace:
        print(f"skip: {name}: the environments of the programs started: no strace that may trace")
        return
    programs = traced_programs(trace)
    check(any(p == world.standin for p, _, _ in programs), f"{name}: the trace saw osslsigncode start")

    def script(p, argv):
        if os.path.basename(p) == "bash" and len(argv) > 1:
            p = argv[1]
        return any(p.endswith(s) for s in SCRIPTS)

    holders = [p for p, argv, env in programs if any(SECRET in e for e in env) and not script(p, argv)]
    check(holders == [], f"{name}: of {len(programs)} programs started, none but the release scripts has the "
          f"password in its environment (had it: {sorted(set(holders))})")
    on_line = [p for p, argv, _ in programs if any(SECRET in a for a in argv)]
    check(on_line == [], f"{name}: no command line holds the password ({on_line})")


# --- sign.sh -----------------------------------------------------------------

# name, needs the other account, the directory's owner and mode, the file's
# owner ("link": a link to the caller's file elsewhere), whether it is signed
SIGN_CASES = [
    ("the caller's program in its own closed directory", False, "self", 0o755, "self", True),
    ("a directory others can write (0777)", False, "self", 0o777, "self", False),
    ("a directory its group can write (0775)", False, "self", 0o775, "self", False),
    ("a link to the caller's program", False, "self", 0o755, "link", False),
    ("another account's directory open to all (0777), its program", True, "other", 0o777, "other", False),
    ("another account's closed directory (0755)", True, "other", 0o755, "self", False),
    ("another account's program in the caller's closed directory", True, "self", 0o755, "other", False),
]


def sign_tests(world):
    sign = os.path.join(SRC, "packaging", "sign.sh")
    for name, needs_other, dir_owner, mode, file_owner, signed in SIGN_CASES:
        if needs_other and not HAVE_OTHER:
            print(f"skip: sign.sh, {name}: needs root and setpriv")
            continue
        name = "sign.sh, " + name
        d = world.fresh("sign")
        make_dir(d, mode, other=dir_owner == "other")
        f = os.path.join(d, "tolvane-helper.exe")
        target = f
        if file_owner == "link":
            target = os.path.join(world.work, "elsewhere.exe")
            write(target, b"program")
            os.symlink(target, f)
        elif file_owner == "other" and dir_owner == "other":
            as_other('printf program >"$1"', f)
        else:
            write(f, b"program")
            if file_owner == "other":
                os.chown(f, OTHER, OTHER)
        # The names the signing once wrote beside the file, planted (by
        # whoever can write there): nothing may write through them.
        for suffix in (".signed", ".signed.log"):
            if dir_owner == "other":
                as_other('ln -s "$1" "$2"', world.victim, f + suffix)
            else:
                os.symlink(world.victim, f + suffix)
        r, calls, _ = world.run([sign, f], world.env())
        world.common(name, r, calls)
        for suffix in (".signed", ".signed.log"):
            check(os.path.islink(f + suffix) and os.readlink(f + suffix) == world.victim,
                  f"{name}: the link at {os.path.basename(f)}{suffix} is as it was")
        if signed:
            check(r.returncode == 0, f"{name}: signed (exit status {r.returncode}) {r.stderr}")
            check(read(f) == b"program+sign", f"{name}: the file is the signed program")
            check(len(calls) == 1 and calls[0]["in"] == "./tolvane-helper.exe", f"{name}: signed once, from the "
                  f"directory checked ({[c['in'] for c in calls]})")
        else:
            check(r.returncode == 1 and "sign.sh: " in r.stderr,
                  f"{name}: refused (exit status {r.returncode}) {r.stderr.strip()}")
            check(calls == [], f"{name}: osslsigncode never started")
            check(read(target) == b"program", f"{name}: the file is unchanged")

    # The directory's path renamed while signing: the signed file goes to
    # the directory that was checked, not to whatever took its path.
    name = "sign.sh, the directory renamed while signing"
    d = world.fresh("renamed")
    make_dir(d, 0o755)
    f = os.path.join(d, "tolvane-admin.exe")
    write(f, b"program")
    r, calls, _ = world.run([sign, f], world.env(STANDIN_ACTION="rename:" + d))
    world.common(name, r, calls)
    check(r.returncode == 0, f"{name}: exit status {r.returncode} {r.stderr}")
    check(read(d + ".moved/tolvane-admin.exe") == b"program+sign", f"{name}: the checked directory's file is signed")
    check(read(f) == b"planted", f"{name}: what took the path is untouched")

    # A failed signing: the log shown, the file and TMPDIR as they were.
    name = "sign.sh, osslsigncode failing"
    d = world.fresh("failing")
    make_dir(d, 0o755)
    f = os.path.join(d, "tolvane-helper.exe")
    write(f, b"program")
    r, calls, _ = world.run([sign, f], world.env(STANDIN_ACTION="fail"))
    world.common(name, r, calls)
    check(r.returncode == 1 and "stand-in: the key would not open" in r.stderr,
          f"{name}: fails showing the log (exit status {r.returncode}) {r.stderr.strip()}")
    check(read(f) == b"program" and listing(d) == ["tolvane-helper.exe"], f"{name}: the file as it was, alone")

    # Every program sign.sh starts, traced.
    name = "sign.sh, two files, traced"
    d = world.fresh("traced")
    make_dir(d, 0o755)
    files = [os.path.join(d, p) for p in ("tolvane-helper.exe", "tolvane-admin.exe")]
    for f in files:
        write(f, b"program")
    trace = os.path.join(world.work, "trace-sign") if HAVE_STRACE else None
    r, calls, _ = world.run([sign] + files, world.env(), trace=trace)
    world.common(name, r, calls)
    check(r.returncode == 0 and len(calls) == 2, f"{name}: both signed (exit status {r.returncode}) {r.stderr}")
    check_environments(name, trace, world)


# --- release.sh and windows-release.sh -------------------------------------------


def fake_repo(world):
    """A commit of the work tree's scripts and packaging, as release.sh needs one."""
    repo = os.path.join(world.work, "repo")
    os.mkdir(repo)
    for d in ("scripts", "packaging", "extension"):
        shutil.copytree(os.path.join(SRC, d), os.path.join(repo, d), symlinks=True,
                        ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(os.path.join(SRC, ".gitignore"), repo)
    git = ["git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.invalid", "-c", "init.defaultBranch=x"]
    for argv in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "release scripts of the work tree"]):
        subprocess.run(git + argv, check=True)
    return repo


def release_tests(world):
    repo = fake_repo(world)
    release = os.path.join(repo, "scripts", "release.sh")
    winrel = os.path.join(repo, "packaging", "windows-release.sh")
    exedir = os.path.join(world.work, "exes")
    os.mkdir(exedir)
    for p in ("tolvane-helper.exe", "tolvane-admin.exe", "tolvane-msi-action.dll"):
        write(os.path.join(exedir, p), b"program")
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    windows = ["tolvane-helper.exe", "tolvane-admin.exe", "tolvane-msi-action.dll", "tolvane-helper-%s.msi" % VERSION]
    rpm = "tolvane-helper-%s-1.%s.rpm" % (VERSION, os.uname().machine)
    shipped = windows + ["tolvane-helper_%s_%s.deb" % (VERSION, arch), rpm,
                         "tolvane-helper-%s-linux-%s.tar.gz" % (VERSION, arch),
                         "tolvane-helper_%s_arm64.deb" % VERSION, "tolvane-helper-%s-1.aarch64.rpm" % VERSION,
                         "tolvane-helper-%s-linux-arm64.tar.gz" % VERSION,
                         "tolvane-helper-client-%s.tgz" % KIT_VERSION]
    statement = "tolvane-helper-%s.intoto.json" % VERSION
    release_set = sorted(shipped + [f + ".spdx.json" for f in shipped] +
                         ["SHA256SUMS", "release.json", statement, "apt", "yum"])
    # With the release key: the signatures and the public key beside them.
    key_signed = ["SHA256SUMS.asc", statement + ".asc", "tolvane-release-key.asc"]
    signed_release_set = sorted(release_set + key_signed)

    def other_open(o):
        as_other('mkdir -m 0777 "$1" && ln -s "$2" "$1/SHA256SUMS.tmp" && ln -s "$2" "$1/tolvane-helper.exe"',
                 o, world.victim)

    def link_to_other_open(o):
        other_open(o + ".target")
        os.symlink(o + ".target", o)

    def not_empty(o):
        make_dir(o, 0o755)
        write(os.path.join(o, "old"), b"")

    # script, name, needs the other account, how OUTDIR is made
    refused = [
        ("release.sh", "the caller's, empty, others can write (0777)", False, lambda o: make_dir(o, 0o777)),
        ("release.sh", "the caller's, empty, its group can write (0775)", False, lambda o: make_dir(o, 0o775)),
        ("release.sh", "the caller's, not empty", False, not_empty),
        ("release.sh", "another account's, empty, closed (0755)", True, lambda o: make_dir(o, 0o755, other=True)),
        ("release.sh", "another account's, open to all (0777), links planted in it", True, other_open),
        ("release.sh", "a link to another account's open directory", True, link_to_other_open),
        ("windows-release.sh", "the caller's, others can write (0777)", False, lambda o: make_dir(o, 0o777)),
        ("windows-release.sh", "another account's, open to all (0777), links planted in it", True, other_open),
    ]
    for script, name, needs_other, make in refused:
        if needs_other and not HAVE_OTHER:
            print(f"skip: {script}, {name}: needs root and setpriv")
            continue
        name = f"{script}, OUTDIR {name}"
        out = world.fresh("out")
        make(out)
        before = listing(out)
        argv = [release, out] if script == "release.sh" else [winrel, out, VERSION, exedir]
        r, calls, built = world.run(argv, world.env())
        world.common(name, r, calls)
        check(r.returncode == 1 and f"{script}: " in r.stderr,
              f"{name}: refused (exit status {r.returncode}) {r.stderr.strip()[-300:]}")
        check(not built and calls == [], f"{name}: nothing built or signed")
        check(listing(out) == before, f"{name}: nothing written into it ({listing(out)})")

    # Made new and signed, every program traced.
    name = "release.sh, OUTDIR made new, signed"
    out = os.path.join(world.work, "made", "new")
    trace = os.path.join(world.work, "trace-release") if HAVE_STRACE else None
    r, calls, built = world.run([release, out], world.env(**world.gpg_env()), trace=trace)
    world.common(name, r, calls)
    check(r.returncode == 0 and "the Windows files are signed" in r.stdout and
          "signed with the release key" in r.stdout,
          f"{name}: exit status {r.returncode} {r.stderr.strip()[-600:]}")
    st = os.stat(out)
    check(st.st_uid == EUID and stat.S_IMODE(st.st_mode) == 0o755, f"{name}: the caller's, mode 0755")
    check(listing(out) == signed_release_set, f"{name}: the release set ({listing(out)})")
    v = subprocess.run([os.path.join(repo, "scripts", "verify-release.sh"), world.public_key, out],
                       capture_output=True, text=True)
    check(v.returncode == 0, f"{name}: verify-release.sh passes it: {v.stdout.strip()[-800:]}")
    check(subprocess.run(["sha256sum", "-c", "--quiet", "SHA256SUMS"], cwd=out).returncode == 0,
          f"{name}: SHA256SUMS holds the files")
    check(all(read(os.path.join(out, f)).endswith(b"+sign") for f in windows if os.path.exists(os.path.join(out, f))),
          f"{name}: the Windows files signed")
    check(sorted(os.path.basename(c["in"]) for c in calls if c["command"] == "sign") == sorted(windows),
          f"{name}: each Windows file signed once ({[c['in'] for c in calls]})")
    check_environments(name, trace, world)
    signed_set = out

    # The caller's empty closed directory, the signatures attached.
    name = "release.sh, OUTDIR the caller's, empty, closed, signatures attached"
    out = world.fresh("out")
    make_dir(out, 0o755)
    r, calls, built = world.run([release, out], world.env(signing=False, TOLVANE_SIGNATURES_FROM=signed_set))
    world.common(name, r, calls)
    check(r.returncode == 0, f"{name}: exit status {r.returncode} {r.stderr.strip()[-600:]}")
    check(listing(out) == signed_release_set, f"{name}: the release set ({listing(out)})")
    check(all(os.path.exists(os.path.join(out, f)) and
              read(os.path.join(out, f)) == read(os.path.join(signed_set, f)) for f in key_signed +
              ["apt/dists/stable/InRelease", "apt/dists/stable/Release.gpg"]),
          f"{name}: the release key's signatures are the signed set's")
    check(sorted(os.path.basename(c["in"]) for c in calls if c["command"] == "attach-signature") == sorted(windows),
          f"{name}: each Windows file given its signature ({[c['in'] for c in calls]})")

    # OUTDIR's path taken over while the build runs: refused when the set is
    # written, nothing written through what took the path.
    name = "release.sh, OUTDIR renamed during the build, an open directory with links in its place"
    out = world.fresh("out")
    make_dir(out, 0o755)
    put = ('setpriv --reuid=%d --regid=%d --clear-groups sh -c %s sh %s %s'
           % (OTHER, OTHER, shlex.quote('mkdir -m 0777 "$1" && ln -s "$2" "$1/SHA256SUMS.tmp"'),
              shlex.quote(out), shlex.quote(world.victim))) if HAVE_OTHER else \
        'mkdir -m 0777 %s && ln -s %s %s/SHA256SUMS.tmp' % (shlex.quote(out), shlex.quote(world.victim),
                                                          shlex.quote(out))
    r, calls, built = world.run([release, out], world.env(CMAKE_LAST="mv %s %s.moved && %s" % (
        shlex.quote(out), shlex.quote(out), put)))
    world.common(name, r, calls)
    check(built, f"{name}: the build ran")
    check(r.returncode == 1 and "release.sh: " in r.stderr,
          f"{name}: refused (exit status {r.returncode}) {r.stderr.strip()[-300:]}")
    check(listing(out) == ["SHA256SUMS.tmp"] and listing(out + ".moved") == [],
          f"{name}: nothing written (in its place {listing(out)}, the moved one {listing(out + '.moved')})")


def main():
    work = tempfile.mkdtemp(prefix="tolvane-release-trust-")
    world = None
    try:
        world = World(work)
        sign_tests(world)
        missing = [t for t in ("git", "wixl", "msibuild", "msiinfo", "dpkg", "gpg", "apt-ftparchive",
                                          "createrepo_c", "rpmbuild") if not shutil.which(t)]
        if missing:
            print("skip: release.sh and windows-release.sh: no " + ", ".join(missing))
        else:
            release_tests(world)
    finally:
        if world is not None:
            # The throwaway keyring's agent goes with it.
            subprocess.run(["gpgconf", "--homedir", world.gnupg, "--kill", "gpg-agent"], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
