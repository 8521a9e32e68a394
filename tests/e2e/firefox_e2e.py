#!/usr/bin/env python3
"""End to end with a real Firefox: a headless firefox-esr in a fresh profile
loads the sample extension (extension/sample, with the client module and
the tests' report page beside it) twice, as two unsigned add-ons sideloaded
as .xpi files under two IDs. The first, named in the manifest's
allowed_extensions, shows the answers with the sample's code, also asks a
query the helper does not know and a host nobody registered, and posts
each result, as the browser delivered it, to a loopback HTTP server run
here; the second, not named there, must be refused. The manifest is written by
`tolvane-admin install --extension-id` into a private home's
.mozilla/native-messaging-hosts, the per-user place Firefox reads, so this
also proves the installer.

Everything lives in a fresh temporary directory: the profile, the add-ons,
a copy of the helper with a configuration written by `tolvane-admin config
generate`, and the private home. Only the browser's own process group is
ever killed.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import browser as browsers
from e2e_common import (ABSENT_HOST, FIREFOX_QUIET_PREFS, HOST, PRIMARY_CONFIG, REPORTS, Checks, Results, broken_helper, check_replies,
                        finish, parse_args, prepare_helper, run, serve, write_sample)

FIREFOX = "/usr/bin/firefox-esr"
TIME_LIMIT = 90  # seconds from the browser's start to the last report; a first start builds the profile
ALLOWED_ID = "e2e@tolvane.example"
STRANGER_ID = "stranger@tolvane.example"
# Firefox's texts, as an add-on sees them in the rejected promise's message.
NOT_FOUND = "No such native application %s" % ABSENT_HOST
REFUSED = "No such native application %s" % HOST
# The client module's code for Firefox's texts that mean the helper gave no
# reply (docs/protocol.md): one, whichever text Firefox chose.
BROKEN = "helper-broken"

# The quiet start, with the sideloaded add-ons enabled and the browser
# console's messages (native messaging's reasons among them) on standard
# output.
PREFS = dict(FIREFOX_QUIET_PREFS, **{
    "extensions.autoDisableScopes": 0,
    "devtools.console.stdout.chrome": True,
})

def write_xpi(tmp, addon_id, port, prefix=""):
    """The sample as an unsigned add-on of ID `addon_id` whose reports are
    named `prefix` + name, packed as <tmp>/<id>.xpi."""
    def gecko_id(manifest):
        manifest["browser_specific_settings"]["gecko"]["id"] = addon_id
    src = write_sample(os.path.join(tmp, addon_id), port, {"scripts": ["open-report.js"]}, prefix=prefix,
                       manifest_changes=gecko_id)
    path = os.path.join(tmp, addon_id + ".xpi")
    with zipfile.ZipFile(path, "w") as z:
        for name in sorted(os.listdir(src)):
            z.write(os.path.join(src, name), name)
    return path


def make_profile(tmp, xpis):
    profile = os.path.join(tmp, "profile")
    extensions = os.path.join(profile, "extensions")
    os.makedirs(extensions)
    for addon_id, xpi in xpis:
        shutil.copy(xpi, os.path.join(extensions, addon_id + ".xpi"))
    with open(os.path.join(profile, "user.js"), "w") as f:
        for name, value in PREFS.items():
            f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
    return profile


def start_firefox(profile, env, log):
    return subprocess.Popen([FIREFOX, "--headless", "--profile", profile, "--no-remote", "about:blank"],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env,
                            start_new_session=True)


def quoted_firefox_texts(report):
    """The texts diagnose says Firefox shows (one of them, by timing), as one
    pattern: <N> stands for a number."""
    m = re.search(r'Firefox says ("[^;]*")\)', report)
    if m is None:
        return None
    texts = re.findall(r'"(.*?)"', m.group(1))
    return "|".join(re.escape(t).replace(re.escape("<N>"), r"\d+") for t in texts)


def helper_cannot_start(c, args, tmp, env):
    """A second Firefox whose add-ons reach helpers that cannot start: one
    with a configuration that does not parse, one without any. The manifest
    names a wrapper that starts the helper meant for the calling add-on (its
    ID is the second argument). Each add-on must get the text diagnose
    quotes for Firefox on the configuration's line."""
    base = os.path.join(tmp, "cannot-start")
    os.makedirs(base)
    kinds = ["configuration-broken"]
    if os.path.exists(PRIMARY_CONFIG):
        print("skipped configuration-missing: %s exists here" % PRIMARY_CONFIG)
    else:
        kinds.append("configuration-missing")
    helpers = {kind: broken_helper(base, kind, args.helper) for kind in kinds}
    ids = {kind: kind + "@tolvane.example" for kind in kinds}
    wrapper = os.path.join(base, "wrapper")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\ncase \"$2\" in\n")
        for kind in kinds:
            f.write("  %s) exec %s \"$@\" ;;\n" % (ids[kind], helpers[kind]))
        f.write("esac\nexit 1\n")
    os.chmod(wrapper, 0o755)
    extension_args = [a for kind in kinds for a in ("--extension-id", ids[kind])]
    r = run([args.admin, "install", "--browser", "firefox", "--replace", *extension_args, "--helper", wrapper], env=env)
    c.check(r.returncode == 0, "cannot start: tolvane-admin install", r.stdout + r.stderr)
    results = Results()
    server = serve(results)
    xpis = [(ids[kind], write_xpi(base, ids[kind], server.server_address[1], prefix=kind + "-")) for kind in kinds]
    profile = make_profile(base, xpis)
    browser = None
    try:
        with open(os.path.join(base, "firefox.log"), "w") as log:
            browser = start_firefox(profile, env, log)
        results.wait_for([kind + "-version" for kind in kinds], time.monotonic() + TIME_LIMIT)
    finally:
        if browser is not None:
            browsers.stop(browser)
        server.shutdown()
    for kind in kinds:
        got = (results.got.get(kind + "-version") or {}).get("browserMessage")
        code = (results.got.get(kind + "-version") or {}).get("code")
        r = run([args.admin, "diagnose", "--per-user", "--browser", "firefox", "--helper", helpers[kind]], env=env)
        pattern = quoted_firefox_texts(r.stdout)
        c.check(r.returncode == 1 and pattern is not None and got is not None and re.fullmatch(pattern, got)
                and code == BROKEN, "%s: the add-on gets a text diagnose quotes for Firefox (%s, %s)"
                % (kind, got, code), r.stdout + r.stderr)


