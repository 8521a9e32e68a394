#!/usr/bin/env python3
"""End to end with a real browser: a headless Chromium loads a small test
extension whose service worker asks the helper five queries through
chrome.runtime.sendNativeMessage and posts each reply, as the browser
received it, to a loopback HTTP server run here. The helper is registered
for the browser's profile with `tolvane-admin install --dir`, so this also
proves the installer.

Everything lives in a fresh temporary directory: the profile, the extension
and its key pair (made here with openssl, so that no private key is kept in
the repository), a copy of the helper with a configuration written by
`tolvane-admin config generate`, and a home directory for the helper's log.
Only the browser's own process group is ever killed.
"""
import argparse
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import browser as chromium

HOST = "com.tolvane.helper"
TIME_LIMIT = 45  # seconds from the browser's start to the last reply
MAX_REPLY = 1024 * 1024  # the browser refuses larger messages from a host
QUERIES = [  # (name the worker reports under, query sent)
    ("version", "version"),
    ("assetInfo", "assetInfo"),
    ("registrationInfo", "registrationInfo"),
    ("ipInfo", "ipInfo"),
    ("unknown", "noSuchQuery"),
]
# A host nobody registered: the browser's own error text, as administrators
# will meet it when a registration is missing or broken.
ABSENT_HOST = "com.tolvane.absent"
NOT_FOUND = "Specified native messaging host not found."
FORBIDDEN = "Access to the specified native messaging host is forbidden."
DISABLED = "Access to the native messaging host was disabled by the system administrator."
# Runs a command with a private view of /etc/chromium, the directory whose
# policies/managed/*.json the browser obeys: the policy of a case reaches
# only its own browser and diagnose, never the machine.
PRIVATE_ETC = 'mount --bind "$0" /etc/chromium && exec "$@"'
COMPANY, SITE, MACHINE = "e2e-company", "e2e-site", "e2e-machine"
PRIMARY_CONFIG = "/etc/tolvane/tolvane-helper/tolvane-helper.conf"

SERVICE_WORKER = """
const PORT = %(port)d;
const QUERIES = %(queries)s;
function report(name, payload) {
  return fetch(`http://127.0.0.1:${PORT}/${name}`, {method: "POST", body: JSON.stringify(payload)});
}
report("started", {});
for (const [name, query, host] of QUERIES.map(([n, q]) => [n, q, "%(host)s"]).concat([["absent", "version", "%(absent)s"]])) {
  chrome.runtime.sendNativeMessage(host, {query: query, messageId: "e2e-" + name}, (reply) => {
    // lastError exists only inside this callback.
    const error = chrome.runtime.lastError ? chrome.runtime.lastError.message : null;
    const text = reply === undefined ? "" : JSON.stringify(reply);
    report(name, {error: error, reply: reply === undefined ? null : reply,
                  bytes: new TextEncoder().encode(text).length});
  });
}
"""


class Results:
    def __init__(self):
        self.cond = threading.Condition()
        self.got = {}

    def put(self, name, payload):
        with self.cond:
            self.got[name] = payload
            self.cond.notify_all()

    def wait_for(self, names, deadline):
        with self.cond:
            while not all(n in self.got for n in names):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return True


def serve(results):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            try:
                payload = json.loads(body)
            except ValueError:
                payload = {"error": "unreadable report: %r" % body[:200]}
            results.put(self.path.strip("/"), payload)
            self.send_response(204)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60, **kw)


