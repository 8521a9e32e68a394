#!/usr/bin/env python3
"""tolvane-helper-fetch works with any distribution's libcurl.so.4, not only
one whose symbols carry Debian's version (CURL_OPENSSL_4).

The companion is run, as shipped, with a libcurl.so.4 the test built
(tests/fetch/libcurl_shim.c) first on its library path: a library whose
functions have no symbol version, as most other distributions' builds, which
hands each call on to this machine's real libcurl. Cases:
- "ipInfo"'s request to the loopback server is answered, one to a closed
  port fails in libcurl's words, and every libcurl function the companion
  calls went through the unversioned library;
- with a libcurl.so.4 that lacks a function the companion needs, the request
  fails with an answer that names it, and the account lookup, which needs no
  libcurl, still answers.
Usage: any_libcurl_test.py --fetch PATH --shim DIR --incomplete-shim DIR --server PATH
"""

import argparse
import os
import subprocess
import sys
import tempfile

FUNCTIONS = ["curl_global_init", "curl_easy_init", "curl_easy_setopt", "curl_easy_perform",
             "curl_easy_getinfo", "curl_easy_strerror", "curl_easy_cleanup"]


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    return cond


def real_libcurl():
    """This machine's libcurl.so.4, by path, for the shim to hand calls to."""
    out = subprocess.run(["ldconfig", "-p"], stdout=subprocess.PIPE, text=True, check=True).stdout
    machine = os.uname().machine.replace("_", "-")
    for line in out.splitlines():
        name, _, path = line.strip().partition(" => ")
        if name.startswith("libcurl.so.4 ") and machine in name:
            return path
    sys.exit("no libcurl.so.4 on this machine (ldconfig -p)")


def versioned_symbols(library):
    """The dynamic symbols of `library` that carry a version (name@VERSION)."""
    out = subprocess.run(["readelf", "-W", "--dyn-syms", library], stdout=subprocess.PIPE, text=True,
                         check=True).stdout
    return [f.split()[-1] for f in out.splitlines() if "curl_" in f and "@" in f.split()[-1]]


def run_fetch(fetch, shim_dir, log, *args):
    env = dict(os.environ, LD_LIBRARY_PATH=shim_dir, TOLVANE_SHIM_LIBCURL=real_libcurl(), TOLVANE_SHIM_LOG=log)
    return subprocess.run([fetch, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=60)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fetch", required=True)
    ap.add_argument("--shim", required=True)
    ap.add_argument("--incomplete-shim", required=True)
    ap.add_argument("--server", required=True)
    args = ap.parse_args()
    ok = True

    shim = os.path.join(args.shim, "libcurl.so.4")
    ok &= check(os.path.exists(shim) and versioned_symbols(shim) == [],
                "the test's libcurl.so.4 exports its functions without a symbol version")

    # Ends when its standard input does, at the latest when this script does.
    server = subprocess.Popen([sys.executable, args.server, "serve"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        ports = dict(f.split("=", 1) for f in server.stdout.readline().split())
        url = "http://127.0.0.1:%s/v1/ip.json" % ports["http"]
        with tempfile.TemporaryDirectory(prefix="tolvane-any-libcurl-") as work:
            log = os.path.join(work, "calls")
            r = run_fetch(args.fetch, args.shim, log, "get", url)
            ok &= check(r.returncode == 0 and r.stdout == 'ok 200\n{"ip":"203.0.113.7"}',
                        "the request is answered through it: %r %r" % (r.stdout, r.stderr))
            closed = "http://127.0.0.1:%s/v1/ip.json" % ports["closed"]
            r = run_fetch(args.fetch, args.shim, log, "get", closed)
            ok &= check(r.returncode == 0 and r.stdout.startswith("error\nCouldn't connect to server"),
                        "a port without a listener is reported in libcurl's words: %r %r" % (r.stdout, r.stderr))
            called = open(log).read().split() if os.path.exists(log) else []
            ok &= check(sorted(set(called)) == sorted(FUNCTIONS),
                        "every libcurl function the companion calls went through it: %s" % called)

            r = run_fetch(args.fetch, args.incomplete_shim, os.path.join(work, "incomplete"), "get", url)
            ok &= check(r.returncode == 0 and r.stdout == "error\nlibcurl.so.4 has no curl_easy_perform",
                        "a libcurl.so.4 without a function it needs is named in the answer: %r %r"
                        % (r.stdout, r.stderr))
            r = run_fetch(args.fetch, args.incomplete_shim, os.path.join(work, "incomplete"), "user", "0")
            ok &= check(r.returncode == 0 and r.stdout == "ok\nroot",
                        "the account lookup answers beside it: %r %r" % (r.stdout, r.stderr))
    finally:
        server.stdin.close()
        server.wait(timeout=60)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
