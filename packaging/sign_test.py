#!/usr/bin/env python3
"""Signing the Windows part of a release (packaging/windows-release.sh).

  sign_test.py --helper EXE --admin EXE --version V --wine WINE64 --wine-run RUNNER --msibuild MSIBUILD

Makes a throwaway certificate authority, a code-signing certificate in a
PKCS#12 file and a time-stamping authority with openssl, then builds the
Windows release files from the built programs several ways and checks
each with `osslsigncode verify -CAfile`:

  - without a key: nothing signed, and the script says so;
  - with the PKCS#12 file, and with the same key in a SoftHSM token
    (PKCS#11; when softhsm2 is installed): both programs, the same
    programs inside the package, and the package verify, and the password
    or PIN appears nowhere;
  - with a wrong password or PIN: it fails and leaves no package behind,
    the secret unshown;
  - with a time stamp from a local RFC 3161 authority;
  - attaching the signatures of a signed set to a fresh unsigned build
    gives the signed set's bytes.

One changed byte in a signed program or in the signed package fails
verification. Last, the signed package installs under Wine (WINEPREFIX from
the environment) and the installed helper answers (msi_test.py's install
scenario).
"""
import argparse
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

from checks import check, failures

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "pa ss'\"$(word)"  # quotes, a space, a substitution: passed as data only
PROGRAMS = ["tolvane-helper.exe", "tolvane-admin.exe", "tolvane-msi-action.dll"]


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def openssl(*args, cwd):
    r = run(["openssl"] + list(args), cwd=cwd)
    if r.returncode != 0:
        sys.exit("openssl %s: %s" % (" ".join(args), r.stderr))


def make_keys(d):
    """A CA, a code-signing certificate in code.p12 and a TSA, all in D."""
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write("[test_code]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
                "[test_tsa]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Tolvane throwaway test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    for name, ext in (("code", "test_code"), ("tsa", "test_tsa")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=Tolvane throwaway " + name, cwd=d)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-extfile", "ext.cnf", "-extensions", ext, "-out", name + ".pem", cwd=d)
    r = subprocess.run(["openssl", "pkcs12", "-export", "-inkey", "code.key", "-in", "code.pem", "-certfile",
                        "ca.pem", "-out", "code.p12", "-passout", "env:P12_PASSWORD"], cwd=d,
                       env=dict(os.environ, P12_PASSWORD=PASSWORD), capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("openssl pkcs12: " + r.stderr)
    with open(os.path.join(d, "tsa.cnf"), "w") as f:
        f.write("[tsa]\ndefault_tsa=tsa1\n[tsa1]\nserial=%s/tsa.serial\nsigner_cert=%s/tsa.pem\ncerts=%s/ca.pem\n"
                "signer_key=%s/tsa.key\nsigner_digest=sha256\ndefault_policy=1.2.3.4.1\n"
                "digests=sha1,sha256,sha384,sha512\naccuracy=secs:1\ness_cert_id_alg=sha256\n" % ((d,) * 4))
    with open(os.path.join(d, "tsa.serial"), "w") as f:
        f.write("01\n")


SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
TOKEN_PIN = "4321"


def make_token(d):
    """The code-signing key in a SoftHSM token of its own (SOFTHSM2_CONF in
    the returned environment), its certificate chain in chain.pem; None
    without SoftHSM or OpenSSL's pkcs11 engine."""
    if not shutil.which("softhsm2-util") or not os.path.exists(SOFTHSM_MODULE):
        return None
    tokens = os.path.join(d, "tokens")
    os.makedirs(tokens)
    conf = os.path.join(d, "softhsm2.conf")
    with open(conf, "w") as f:
        f.write("directories.tokendir = %s\nobjectstore.backend = file\n" % tokens)
    env = dict(os.environ, SOFTHSM2_CONF=conf)
    openssl("pkcs8", "-topk8", "-nocrypt", "-in", "code.key", "-out", "code.p8", cwd=d)
    for argv in (["--init-token", "--free", "--label", "Tolvane", "--pin", TOKEN_PIN, "--so-pin", "87654321"],
                 ["--import", "code.p8", "--token", "Tolvane", "--label", "code-signing", "--id", "01",
                  "--pin", TOKEN_PIN]):
        r = subprocess.run(["softhsm2-util"] + argv, cwd=d, env=env, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit("softhsm2-util: " + r.stdout + r.stderr)
    with open(os.path.join(d, "chain.pem"), "w") as f:
        f.write(open(os.path.join(d, "code.pem")).read() + open(os.path.join(d, "ca.pem")).read())
    return {"SOFTHSM2_CONF": conf,
            "TOLVANE_SIGN_PKCS11": "pkcs11:token=Tolvane;object=code-signing;type=private?module-path=" + SOFTHSM_MODULE,
            "TOLVANE_SIGN_CERTS": os.path.join(d, "chain.pem"), "TOLVANE_SIGN_PASSWORD": TOKEN_PIN}


def start_tsa(d):
    """An RFC 3161 authority on 127.0.0.1 answering with `openssl ts -reply`."""
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers["Content-Length"]))
            with lock:
                r = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(d, "tsa.cnf"),
                                    "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
                                   input=query, capture_output=True)
            self.send_response(200 if r.returncode == 0 else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(r.stdout)))
            self.end_headers()
            self.wfile.write(r.stdout)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1]


