#!/usr/bin/env python3
"""The static Linux helper where a dynamic one could not go.

0. The helper has no program interpreter and no dynamic section.
1. A minimal root: a chroot holding only the helper, its configuration,
   /etc/passwd and /proc (which the helper reads to find its own directory).
   "version" and "assetInfo" are answered there, with no dynamic loader, C
   library or NSS module in sight.
2. An account that only the name service switch knows: in a private mount
   namespace /etc/passwd lacks the entry for uid 65534, which nss-systemd
   then makes up ("nobody"). The helper, run as 65534, cannot read that
   source itself; it asks tolvane-helper-fetch, and "assetInfo" carries the
   name.

Parts 1 and 2 need root and mount namespaces; without them the test exits
77 (skipped) after part 0.
Usage: static_helper_test.py --helper PATH --fetch PATH --admin PATH
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77


def frame(obj):
    data = json.dumps(obj).encode()
    return struct.pack("<I", len(data)) + data


def reply(out):
    if len(out) < 4:
        raise AssertionError("no reply: %r" % out)
    (n,) = struct.unpack("<I", out[:4])
    return json.loads(out[4:4 + n])


def run(cmd, request, env, timeout=60):
    env = dict(env, PATH="/usr/sbin:/usr/bin:/sbin:/bin")
    p = subprocess.run(cmd, input=frame(request), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, timeout=timeout)
    if p.returncode != 0:
        raise AssertionError("%s: status %d, stderr %s" % (cmd, p.returncode, p.stderr[-2000:]))
    return reply(p.stdout)


def segment_types(path):
    """The program header types of a 64-bit little-endian ELF file."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise AssertionError(path + " is not a 64-bit little-endian ELF file")
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    return [struct.unpack_from("<I", data, phoff + i * phentsize)[0] for i in range(phnum)]


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    return cond


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--helper", required=True)
    ap.add_argument("--fetch", required=True)
    ap.add_argument("--admin", required=True)
    args = ap.parse_args()
    # No program interpreter (PT_INTERP, 3) and no dynamic section (PT_DYNAMIC, 2).
    types = segment_types(args.helper)
    if not check(3 not in types and 2 not in types, "the helper has no interpreter and no dynamic section"):
        return 1
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"]).returncode != 0:
        print("skipped: needs root and mount namespaces")
        return SKIP
    good = True
    work = tempfile.mkdtemp(prefix="tolvane-static-")
    os.chmod(work, 0o755)
    try:
        conf = os.path.join(work, "tolvane-helper.conf")
        subprocess.run([args.admin, "config", "generate", "--out", conf, "--company-id", "ACME",
                        "--site-id", "HQ"], check=True, stdout=subprocess.DEVNULL)

        # 1. The minimal root.
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "etc"))
        os.makedirs(os.path.join(root, "proc"))
        shutil.copy(args.helper, os.path.join(root, "tolvane-helper"))
        shutil.copy(conf, os.path.join(root, "tolvane-helper.conf"))
        with open(os.path.join(root, "etc", "passwd"), "w") as f:
            f.write("root:x:0:0:root:/root:/bin/sh\n")
        inside = ["unshare", "-m", "--mount-proc=" + os.path.join(root, "proc"),
                  "--fork", "--pid", "chroot", root, "/tolvane-helper"]
        print("minimal root holds:", sorted(os.listdir(root)), sorted(os.listdir(os.path.join(root, "etc"))))
        r = run(inside, {"query": "version", "messageId": "1"}, {})
        good &= check(r.get("response", {}).get("version", "").startswith("v") and r.get("errors") is None,
                      "chroot: version answered: " + json.dumps(r))
        r = run(inside, {"query": "assetInfo", "messageId": "2"}, {})
        good &= check(r.get("response", {}).get("userId") == "root", "chroot: assetInfo names root: " + json.dumps(r))

        # 2. An account only the name service switch knows.
        if not os.path.exists("/usr/lib/x86_64-linux-gnu/libnss_systemd.so.2") and \
                not os.path.exists("/lib/x86_64-linux-gnu/libnss_systemd.so.2"):
            print("skipped: nss-systemd is not installed")
        else:
            nss = os.path.join(work, "nss")
            os.makedirs(nss)
            for src, name in ((args.helper, "tolvane-helper"), (args.fetch, "tolvane-helper-fetch"),
                              (conf, "tolvane-helper.conf")):
                shutil.copy(src, os.path.join(nss, name))
            home = os.path.join(work, "home")
            os.makedirs(home)
            os.chown(home, 65534, 65534)
            passwd = os.path.join(work, "passwd")
            with open("/etc/passwd") as src, open(passwd, "w") as dst:
                dst.writelines(l for l in src if l.split(":")[2:3] != ["65534"])
            os.chmod(passwd, 0o644)
            script = ('mount --bind "$1" /etc/passwd && '
                      'exec setpriv --reuid=65534 --regid=65534 --clear-groups "$2"')
            cmd = ["unshare", "-m", "sh", "-c", script, "sh", passwd, os.path.join(nss, "tolvane-helper")]
            r = run(cmd, {"query": "assetInfo", "messageId": "3"}, {"HOME": home})
            want = subprocess.run(["unshare", "-m", "sh", "-c", 'mount --bind "$1" /etc/passwd && getent passwd 65534',
                                   "sh", passwd], stdout=subprocess.PIPE, text=True).stdout.split(":")[0]
            good &= check(want != "" and r.get("response", {}).get("userId") == want,
                          "name service only: userId %r: %s" % (want, json.dumps(r)))
            os.remove(os.path.join(nss, "tolvane-helper-fetch"))
            r = run(cmd, {"query": "assetInfo", "messageId": "4"}, {"HOME": home})
            errors = r.get("errors") or []
            good &= check(r.get("response", {}).get("userId") == "" and
                          any(e.startswith("tolvane-helper-fetch: cannot start ") for e in errors),
                          "without the companion: one clear error: " + json.dumps(errors))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