def byte_order_mark(c, args, tmp, env, helper):
    """A third Firefox, whose manifest starts with a UTF-8 byte-order mark:
    Firefox skips it and the add-on gets its reply, and diagnose says so
    with a warning, not a failure."""
    base = os.path.join(tmp, "byte-order-mark")
    os.makedirs(base)
    r = run([args.admin, "install", "--browser", "firefox", "--replace", "--extension-id", ALLOWED_ID, "--helper",
             helper], env=env)
    c.check(r.returncode == 0, "byte-order mark: tolvane-admin install", r.stdout + r.stderr)
    manifest = os.path.join(env["HOME"], ".mozilla", "native-messaging-hosts", HOST + ".json")
    with open(manifest, "rb") as f:
        text = f.read()
    with open(manifest, "wb") as f:
        f.write(b"\xef\xbb\xbf" + text)
    results = Results()
    server = serve(results)
    xpi = write_xpi(base, ALLOWED_ID, server.server_address[1], prefix="bom-")
    profile = make_profile(base, [(ALLOWED_ID, xpi)])
    browser = None
    try:
        with open(os.path.join(base, "firefox.log"), "w") as log:
            browser = start_firefox(profile, env, log)
        results.wait_for(["bom-version"], time.monotonic() + TIME_LIMIT)
    finally:
        if browser is not None:
            browsers.stop(browser)
        server.shutdown()
    got = results.got.get("bom-version") or {}
    c.check(got.get("code") is None and (got.get("reply") or {}).get("query") == "version",
            "byte-order mark: Firefox skips it and answers", json.dumps(got))
    r = run([args.admin, "diagnose", "--per-user", "--browser", "firefox", "--helper", helper], env=env)
    c.check(r.returncode == 0 and "warn firefox: manifest %s starts with a UTF-8 byte-order mark (this browser skips it)"
            % manifest in r.stdout, "byte-order mark: diagnose warns", r.stdout + r.stderr)


