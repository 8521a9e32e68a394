#!/usr/bin/env python3
"""Which certificates tolvane-helper-fetch trusts: the system store, read
through the hashed certificate directory alone where there is one, the CA
bundle where there is none.

Each case runs the real `tolvane-helper-fetch get https://127.0.0.1:PORT/...`
against the loopback servers (tests/servers/ipecho_server.py) in a private
mount namespace, where a directory made for the case is bound over libcurl's
CA path and a bundle made for the case over its CA bundle. The servers' CA is
put where the case says: in the directory under its hash name, in the
directory under its own name only, in the bundle. An unrelated CA stands in
for the system's own.

Needs root and mount namespaces, and a libcurl with a built-in CA path and
bundle; without them the test exits 77 (skipped).
Usage: trust_store_test.py --fetch PATH --server PATH
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
CURLINFO_CAINFO = 0x100000 + 61
CURLINFO_CAPATH = 0x100000 + 62
OK = 'ok 200\n{"ip":"203.0.113.7"}'
UNTRUSTED = "SSL certificate problem: unable to get local issuer certificate"


def libcurl_defaults():
    """libcurl's built-in CA bundle and CA path (None where it has none)."""
    name = ctypes.util.find_library("curl")
    if name is None:
        return None, None
    lib = ctypes.CDLL(name)
    lib.curl_easy_init.restype = ctypes.c_void_p
    lib.curl_easy_getinfo.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_char_p)]
    lib.curl_easy_cleanup.argtypes = [ctypes.c_void_p]
    handle = lib.curl_easy_init()
    found = []
    for info in (CURLINFO_CAINFO, CURLINFO_CAPATH):
        value = ctypes.c_char_p()
        rc = lib.curl_easy_getinfo(handle, info, ctypes.byref(value))
        found.append(value.value.decode() if rc == 0 and value.value else None)
    lib.curl_easy_cleanup(handle)
    return found


def openssl(*args, cwd=None):
    return subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True).stdout


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    return cond


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fetch", required=True)
    ap.add_argument("--server", required=True)
    args = ap.parse_args()
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"]).returncode != 0:
        print("skipped: needs root and mount namespaces")
        return SKIP
    cainfo, capath = libcurl_defaults()
    if cainfo is None or capath is None or not os.path.isdir(capath) or not os.path.isfile(cainfo):
        print("skipped: libcurl has no built-in CA bundle and CA path here (%r, %r)" % (cainfo, capath))
        return SKIP
    print("libcurl's CA bundle %s, CA path %s" % (cainfo, capath))

    work = tempfile.mkdtemp(prefix="tolvane-trust-")
    os.chmod(work, 0o755)
    # Ends when its standard input does, at the latest when this script does.
    server = subprocess.Popen([sys.executable, args.server, "serve"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    good = True
    try:
        ports = dict(word.split("=", 1) for word in server.stdout.readline().split())
        url = "https://127.0.0.1:%s/v1/ip.json" % ports["https"]
        pems = {"ca": ports["ca"], "other": os.path.join(work, "other.pem")}
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", os.path.join(work, "other.key"), "-out", pems["other"], "-days", "2",
                "-subj", "/CN=tolvane unrelated CA", "-addext", "basicConstraints=critical,CA:TRUE")
        hashes = {k: openssl("x509", "-hash", "-noout", "-in", p).strip() for k, p in pems.items()}
        cases = [
            # (what, CAs in the directory under their hash names, CAs there
            #  under their own names only, CAs in the bundle, the answer)
            ("a hashed directory holds the CA, the bundle does not", ["other", "ca"], [], ["other"], OK),
            ("the CA in the hashed directory without its hash link", ["other"], ["ca"], ["other"], UNTRUSTED),
            ("beside a hashed directory the bundle is not read", ["other"], [], ["other", "ca"], UNTRUSTED),
            ("no hashed directory: the bundle is read", [], ["other", "ca"], ["other", "ca"], OK),
            ("no hashed directory and the CA not in the bundle", [], ["other", "ca"], ["other"], UNTRUSTED),
        ]
        for n, (what, linked, named, bundled, want) in enumerate(cases):
            d = os.path.join(work, "certs%d" % n)
            os.makedirs(d)
            for k in linked + named:
                shutil.copy(pems[k], os.path.join(d, k + ".pem"))
            for k in linked:
                os.symlink(k + ".pem", os.path.join(d, hashes[k] + ".0"))
            bundle = os.path.join(work, "bundle%d.crt" % n)
            with open(bundle, "w") as f:
                for k in bundled:
                    with open(pems[k]) as src:
                        f.write(src.read())
            # The bundle's own name must exist in the directory to bind over.
            if os.path.dirname(cainfo) == capath.rstrip("/"):
                open(os.path.join(d, os.path.basename(cainfo)), "w").close()
            script = 'mount --bind "$1" "$2" && mount --bind "$3" "$4" && shift 4 && exec "$@"'
            p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", d, capath, bundle, cainfo,
                                args.fetch, "get", url],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60,
                               env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
            out = p.stdout
            got_ok = p.returncode == 0 and (out == want if want == OK else
                                            out.startswith("error\n") and want in out)
            good &= check(got_ok, "%s: status %d, %r %s" % (what, p.returncode, out, p.stderr[-2000:]))
    finally:
        server.stdin.close()
        server.wait(timeout=60)
        shutil.rmtree(work, ignore_errors=True)
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
