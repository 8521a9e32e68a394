"""What the end-to-end tests with real browsers share: the sample extension
(extension/sample) with the tests' report page beside it, the loopback HTTP
server that page reports each reply to, the checks of those replies, and
the helper's copy with its configuration."""
import argparse
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HOST = "com.tolvane.helper"
TIME_LIMIT = 45  # seconds from the browser's start to the last reply
MAX_REPLY = 1024 * 1024  # the browser refuses larger messages from a host
QUERIES = [  # (name the page reports under, query sent)
    ("version", "version"),
    ("assetInfo", "assetInfo"),
    ("registrationInfo", "registrationInfo"),
    ("ipInfo", "ipInfo"),
    ("unknown", "noSuchQuery"),
]
# What the report page posts, besides "started": one report per name.
REPORTS = [n for n, _ in QUERIES] + ["absent"]
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# A host nobody registered: each browser reports it in its own words.
ABSENT_HOST = "com.tolvane.absent"
COMPANY, SITE, MACHINE = "e2e-company", "e2e-site", "4d6f0c2e-1b7a-4e0f-9a55-2f3c8e1d7b90"
# What keeps a headless firefox-esr's first start quiet and off the network,
# and lets it load unsigned sideloaded add-ons (only builds that honour
# xpinstall.signatures.required, ESR and Developer Edition, do).
FIREFOX_QUIET_PREFS = {
    "xpinstall.signatures.required": False,
    "extensions.enabledScopes": 15,
    "extensions.update.enabled": False,
    "app.update.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "services.settings.server": "http://127.0.0.1:9/",
}

PRIMARY_CONFIG = "/etc/tolvane/tolvane-helper/tolvane-helper.conf"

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


def write_sample(dest, port, background, prefix="", manifest_changes=None):
    """The sample extension as an extension developer would copy it: the
    sample's directory with the client module beside its files, and the
    tests' report page (report.html, report.js, e2e-settings.json) with a
    background script that opens it (open-report.js; `background` is the
    manifest's entry for it). Returns the directory."""
    shutil.copytree(os.path.join(SOURCE, "extension", "sample"), dest)
    shutil.copy(os.path.join(SOURCE, "extension", "tolvane-helper.js"), dest)
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("report.html", "report.js", "open-report.js"):
        shutil.copy(os.path.join(here, name), dest)
    with open(os.path.join(dest, "e2e-settings.json"), "w") as f:
        json.dump({"port": port, "prefix": prefix, "absent": ABSENT_HOST}, f)
    path = os.path.join(dest, "manifest.json")
    with open(path) as f:
        manifest = json.load(f)
    manifest["background"] = background
    (manifest_changes or (lambda m: None))(manifest)
    with open(path, "w") as f:
        json.dump(manifest, f, indent=2)
    return dest


def documented_id_line():
    """The shell line of docs/protocol.md that computes a Chromium
    extension's ID from $KEY, the manifest's "key"."""
    with open(os.path.join(SOURCE, "docs", "protocol.md"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^ *(printf %s \"\$KEY\" \| .*)$", text, re.M)
    if m is None:
        raise SystemExit("FAIL docs/protocol.md has no line computing the ID from $KEY")
    return m.group(1)


def sample_key_and_id():
    """The sample's "key" and the ID docs/protocol.md's line computes from it."""
    with open(os.path.join(SOURCE, "extension", "sample", "manifest.json"), encoding="utf-8") as f:
        key = json.load(f)["key"]
    r = subprocess.run(["sh", "-c", documented_id_line()], env=dict(os.environ, KEY=key), capture_output=True,
                       text=True, timeout=60, check=True)
    return key, r.stdout.strip()


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60, **kw)


def parse_args():
    """The browser tests' command line: the programs, the version the
    helper must report, and --keep."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--admin", required=True)
    parser.add_argument("--app-version", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    return parser.parse_args()


def finish(c, tmp, keep, logs):
    """The end of a browser test: the last lines of each of the browsers'
    `logs` when a check failed, the temporary directory removed unless
    `keep`, the count. Returns the exit status."""
    if c.failed:
        for path in logs:
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    lines = f.readlines()
                print("--- last lines of %s ---" % path)
                sys.stdout.writelines(lines[-40:])
    if keep:
        print("kept " + tmp)
    else:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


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


def check_replies(c, got, app_version, pinned, not_found):
    """`not_found`: the browser's error text for a host nobody registered.
    Each report: the client's code and the browser's text for a failed
    call, the reply as delivered, its size, and the sample's rendering."""
    absent = got.get("absent") or {}
    c.check(absent.get("browserMessage") == not_found and absent.get("code") == "not-found"
            and absent.get("reply") is None, "an unregistered host: not-found, " + not_found, json.dumps(absent))
    for name, query in QUERIES:
        r = got.get(name)
        if not c.check(r is not None, name + ": the page reported", "no report within the time limit"):
            continue
        if name == "unknown":
            reply = r.get("reply") or {}
            c.check(r.get("code") == "unknown-query" and reply.get("response") is None
                    and reply.get("errors") == ["unknown query: 'noSuchQuery'"], name + ": unknown-query, the error text",
                    json.dumps(r))
            continue
        if not c.check(r.get("code") is None, name + ": no error", "%s %s" % (r.get("code"), r.get("browserMessage"))):
            continue
        reply = r.get("reply")
        c.check(r.get("bytes", MAX_REPLY) < MAX_REPLY, name + ": reply below 1 MiB", str(r.get("bytes")))
        if not c.check(isinstance(reply, dict) and list(reply) == ["version", "messageId", "query", "response",
                                                                    "errors"],
                       name + ": reply envelope", json.dumps(reply)):
            continue
        c.check(reply["version"] == "0.1.0" and isinstance(reply["messageId"], str) and reply["messageId"]
                and reply["query"] == query, name + ": envelope values", json.dumps(reply))
        response, errors = reply["response"], reply["errors"]
        rendered = r.get("rendered") or ""
        c.check(rendered.startswith(name) and all((v if isinstance(v, str) else "") in rendered
                                                  for v in (response or {}).values()),
                name + ": the sample shows the answer", rendered)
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


def prepare_helper(tmp, helper, admin):
    """A copy of the helper in tmp/bin with a configuration beside it and a
    private home for its log. Returns (helper's path, home, environment,
    output of config generate or None when it worked)."""
    bindir, home = os.path.join(tmp, "bin"), os.path.join(tmp, "home")
    for d in (bindir, home):
        os.makedirs(d)
    copy = os.path.join(bindir, "tolvane-helper")
    shutil.copy2(helper, copy)
    env = dict(os.environ, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    r = run([admin, "config", "generate", "--out", os.path.join(bindir, "tolvane-helper.conf"),
             "--company-id", COMPANY, "--site-id", SITE, "--machine-id", MACHINE], env=env)
    return copy, home, env, r


def broken_helper(tmp, kind, helper):
    """A copy of the helper in tmp/<kind>-bin that cannot answer: its
    configuration has a byte-order mark ("configuration-broken"), it has
    none ("configuration-missing"), or it is not executable
    ("not-executable"). Returns its path."""
    bindir = os.path.join(tmp, kind + "-bin")
    os.makedirs(bindir)
    copy = os.path.join(bindir, "tolvane-helper")
    shutil.copy2(helper, copy)
    conf = os.path.join(bindir, "tolvane-helper.conf")
    if kind != "configuration-missing":
        with open(conf, "wb") as f:
            f.write(b"\xef\xbb\xbf{}" if kind == "configuration-broken" else b"{}")
    if kind == "not-executable":
        os.chmod(copy, 0o644)
    return copy