def main():
    args = parse_args()
    if not os.path.exists(FIREFOX):
        print("skipped: %s is not installed" % FIREFOX)
        return 0

    tmp = tempfile.mkdtemp(prefix="tolvane-e2e-firefox-")
    c = Checks()
    browser = None
    log_path = os.path.join(tmp, "firefox.log")
    try:
        results = Results()
        server = serve(results)
        port = server.server_address[1]
        allowed = write_xpi(tmp, ALLOWED_ID, port)
        stranger = write_xpi(tmp, STRANGER_ID, port, prefix="stranger-")

        helper, home, env, r = prepare_helper(tmp, args.helper, args.admin)
        c.check(r.returncode == 0, "tolvane-admin config generate", r.stdout + r.stderr)
        # The manifest names a wrapper that notes the arguments Firefox
        # passes, then becomes the helper.
        wrapper, arguments = os.path.join(tmp, "bin", "wrapper"), os.path.join(tmp, "arguments")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > %s.$$\nexec %s "$@"\n' % (arguments, helper))
        os.chmod(wrapper, 0o755)
        r = run([args.admin, "install", "--browser", "firefox", "--extension-id", ALLOWED_ID, "--helper", wrapper],
                env=env)
        manifest = os.path.join(home, ".mozilla", "native-messaging-hosts", HOST + ".json")
        c.check(r.returncode == 0 and os.path.exists(manifest), "tolvane-admin install --extension-id",
                r.stdout + r.stderr)
        # Run as root, diagnose looks at per-user registrations only when asked.
        r = run([args.admin, "diagnose", "--per-user", "--browser", "firefox", "--extension-id", ALLOWED_ID,
                 "--helper", helper], env=env)
        for name in os.listdir(tmp):  # diagnose's own run of the wrapper
            if name.startswith("arguments."):
                os.remove(os.path.join(tmp, name))
        c.check(r.returncode == 0, "tolvane-admin diagnose --browser firefox", r.stdout + r.stderr)

        profile = make_profile(tmp, [(ALLOWED_ID, allowed), (STRANGER_ID, stranger)])
        with open(log_path, "w") as log:
            browser = start_firefox(profile, env, log)
        started = time.monotonic()
        names = ["started", "stranger-started", "stranger-version"] + REPORTS
        complete = results.wait_for(names, started + TIME_LIMIT)
        print("replies %s after %.1f s" % ("complete" if complete else "incomplete", time.monotonic() - started))
        c.check("started" in results.got, "the allowed add-on's background script started", "no report from it")
        c.check("stranger-started" in results.got, "the other add-on's background script started",
                "no report from it")
        check_replies(c, results.got, args.app_version, not os.path.exists(PRIMARY_CONFIG), NOT_FOUND)
        seen = set()
        for name in os.listdir(tmp):
            if name.startswith("arguments."):
                with open(os.path.join(tmp, name)) as f:
                    seen.add(tuple(f.read().splitlines()))
        c.check(seen == {(manifest, ALLOWED_ID)}, "Firefox passes the manifest's path, then the add-on's ID",
                repr(seen))
        refused = results.got.get("stranger-version") or {}
        c.check(refused.get("browserMessage") == REFUSED and refused.get("code") == "not-found"
                and refused.get("reply") is None, "an add-on not in allowed_extensions is refused: not-found, " + REFUSED,
                json.dumps(refused))
        r = run([args.admin, "diagnose", "--per-user", "--browser", "firefox", "--extension-id", STRANGER_ID,
                 "--helper", helper], env=env)
        c.check(r.returncode == 1 and ('does not allow %s (the browser says "%s")' % (STRANGER_ID, REFUSED)) in r.stdout,
                "diagnose quotes what the other add-on gets", r.stdout + r.stderr)
        server.shutdown()
        browsers.stop(browser)
        browser = None

        helper_cannot_start(c, args, tmp, env)
        byte_order_mark(c, args, tmp, env, helper)
    finally:
        if browser is not None:
            browsers.stop(browser)
        status = finish(c, tmp, args.keep, [log_path])
    return status


if __name__ == "__main__":
    sys.exit(main())
