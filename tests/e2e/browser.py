"""A headless Chromium with one unpacked test extension, for the end-to-end
test and the browser benchmark: the extension key that fixes its ID, the
browser's start and its end (only the process group it started)."""

import base64
import hashlib
import os
import signal
import subprocess

CHROMIUM = "/usr/lib/chromium/chromium"

# Without the background-networking switches Chromium keeps trying hosts that
# this closed network refuses; as root it needs --no-sandbox.
FLAGS = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"]


def make_key(tmp):
    """A fresh RSA key: the manifest's "key" and the extension ID it gives
    (sha256 of the DER public key, first 32 hex digits mapped 0-f to a-p)."""
    pem, der = os.path.join(tmp, "key.pem"), os.path.join(tmp, "key.der")
    for cmd in (["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", pem],
                ["openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER", "-out", der]):
        subprocess.run(cmd, check=True, capture_output=True, timeout=60)
    with open(der, "rb") as f:
        public = f.read()
    digest = hashlib.sha256(public).hexdigest()[:32]
    return base64.b64encode(public).decode(), digest.translate(str.maketrans("0123456789abcdef", "abcdefghijklmnop"))


def start(profile, extension, env, output, extra_flags=(), wrapper=(), url="about:blank"):
    """Starts the browser in a session of its own with `extension` loaded,
    showing `url`; `wrapper` is a command that execs the browser (it stays
    the group's leader)."""
    return subprocess.Popen(
        [*wrapper, CHROMIUM, *FLAGS, *extra_flags, "--user-data-dir=" + profile, "--load-extension=" + extension,
         "--disable-extensions-except=" + extension, url],
        stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, env=env, start_new_session=True)


def stop(browser):
    """Ends exactly the process group `start` made: kindly first, then
    whatever of it is still there."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(browser.pid, sig)
        except ProcessLookupError:
            pass
        try:
            browser.wait(5)
        except subprocess.TimeoutExpired:
            pass