def release(args, out, env):
    """windows-release.sh into OUT with the signing variables ENV only."""
    # One time for every build, as scripts/release.sh takes it from the commit.
    base = {k: v for k, v in os.environ.items() if not k.startswith("TOLVANE_SIGN")}
    base["SOURCE_DATE_EPOCH"] = "1700000000"
    exedir = os.path.join(out, "built")
    # windows-release.sh takes an OUTDIR only no other account can write.
    os.mkdir(out, 0o755)
    os.mkdir(exedir)
    for p, src in zip(PROGRAMS, (args.helper, args.admin, args.action)):
        shutil.copyfile(src, os.path.join(exedir, p))
    r = subprocess.run([os.path.join(HERE, "windows-release.sh"), out, args.version, exedir],
                       env=dict(base, MSIBUILD=args.msibuild, **env), capture_output=True, text=True, timeout=600)
    shutil.rmtree(exedir)
    return r, os.path.join(out, "tolvane-helper-%s.msi" % args.version.lstrip("v"))


def verify(path, keys, timestamped=False):
    """Whether osslsigncode verifies PATH against the throwaway CA."""
    argv = ["osslsigncode", "verify", "-CAfile", os.path.join(keys, "ca.pem"), "-in", path]
    if timestamped:
        argv[2:2] = ["-TSA-CAfile", os.path.join(keys, "ca.pem")]
    r = run(argv)
    ok = r.returncode == 0 and "Signature verification: ok" in r.stdout
    return ok, r.stdout + r.stderr


