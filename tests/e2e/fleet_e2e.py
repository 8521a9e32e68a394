#!/usr/bin/env python3
"""The extension deployed as a fleet's administrator deploys it: the policy
files of extension/policies, with their example ID and address replaced by
this test's, make a headless Chromium and a headless firefox-esr install
the sample extension by force, with no --load-extension and no add-on in
the profile, and the installed sample gets its replies.

Chromium: each of the two policy forms (ExtensionSettings and
ExtensionInstallForcelist) in /etc/chromium/policies/managed, the sample
packed as a CRX (by Chromium itself, with a key made here) and served with
extension/policies/updates.xml from a loopback HTTP server. Firefox:
firefox-policies.json as the installation's distribution/policies.json,
installing the sample's .xpi from a file: URL. Both directories are the
machine's only inside a private mount namespace (unshare; needs root),
where a copy with the policy file is mounted over them: the machine's own
/etc and /usr are never written. Without root or unshare the test is
skipped (status 77).
"""
import functools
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
from e2e_common import (PRIMARY_CONFIG, REPORTS, SOURCE, Checks, Results, check_replies, finish, parse_args,
                        prepare_helper, run, serve, write_sample)
from firefox_e2e import FIREFOX, PREFS, write_xpi

SKIP = 77
TIME_LIMIT = 90
POLICIES = os.path.join(SOURCE, "extension", "policies")
SAMPLE_ID = "ehnebabaegbnimfplhmnfnomlbnkigbl"
GECKO_ID = "sample@tolvane.example"
EXAMPLE_BASE = "https://extensions.example.com/tolvane-sample"
FIREFOX_DISTRIBUTION = "/usr/share/firefox-esr/distribution"
# Chromium's extension updater, which fetches a force-installed extension,
# does not run with --disable-background-networking; instead no host name
# resolves, so that the browser reaches nothing but the test's loopback
# servers.
CHROMIUM_FLAGS = [f for f in chromium.FLAGS if f != "--disable-background-networking"] + [
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"]
# Runs a command with a private copy ($0) mounted over directory $1.
PRIVATE_DIR = 'mount --bind "$0" "$1" && shift && exec "$@"'


def policy_text(name, replacements):
    with open(os.path.join(POLICIES, name), encoding="utf-8") as f:
        text = f.read()
    for old, new in replacements.items():
        if old not in text:
            raise SystemExit("FAIL %s has no %s" % (name, old))
        text = text.replace(old, new)
    return text


def serve_files(directory):
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=directory)
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def private(copy, over):
    return ("unshare", "--mount", "--propagation", "private", "sh", "-c", PRIVATE_DIR, copy, over)


def chromium_case(c, args, tmp, policy_name, env, helper):
    base = os.path.join(tmp, "chromium-" + policy_name.split(".")[0])
    os.makedirs(base)
    results = Results()
    server = serve(results)
    key, ext_id = chromium.make_key(base)
    ext = write_sample(os.path.join(base, "sample"), server.server_address[1], {"service_worker": "open-report.js"},
                       manifest_changes=lambda m: m.update(key=key))
    r = subprocess.run([chromium.CHROMIUM, "--headless=new", "--no-sandbox", "--pack-extension=" + ext,
                        "--pack-extension-key=" + os.path.join(base, "key.pem")],
                       capture_output=True, text=True, timeout=120, env=env)
    served = os.path.join(base, "served")
    os.makedirs(served)
    c.check(os.path.isfile(ext + ".crx"), "chromium: the sample packed as a CRX", r.stdout[-500:] + r.stderr[-500:])
    shutil.copy(ext + ".crx", os.path.join(served, "sample-1.0.crx"))
    files = serve_files(served)
    address = "http://127.0.0.1:%d" % files.server_address[1]
    with open(os.path.join(served, "updates.xml"), "w") as f:
        f.write(policy_text("updates.xml", {SAMPLE_ID: ext_id, EXAMPLE_BASE: address}))
    etc = os.path.join(base, "etc")
    shutil.copytree("/etc/chromium", etc)
    os.makedirs(os.path.join(etc, "policies", "managed"), exist_ok=True)
    with open(os.path.join(etc, "policies", "managed", policy_name), "w") as f:
        f.write(policy_text(policy_name, {SAMPLE_ID: ext_id, EXAMPLE_BASE: address}))
    profile = os.path.join(base, "profile")
    hosts = os.path.join(profile, "NativeMessagingHosts")
    r = run([args.admin, "install", "--dir", hosts, "--origin", ext_id, "--helper", helper], env=env)
    c.check(r.returncode == 0, "chromium %s: tolvane-admin install --dir" % policy_name, r.stdout + r.stderr)
    log_path = os.path.join(base, "chromium.log")
    browser = None
    try:
        with open(log_path, "w") as log:
            browser = subprocess.Popen(
                [*private(etc, "/etc/chromium"), chromium.CHROMIUM, *CHROMIUM_FLAGS, "--user-data-dir=" + profile,
                 "about:blank"], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env,
                start_new_session=True)
        results.wait_for(["started"] + REPORTS, time.monotonic() + TIME_LIMIT)
    finally:
        if browser is not None:
            chromium.stop(browser)
        server.shutdown()
        files.shutdown()
    started = results.got.get("started")
    c.check(started is not None and started.get("id") == ext_id,
            "chromium %s: the policy installed the sample (%s)" % (policy_name, ext_id), json.dumps(started))
    if started is not None:
        check_replies(c, results.got, args.app_version, not os.path.exists(PRIMARY_CONFIG),
                      "Specified native messaging host not found.")
    return log_path


