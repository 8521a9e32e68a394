#!/usr/bin/env python3
"""Every deadline of "ipInfo", met for real, and written in docs/protocol.md.

Against the loopback servers of the helper's own tests
(tests/servers/ipecho_server.py), each stage stalls once: a port that
accepts and never speaks (the TLS handshake), a server that trickles its
headers (the response headers), one that trickles its body (the whole
request). The companion is asked as the helper asks it, with the shipped
settings (the tests' build of it, told only to trust the servers' CA). And
the helper itself, whose companion never answers, ends it at its own
deadline. Each must end with the text docs/protocol.md gives, no sooner
than the deadline the same table row gives and well before twice it; the
measured times are printed. The cases run at once: about 35 s in all.
Usage: deadlines_test.py --fetch FETCH-TESTING --helper HELPER --admin ADMIN
       --server tests/servers/ipecho_server.py --doc docs/protocol.md
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

URL = "https://api.ipify.org/v1/ip.json"


def fetch_case(fetch, ca, url):
    def ask():
        r = subprocess.run([fetch, "get", url, "--ca-file=" + ca], capture_output=True, text=True, timeout=120)
        head, _, rest = r.stdout.partition("\n")
        return rest.strip() if head == "error" else "unexpected answer: %r %r" % (r.stdout[:200], r.stderr[:200])
    return ask


def helper_case(tmp, helper, admin):
    """The helper with a companion beside it that never answers."""
    bindir = os.path.join(tmp, "bin")
    os.makedirs(bindir)
    copy = os.path.join(bindir, "tolvane-helper")
    shutil.copy2(helper, copy)
    with open(os.path.join(bindir, "tolvane-helper-fetch"), "w") as f:
        f.write("#!/bin/sh\nexec sleep 600\n")
    os.chmod(os.path.join(bindir, "tolvane-helper-fetch"), 0o755)
    env = dict(os.environ, HOME=os.path.join(tmp, "home"))
    os.makedirs(env["HOME"])
    subprocess.run([admin, "config", "generate", "--out", os.path.join(bindir, "tolvane-helper.conf"),
                    "--company-id", "c", "--site-id", "s"], env=env,
                   check=True, capture_output=True, timeout=60)

    def ask():
        body = json.dumps({"query": "ipInfo", "messageId": "d"}).encode()
        r = subprocess.run([copy, "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"], env=env,
                           input=struct.pack("<I", len(body)) + body, capture_output=True, timeout=120)
        if len(r.stdout) < 4:
            return "no reply: %r" % r.stderr[-300:]
        reply = json.loads(r.stdout[4:4 + struct.unpack("<I", r.stdout[:4])[0]])
        errors = [e for e in reply.get("errors") or [] if e.startswith('Get "%s": ' % URL)]
        return errors[0][len('Get "%s": ' % URL):] if errors else "no request error: %r" % reply
    return ask


def documented_seconds(doc, text):
    """The deadline, in seconds, of the table row of docs/protocol.md that
    holds `text` in backquotes; None when no row does."""
    for line in doc.splitlines():
        if line.startswith("|") and ("`%s`" % text) in line:
            m = re.search(r"\|\s*(\d+) s\b", line)
            return int(m.group(1)) if m else None
    return None


def main():
    p = argparse.ArgumentParser()
    for name in ("--fetch", "--helper", "--admin", "--server", "--doc"):
        p.add_argument(name, required=True)
    a = p.parse_args()
    with open(a.doc, encoding="utf-8") as f:
        doc = f.read()
    tmp = tempfile.mkdtemp(prefix="tolvane-deadlines-")
    server = subprocess.Popen([sys.executable, a.server, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    failed = 0
    try:
        ports = dict(w.split("=", 1) for w in server.stdout.readline().split())
        https = lambda port, path: "https://localhost:%s%s" % (port, path)  # noqa: E731
        # (what stalls, the text it must end with, the ask)
        cases = [
            ("a TLS handshake that never ends", "Timeout was reached: TLS handshake not completed within 10000 ms",
             fetch_case(a.fetch, ports["ca"], https(ports["silent"], "/v1/ip.json"))),
            ("response headers that trickle", "Timeout was reached: no response headers within 10000 ms of the request",
             fetch_case(a.fetch, ports["ca"], https(ports["https"], "/trickle-headers/v1/ip.json"))),
            ("a body that trickles", "Timeout was reached: request not completed within 30000 ms",
             fetch_case(a.fetch, ports["ca"], https(ports["https"], "/trickle-body/v1/ip.json"))),
            ("a companion that never answers", "tolvane-helper-fetch: no answer within 35000 ms",
             helper_case(tmp, a.helper, a.admin)),
        ]
        got = {}

        def run(name, ask):
            start = time.monotonic()
            text = ask()
            got[name] = (text, time.monotonic() - start)

        threads = [threading.Thread(target=run, args=(name, ask)) for name, _, ask in cases]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for name, text, _ in cases:
            seconds = documented_seconds(doc, text)
            said, took = got[name]
            print("%s: %.1f s, %s" % (name, took, said))
            problems = []
            if said != text:
                problems.append("ended with %r, not %r" % (said, text))
            if seconds is None:
                problems.append("docs/protocol.md has no table row with `%s` and its deadline in seconds" % text)
            elif not seconds <= took < 2 * seconds:
                problems.append("took %.1f s, the documented deadline is %d s" % (took, seconds))
            for problem in problems:
                print("FAIL %s: %s" % (name, problem))
            failed += bool(problems)
    finally:
        server.stdin.close()
        server.wait(30)
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