def files_of(out):
    return sorted(f for f in os.listdir(out) if not f.endswith(".log"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def extract_msi(msi, into):
    """The files the package installs, and the custom actions' DLL, which
    its Binary table holds."""
    os.makedirs(into)
    run(["msiextract", "-C", into, msi])
    found = {}
    for dirpath, _, names in os.walk(into):
        for n in names:
            found[n] = os.path.join(dirpath, n)
    action = os.path.join(into, "Binary.MsiAction")
    with open(action, "wb") as f:
        subprocess.run(["msiinfo", "extract", msi, "Binary.MsiAction"], stdout=f, check=True)
    found["tolvane-msi-action.dll"] = action
    return found


def main():
    p = argparse.ArgumentParser()
    for a in ("--helper", "--admin", "--action", "--version", "--wine", "--wine-run", "--msibuild"):
        p.add_argument(a, required=True)
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="tolvane-sign-")
    keys = os.path.join(work, "keys")
    os.makedirs(keys)
    make_keys(keys)
    tsa, tsa_url = start_tsa(keys)
    p12 = {"TOLVANE_SIGN_PKCS12": os.path.join(keys, "code.p12"), "TOLVANE_SIGN_PASSWORD": PASSWORD}
    token = make_token(keys)
    try:
        # --- without a key --------------------------------------------------
        out = os.path.join(work, "unsigned")
        r, msi = release(args, out, {})
        check(r.returncode == 0, f"unsigned: exit status {r.returncode} {r.stderr}")
        check("NOT signed" in r.stdout, f"unsigned: says so: {r.stdout!r}")
        for f in PROGRAMS + [os.path.basename(msi)]:
            ok, text = verify(os.path.join(out, f), keys)
            check(not ok, f"unsigned: {f} carries no signature")

        # --- with a PKCS#12 file, with and without a time stamp --------------
        signed = {}
        runs = [("signed", p12, {}), ("timestamped", p12, {"TOLVANE_SIGN_TIMESTAMP_URL": tsa_url})]
        if token:
            runs.append(("token", token, {}))
        else:
            print("note: no SoftHSM (softhsm2, libengine-pkcs11-openssl): signing with a token is not tested")
        for name, key, extra in runs:
            out = os.path.join(work, name)
            r, msi = release(args, out, dict(key, **extra))
            signed[name] = (out, msi)
            secret = key["TOLVANE_SIGN_PASSWORD"]
            check(r.returncode == 0, f"{name}: exit status {r.returncode} {r.stderr}")
            check(secret not in r.stdout + r.stderr and "word)" not in r.stdout + r.stderr,
                  f"{name}: the password appears in no output")
            check(files_of(out) == sorted(PROGRAMS + [os.path.basename(msi)]),
                  f"{name}: files {files_of(out)}, nothing left over")
            for f in PROGRAMS + [os.path.basename(msi)]:
                ok, text = verify(os.path.join(out, f), keys, timestamped=bool(extra))
                check(ok, f"{name}: {f} verifies" + ("" if ok else ":\n" + text))
                if extra:
                    check(re.search(r"Timestamp Verification: ok|Timestamp verified", text, re.I) is not None,
                          f"{name}: {f} carries a verified time stamp" + ("" if ok else ":\n" + text))
            inside = extract_msi(msi, os.path.join(work, name + "-extracted"))
            for f in PROGRAMS:
                check(f in inside and read(inside[f]) == read(os.path.join(out, f)),
                      f"{name}: the package holds the signed {f}")
                if f in inside:
                    ok, text = verify(inside[f], keys, timestamped=bool(extra))
                    check(ok, f"{name}: {f} from inside the package verifies" + ("" if ok else ":\n" + text))

        # --- a wrong password ------------------------------------------------
        wrong = [("wrong password", p12, "wrong " + PASSWORD)]
        if token:
            wrong.append(("wrong PIN", token, "98765"))
        for name, key, secret in wrong:
            out = os.path.join(work, name.replace(" ", "-"))
            r, msi = release(args, out, dict(key, TOLVANE_SIGN_PASSWORD=secret))
            check(r.returncode != 0, f"{name}: fails (exit status {r.returncode})")
            check(secret not in r.stdout + r.stderr, f"{name}: it appears in no output")
            check(not os.path.exists(msi), f"{name}: no package made")

        # --- one changed byte fails verification -----------------------------
        out, msi = signed["signed"]
        helper = read(os.path.join(out, PROGRAMS[0]))
        package = read(msi)
        cases = [
            ("a byte in the middle of tolvane-helper.exe", PROGRAMS[0], helper, len(helper) // 2),
            ("a byte of the package's product name", os.path.basename(msi), package, package.find(b"Tolvane Helper")),
        ]
        for what, name, data, at in cases:
            check(at > 0, f"{what}: found")
            changed = bytearray(data)
            changed[at] ^= 0x20
            path = os.path.join(work, "changed-" + name)
            with open(path, "wb") as f:
                f.write(changed)
            ok, text = verify(path, keys)
            check(not ok, f"{what} changed: verification fails")

        # --- the signatures attached to a fresh unsigned build ---------------
        out = os.path.join(work, "attached")
        r, msi = release(args, out, {"TOLVANE_SIGNATURES_FROM": signed["timestamped"][0]})
        check(r.returncode == 0, f"attached: exit status {r.returncode} {r.stderr}")
        ref = signed["timestamped"][0]
        for f in files_of(ref):
            check(os.path.exists(os.path.join(out, f)) and read(os.path.join(out, f)) == read(os.path.join(ref, f)),
                  f"attached: {f} is the signed release's bytes")

        # --- the signed package installs and the helper answers --------------
        out, msi = signed["signed"]
        r = subprocess.run([sys.executable, os.path.join(HERE, "msi_test.py"), "install", "--scenario", "install",
                            "--msi", msi, "--wine", args.wine, "--wine-run", args.wine_run, "--msibuild", args.msibuild,
                            "--helper", os.path.join(out, PROGRAMS[0]), "--admin", os.path.join(out, PROGRAMS[1]),
                            "--version", args.version], capture_output=True, text=True, timeout=900)
        sys.stdout.write(r.stdout + r.stderr)
        check(r.returncode == 0, f"the signed package installs, answers and is removed (exit status {r.returncode})")
    finally:
        tsa.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