def firefox_case(c, args, tmp, env, helper):
    base = os.path.join(tmp, "firefox")
    os.makedirs(base)
    results = Results()
    server = serve(results)
    xpi = write_xpi(base, GECKO_ID, server.server_address[1])
    distribution = os.path.join(base, "distribution")
    shutil.copytree(FIREFOX_DISTRIBUTION, distribution)
    with open(os.path.join(distribution, "policies.json"), "w") as f:
        f.write(policy_text("firefox-policies.json", {EXAMPLE_BASE + "/sample-1.0.xpi": "file://" + xpi}))
    r = run([args.admin, "install", "--browser", "firefox", "--replace", "--extension-id", GECKO_ID, "--helper",
             helper], env=env)
    c.check(r.returncode == 0, "firefox: tolvane-admin install --extension-id", r.stdout + r.stderr)
    profile = os.path.join(base, "profile")
    os.makedirs(profile)
    with open(os.path.join(profile, "user.js"), "w") as f:
        for name, value in PREFS.items():
            f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
    log_path = os.path.join(base, "firefox.log")
    browser = None
    try:
        with open(log_path, "w") as log:
            browser = subprocess.Popen(
                [*private(distribution, FIREFOX_DISTRIBUTION), FIREFOX, "--headless", "--profile", profile,
                 "--no-remote", "about:blank"], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                env=env, start_new_session=True)
        results.wait_for(["started"] + REPORTS, time.monotonic() + TIME_LIMIT)
    finally:
        if browser is not None:
            chromium.stop(browser)
        server.shutdown()
    started = results.got.get("started")
    c.check(started is not None and started.get("id") == GECKO_ID,
            "firefox: the policy installed the sample (%s)" % GECKO_ID, json.dumps(started))
    if started is not None:
        check_replies(c, results.got, args.app_version, not os.path.exists(PRIMARY_CONFIG),
                      "No such native application com.tolvane.absent")
    return log_path


def main():
    args = parse_args()
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("skipped: the private mount namespace for the policy directories needs root and unshare")
        return SKIP
    cases = []
    if os.path.exists(chromium.CHROMIUM) and os.path.isdir("/etc/chromium"):
        cases += ["chrome-extension-settings.json", "chrome-install-forcelist.json"]
    if os.path.exists(FIREFOX) and os.path.isdir(FIREFOX_DISTRIBUTION):
        cases.append("firefox")
    if not cases:
        print("skipped: neither Chromium with /etc/chromium nor firefox-esr with %s" % FIREFOX_DISTRIBUTION)
        return SKIP
    tmp = tempfile.mkdtemp(prefix="tolvane-fleet-e2e-")
    c = Checks()
    logs = []
    try:
        helper, home, env, r = prepare_helper(tmp, args.helper, args.admin)
        c.check(r.returncode == 0, "tolvane-admin config generate", r.stdout + r.stderr)
        for case in cases:
            if case == "firefox":
                logs.append(firefox_case(c, args, tmp, env, helper))
            else:
                logs.append(chromium_case(c, args, tmp, case, env, helper))
    finally:
        status = finish(c, tmp, args.keep, logs)
    return status


if __name__ == "__main__":
    sys.exit(main())
