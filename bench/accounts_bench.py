#!/usr/bin/env python3
"""What diagnose costs as root on a machine with many accounts: every other
account's per-user registrations are read and judged. Each run is
`tolvane-admin diagnose --all-users --origin A` in a mount namespace whose
/etc/passwd is a private one (bind-mounted) listing root and N accounts,
each with a home of its own below a temporary directory and, unless told
otherwise, a per-user manifest for every Chromium-family browser and
Firefox. Nothing of the machine's is changed.

Prints, per case, the median wall time of the whole diagnose and its peak
resident memory, beside the same diagnose with no other account: the
difference is what the accounts cost. (Linux counts this interpreter's own
memory at the fork into the child's peak, so only the differences between
the cases say anything about diagnose's.) The goal is well under a second for
2,000 accounts, in memory that does not grow with them beyond their lines.

Needs root and unshare. Run as:
  bench/accounts_bench.py --admin build/release/tolvane-admin [--accounts 2000] [--runs 7]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ORIGIN = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"
OTHER = "chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/"
DIRS = [".config/google-chrome/NativeMessagingHosts", ".config/chromium/NativeMessagingHosts",
        ".config/microsoft-edge/NativeMessagingHosts", ".config/google-chrome-beta/NativeMessagingHosts",
        ".config/google-chrome-unstable/NativeMessagingHosts",
        ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts",
        ".config/google-chrome-for-testing/NativeMessagingHosts"]
FIREFOX = ".mozilla/native-messaging-hosts"


def make_accounts(top, count, registrations, helper):
    """A passwd file for root and `count` accounts, their homes below `top`,
    each with a manifest in the first `registrations` of the browsers'
    per-user directories (Firefox's the ninth)."""
    lines = ["root:x:0:0:root:/root:/bin/sh"]
    for i in range(count):
        uid = 20000 + i
        home = os.path.join(top, "homes", "u%d" % i)
        os.makedirs(home)
        if registrations:
            # Every tenth one allows another extension: a failure to report.
            origin = OTHER if i % 10 == 0 else ORIGIN
            for d in DIRS[:registrations]:
                os.makedirs(os.path.join(home, d))
                with open(os.path.join(home, d, "com.tolvane.helper.json"), "w") as f:
                    json.dump({"name": "com.tolvane.helper", "description": "d", "path": helper,
                               "type": "stdio", "allowed_origins": [origin]}, f)
        if registrations > len(DIRS):
            os.makedirs(os.path.join(home, FIREFOX))
            with open(os.path.join(home, FIREFOX, "com.tolvane.helper.json"), "w") as f:
                json.dump({"name": "com.tolvane.helper", "description": "d", "path": helper,
                           "type": "stdio", "allowed_extensions": ["a@example.org"]}, f)
        for root, dirs, files in os.walk(home):
            for name in dirs + files:
                os.lchown(os.path.join(root, name), uid, uid)
        os.chown(home, uid, uid)
        lines.append("u%d:x:%d:%d::%s:/bin/sh" % (i, uid, uid, home))
    path = os.path.join(top, "passwd")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def inside(args):
    """In the namespace: the runs, timed here so that unshare is not."""
    subprocess.run(["mount", "--bind", args.passwd, "/etc/passwd"], check=True)
    cmd = [args.admin, "diagnose", "--all-users", "--origin", ORIGIN]
    times, peaks, out = [], [], b""
    for _ in range(args.runs):
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = p.stdout.read()
        _, _, usage = os.wait4(p.pid, 0)
        times.append(time.perf_counter() - t0)
        peaks.append(usage.ru_maxrss)
    summary = [l for l in out.decode().splitlines() if l.startswith("-    accounts: per-user")]
    print(json.dumps({"median": statistics.median(times), "min": min(times), "peak_kib": max(peaks),
                      "summary": summary[0] if summary else ""}))


def run_case(args, count, registrations, helper):
    top = tempfile.mkdtemp(prefix="tolvane-accounts-bench-")
    try:
        passwd = make_accounts(top, count, registrations, helper)
        p = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, __file__, "--inside",
                            "--passwd", passwd, "--admin", args.admin, "--runs", str(args.runs)],
                           capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit("the run failed: " + p.stderr)
        return json.loads(p.stdout)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--admin", required=True)
    ap.add_argument("--accounts", type=int, default=2000)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--inside", action="store_true")
    ap.add_argument("--passwd")
    args = ap.parse_args()
    args.admin = os.path.abspath(args.admin)
    if args.inside:
        inside(args)
        return
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("skipped: the accounts benchmark needs root and unshare")
        return
    helper = os.path.join(os.path.dirname(args.admin), "tolvane-helper")
    none = run_case(args, 0, 0, helper)
    print("diagnose --all-users as root, median of %d runs (peak resident memory):" % args.runs)
    print("  no other account:                          %7.1f ms (%6d KiB)" % (none["median"] * 1e3, none["peak_kib"]))
    for registrations in (0, 1, len(DIRS) + 1):
        case = run_case(args, args.accounts, registrations, helper)
        print("  %d accounts, %d per-user registrations each: %7.1f ms (%6d KiB), the accounts' share %.1f ms" %
              (args.accounts, registrations, case["median"] * 1e3, case["peak_kib"],
               (case["median"] - none["median"]) * 1e3))
        print("    " + case["summary"])
    print("  goal: the accounts' share well under 1000 ms for 2000 accounts with a registration each")


if __name__ == "__main__":
    main()
