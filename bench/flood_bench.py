#!/usr/bin/env python3
"""What another account's browser files can make of root's report: the size
of `tolvane-admin diagnose --all-users` (text and --json), its peak resident
memory and its wall time, with one other account (uid 1000) whose home holds
one of two floods, each file hard-linked into every Chromium-family
profile root:

  names       one Local State of just under 8 MiB listing some 600,000
              profiles whose names are not a directory's ("a/123456")
  extensions  one Preferences of about 130 KB with 1,200 extensions that ask
              for native messaging, in each of 100 profiles

Each run is in a mount namespace whose /etc/passwd is a private one
(bind-mounted) listing root and that account; nothing of the machine's is
changed. Nothing passes or fails: the figures are printed. Linux counts
this interpreter's own memory at the fork into the child's peak, so a case
with no other account is printed beside them.

Needs root and unshare. Run as:
  bench/flood_bench.py --admin build/release/tolvane-admin

Under Wine (elevated, as Wine runs every program) the other account is a
profile loaded in HKEY_USERS whose ProfileList folder holds the floods, in
the seven Chromium-family User Data folders; the prefix is WINEPREFIX's:
  WINEPREFIX=build/windows/wineprefix bench/flood_bench.py \
      --windows-admin build/windows/tolvane-admin.exe --wine /usr/lib/wine/wine64
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ORIGIN = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"
ROOTS = [".config/google-chrome", ".config/chromium", ".config/microsoft-edge", ".config/google-chrome-beta",
         ".config/google-chrome-unstable", ".config/BraveSoftware/Brave-Browser", ".config/google-chrome-for-testing"]
LIMIT = 8 << 20


def extension_id(n):
    letters = "abcdefghijklmnop"
    out = ""
    for _ in range(32):
        out += letters[n % 16]
        n //= 16
    return out


def names_flood(home, top):
    parts, size, i = [], 40, 0
    while True:
        part = '"a/%d":{}' % i
        if size + len(part) + 1 >= LIMIT - 16:
            break
        parts.append(part)
        size += len(part) + 1
        i += 1
    first = os.path.join(top, "Local State")
    with open(first, "w") as f:
        f.write('{"profile":{"info_cache":{' + ",".join(parts) + "}}}")
    for r in ROOTS:
        os.makedirs(os.path.join(home, r), exist_ok=True)
        os.link(first, os.path.join(home, r, "Local State"))
    return "Local State of %d bytes listing %d profile names that are not a directory's, in %d roots" % (
        os.path.getsize(first), len(parts), len(ROOTS))


def extensions_flood(home, top):
    settings = {extension_id(n): {"state": 1, "location": 1, "active_permissions": {"api": ["nativeMessaging"]},
                                  "manifest": {"name": "Extension %d" % n, "version": "1.0"}} for n in range(1200)}
    prefs = os.path.join(top, "Preferences")
    with open(prefs, "w") as f:
        json.dump({"extensions": {"settings": settings}}, f)
    state = os.path.join(top, "Local State")
    with open(state, "w") as f:
        json.dump({"profile": {"info_cache": {"Profile %d" % p: {} for p in range(100)}}}, f)
    for r in ROOTS:
        os.makedirs(os.path.join(home, r), exist_ok=True)
        os.link(state, os.path.join(home, r, "Local State"))
        for p in range(100):
            d = os.path.join(home, r, "Profile %d" % p)
            os.makedirs(d)
            os.link(prefs, os.path.join(d, "Preferences"))
    return "Preferences of %d bytes with 1200 extensions asking for native messaging, in 100 profiles of %d roots" % (
        os.path.getsize(prefs), len(ROOTS))


WINDOWS_ROOTS = ["AppData/Local/Google/Chrome/User Data", "AppData/Local/Chromium/User Data",
                 "AppData/Local/Microsoft/Edge/User Data", "AppData/Local/Google/Chrome Beta/User Data",
                 "AppData/Local/Google/Chrome Dev/User Data", "AppData/Local/BraveSoftware/Brave-Browser/User Data",
                 "AppData/Local/Google/Chrome for Testing/User Data"]
SID = "S-1-5-21-1-2-3-1999"
PROFILE_LIST = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + SID


def measure(cmd):
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read()
    _, _, usage = os.wait4(p.pid, 0)
    return {"seconds": time.perf_counter() - t0, "peak_kib": usage.ru_maxrss, "bytes": len(out),
            "lines": out.count(b"\n")}


def run_wine_case(args, flood):
    global ROOTS
    top = tempfile.mkdtemp(prefix="tolvane-flood-bench-")
    reg = lambda *a: subprocess.run([args.wine, "reg"] + list(a) + ["/f", "/reg:64"], capture_output=True)
    try:
        home = os.path.join(top, "home")
        os.makedirs(home)
        saved, ROOTS = ROOTS, WINDOWS_ROOTS
        try:
            what = flood(home, top) if flood else "no other account's files"
        finally:
            ROOTS = saved
        if flood:
            reg("add", "HKEY_USERS\\" + SID + "\\Software")
            reg("add", PROFILE_LIST, "/v", "ProfileImagePath", "/d", "Z:" + home.replace("/", "\\"))
        results = {}
        for name, extra in (("text", []), ("json", ["--json"])):
            results[name] = measure([args.wine, args.windows_admin, "diagnose", "--all-users", "--origin", ORIGIN] +
                                    extra)
        return what, results
    finally:
        reg("delete", "HKEY_USERS\\" + SID)
        reg("delete", PROFILE_LIST)
        shutil.rmtree(top, ignore_errors=True)


def inside(args):
    """In the namespace: the runs, timed here so that unshare is not."""
    subprocess.run(["mount", "--bind", args.passwd, "/etc/passwd"], check=True)
    results = {}
    for name, extra in (("text", []), ("json", ["--json"])):
        results[name] = measure([args.admin, "diagnose", "--all-users", "--origin", ORIGIN] + extra)
    print(json.dumps(results))


def run_case(args, flood):
    top = tempfile.mkdtemp(prefix="tolvane-flood-bench-")
    try:
        home = os.path.join(top, "home")
        os.makedirs(home)
        what = flood(home, top) if flood else "no other account's files"
        for root, dirs, files in os.walk(home):
            for name in dirs + files:
                os.lchown(os.path.join(root, name), 1000, 1000)
        os.chown(home, 1000, 1000)
        passwd = os.path.join(top, "passwd")
        with open(passwd, "w") as f:
            f.write("root:x:0:0:root:/root:/bin/sh\n")
            if flood:
                f.write("flood:x:1000:1000::%s:/bin/sh\n" % home)
        p = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, __file__, "--inside",
                            "--passwd", passwd, "--admin", args.admin], capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit("the run failed: " + p.stderr)
        return what, json.loads(p.stdout)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--admin")
    ap.add_argument("--windows-admin")
    ap.add_argument("--wine", default="/usr/lib/wine/wine64")
    ap.add_argument("--inside", action="store_true")
    ap.add_argument("--passwd")
    args = ap.parse_args()
    if args.windows_admin:
        args.windows_admin = os.path.abspath(args.windows_admin)
        run = run_wine_case
        print("Wine: diagnose --all-users elevated, one other profile's files (output, peak resident memory, "
              "wall time):")
    else:
        if not args.admin:
            sys.exit("--admin or --windows-admin is needed")
        args.admin = os.path.abspath(args.admin)
        if args.inside:
            inside(args)
            return
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("skipped: the flood benchmark needs root and unshare")
            return
        run = run_case
        print("diagnose --all-users as root, one other account's files (output, peak resident memory, wall time):")
    for flood in (None, names_flood, extensions_flood):
        what, r = run(args, flood)
        print("  " + what)
        for name in ("text", "json"):
            c = r[name]
            print("    %-4s %9d bytes, %6d lines, %7d KiB, %6.2f s" % (name, c["bytes"], c["lines"], c["peak_kib"],
                                                                   c["seconds"]))
    print("  goal: a few MB of output and tens of MB of memory, whatever the account's files hold")


if __name__ == "__main__":
    main()