def write_extension(tmp, key, port):
    ext = os.path.join(tmp, "extension")
    os.makedirs(ext)
    manifest = {
        "manifest_version": 3,
        "name": "tolvane e2e",
        "version": "1.0",
        "key": key,
        "permissions": ["nativeMessaging"],
        "host_permissions": ["http://127.0.0.1/*"],
        "background": {"service_worker": "worker.js"},
    }
    with open(os.path.join(ext, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(ext, "worker.js"), "w") as f:
        f.write(SERVICE_WORKER % {"port": port, "queries": json.dumps(QUERIES), "host": HOST, "absent": ABSENT_HOST})
    return ext


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        print("%s %s%s" % ("ok  " if ok else "FAIL", what, (": " + detail) if detail and not ok else ""))
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        return ok


def check_replies(c, got, app_version, pinned):
    absent = got.get("absent") or {}
    c.check(absent.get("error") == NOT_FOUND and absent.get("reply") is None,
            "an unregistered host: " + NOT_FOUND, json.dumps(absent))
    for name, query in QUERIES:
        r = got.get(name)
        if not c.check(r is not None, name + ": the worker reported", "no report within the time limit"):
            continue
        if not c.check(r.get("error") is None, name + ": no browser error", str(r.get("error"))):
            continue
        reply = r.get("reply")
        c.check(r.get("bytes", MAX_REPLY) < MAX_REPLY, name + ": reply below 1 MiB", str(r.get("bytes")))
        if not c.check(isinstance(reply, dict) and list(reply) == ["version", "messageId", "query", "response",
                                                                    "errors"],
                       name + ": reply envelope", json.dumps(reply)):
            continue
        c.check(reply["version"] == "0.1.0" and reply["messageId"] == "e2e-" + name and reply["query"] == query,
                name + ": envelope values", json.dumps(reply))
        response, errors = reply["response"], reply["errors"]
        if name == "version":
            c.check(response == {"version": app_version, "protocolVersion": "0.1.0"} and errors is None,
                    name + ": exact answer", json.dumps(reply))
        elif name in ("assetInfo", "registrationInfo"):
            keys = ["hostId", "userId", "assetId", "machineId"]
            if name == "registrationInfo":
                keys = ["siteId", "companyId"] + keys
            if c.check(isinstance(response, dict) and list(response) == keys
                       and all(isinstance(v, str) for v in response.values()),
                       name + ": answer keys " + ", ".join(keys), json.dumps(response)):
                if pinned:
                    c.check(response["machineId"] == MACHINE, name + ": machineId from the configuration",
                            json.dumps(response))
                    if name == "registrationInfo":
                        c.check(response["siteId"] == SITE and response["companyId"] == COMPANY,
                                name + ": registration from the configuration", json.dumps(response))
            c.check(errors is None or all(isinstance(e, str) for e in errors), name + ": errors are texts",
                    json.dumps(errors))
        elif name == "ipInfo":
            if c.check(isinstance(response, dict) and list(response) == ["machineIps", "internetIp"],
                       name + ": answer keys machineIps, internetIp", json.dumps(response)):
                ips = response["machineIps"]
                c.check(ips is None or all(isinstance(a, str) for a in ips), name + ": machineIps", json.dumps(ips))
                failed_get = [e for e in (errors or []) if e.startswith('Get "https://')]
                if response["internetIp"] == "":
                    # No network here: the request's failure is in the list.
                    c.check(len(failed_get) == 1, name + ": the failed request is reported", json.dumps(errors))
                else:
                    c.check(not failed_get, name + ": internet address without a request error", json.dumps(errors))
        else:
            c.check(response is None and errors == ["unknown query: 'noSuchQuery'"], name + ": the error text",
                    json.dumps(reply))


def fault_case(c, args, tmp, name, key, origin, env, manifest_origin, policy, expected_error, diagnose_says):
    """Starts a second browser where one thing is wrong, checks the error the
    extension gets and that `diagnose` names the cause."""
    base = os.path.join(tmp, name)
    profile, etc = os.path.join(base, "profile"), os.path.join(base, "etc")
    hosts = os.path.join(profile, "NativeMessagingHosts")
    os.makedirs(hosts)
    manifest = {"name": HOST, "description": "Tolvane helper", "path": os.path.join(tmp, "bin", "tolvane-helper"),
                "type": "stdio", "allowed_origins": [manifest_origin]}
    with open(os.path.join(hosts, HOST + ".json"), "w") as f:
        json.dump(manifest, f)
    wrapper = ()
    if policy is not None:
        if os.geteuid() != 0 or not os.path.isdir("/etc/chromium") or shutil.which("unshare") is None:
            print("skipped %s: a private /etc/chromium needs root, unshare and /etc/chromium" % name)
            return
        shutil.copytree("/etc/chromium", etc)
        os.makedirs(os.path.join(etc, "policies", "managed"), exist_ok=True)
        with open(os.path.join(etc, "policies", "managed", "e2e.json"), "w") as f:
            json.dump(policy, f)
        wrapper = ("unshare", "--mount", "--propagation", "private", "sh", "-c", PRIVATE_ETC, etc)
    results = Results()
    server = serve(results)
    ext = write_extension(base, key, server.server_address[1])
    browser = None
    try:
        with open(os.path.join(base, "chromium.log"), "w") as log:
            browser = chromium.start(profile, ext, env, log, wrapper=wrapper)
        results.wait_for(["started", "version"], time.monotonic() + TIME_LIMIT)
    finally:
        if browser is not None:
            chromium.stop(browser)
        server.shutdown()
    got = results.got.get("version") or {}
    c.check(got.get("error") == expected_error, name + ": the extension gets " + expected_error, json.dumps(got))
    r = run([*wrapper, args.admin, "diagnose", "--dir", hosts, "--helper", os.path.join(tmp, "bin", "tolvane-helper"),
             "--browser", "chromium", "--origin", origin], env=env)
    c.check(r.returncode == 1 and diagnose_says in r.stdout and expected_error in r.stdout,
            name + ": tolvane-admin diagnose names it", r.stdout + r.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--admin", required=True)
    parser.add_argument("--app-version", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    if not os.path.exists(chromium.CHROMIUM):
        print("skipped: %s is not installed" % chromium.CHROMIUM)
        return 0

    tmp = tempfile.mkdtemp(prefix="tolvane-e2e-")
    c = Checks()
    browser = None
    log_path = os.path.join(tmp, "chromium.log")
    try:
        results = Results()
        server = serve(results)
        key, ext_id = chromium.make_key(tmp)
        origin = "chrome-extension://%s/" % ext_id
        ext = write_extension(tmp, key, server.server_address[1])

        bindir, home, profile = (os.path.join(tmp, d) for d in ("bin", "home", "profile"))
        for d in (bindir, home, profile):
            os.makedirs(d)
        helper = os.path.join(bindir, "tolvane-helper")
        shutil.copy2(args.helper, helper)
        env = dict(os.environ, HOME=home)
        r = run([args.admin, "config", "generate", "--out", os.path.join(bindir, "tolvane-helper.conf"),
                 "--company-id", COMPANY, "--site-id", SITE, "--machine-id", MACHINE], env=env)
        c.check(r.returncode == 0, "tolvane-admin config generate", r.stdout + r.stderr)
        hosts = os.path.join(profile, "NativeMessagingHosts")
        r = run([args.admin, "install", "--dir", hosts, "--origin", origin, "--helper", helper], env=env)
        c.check(r.returncode == 0 and os.path.exists(os.path.join(hosts, HOST + ".json")),
                "tolvane-admin install --dir", r.stdout + r.stderr)
        r = run([args.admin, "diagnose", "--dir", hosts, "--helper", helper, "--origin", origin], env=env)
        c.check(r.returncode == 0, "tolvane-admin diagnose --dir", r.stdout + r.stderr)

        with open(log_path, "w") as log:
            browser = chromium.start(profile, ext, env, log, ["--enable-logging=stderr", "--vmodule=*native*=3"])
        started = time.monotonic()
        names = [n for n, _ in QUERIES] + ["absent"]
        complete = results.wait_for(["started"] + names, started + TIME_LIMIT)
        print("replies %s after %.1f s" % ("complete" if complete else "incomplete", time.monotonic() - started))
        c.check("started" in results.got, "the test extension's worker started", "no report from it")
        check_replies(c, results.got, args.app_version, not os.path.exists(PRIMARY_CONFIG))
        server.shutdown()
        chromium.stop(browser)
        browser = None

        other = "chrome-extension://%s/" % ("p" * 32)
        fault_case(c, args, tmp, "origin-mismatch", key, origin, env, other, None, FORBIDDEN,
                   "does not allow " + origin)
        fault_case(c, args, tmp, "blocklist", key, origin, env, origin, {"NativeMessagingBlocklist": ["*"]}, DISABLED,
                   "NativeMessagingBlocklist [*]")
    finally:
        if browser is not None:
            chromium.stop(browser)
        if c.failed and os.path.exists(log_path):
            with open(log_path, errors="replace") as f:
                lines = f.readlines()
            print("--- last lines of the browser's log ---")
            sys.stdout.writelines(lines[-40:])
        if args.keep:
            print("kept " + tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
