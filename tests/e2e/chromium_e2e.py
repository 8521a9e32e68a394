#!/usr/bin/env python3
"""End to end with a real browser: a headless Chromium loads the sample
extension (extension/sample, with the client module beside it) and opens
the tests' report page in it, which shows the answers with the sample's
code, also asks a query the helper does not know and a host nobody
registered, and posts each result, as the browser delivered it, to a
loopback HTTP server run here. The helper is registered
for the browser's profile with `tolvane-admin install --dir`, so this also
proves the installer.

Everything lives in a fresh temporary directory: the profile, the extension
(with the sample's own "key", whose ID docs/protocol.md's line computes), a copy of the helper with a configuration written by
`tolvane-admin config generate`, and a home directory for the helper's log.
Only the browser's own process group is ever killed.
"""
import json
import os
import shutil
import sys
import tempfile
import time

import browser as chromium
from e2e_common import (HOST, PRIMARY_CONFIG, REPORTS, TIME_LIMIT, Checks, Results, broken_helper,
                        check_replies, finish, parse_args, prepare_helper, run, sample_key_and_id, serve, write_sample)

NOT_FOUND = "Specified native messaging host not found."
FORBIDDEN = "Access to the specified native messaging host is forbidden."
DISABLED = "Access to the native messaging host was disabled by the system administrator."
EXITED = "Native host has exited."
COMMUNICATING = "Error when communicating with the native messaging host."
# Runs a command with a private view of /etc/chromium, the directory whose
# policies/managed/*.json the browser obeys: the policy of a case reaches
# only its own browser and diagnose, never the machine.
PRIVATE_ETC = 'mount --bind "$0" /etc/chromium && exec "$@"'
# The client module's code for each text (docs/protocol.md): the helper
# that cannot answer is one code, whichever text the browser chose.
codes = {NOT_FOUND: "not-found", FORBIDDEN: "forbidden", DISABLED: "disabled", EXITED: "helper-broken",
         COMMUNICATING: "helper-broken"}

def write_extension(tmp, key, port):
    """The sample, with the manifest's "key" that fixes its ID."""
    return write_sample(os.path.join(tmp, "extension"), port, {"service_worker": "open-report.js"},
                        manifest_changes=lambda m: m.update(key=key))


def fault_case(c, args, tmp, name, key, origin, env, helper, manifest_origin, policy, expected_error, diagnose_says,
               manifest_text=None):
    """Starts a second browser where one thing is wrong, checks the error the
    extension gets and that `diagnose` names the cause. `manifest_text`,
    when given, is the manifest's whole text ("" for none)."""
    base = os.path.join(tmp, name)
    profile, etc = os.path.join(base, "profile"), os.path.join(base, "etc")
    hosts = os.path.join(profile, "NativeMessagingHosts")
    os.makedirs(hosts)
    manifest = {"name": HOST, "description": "Tolvane helper", "path": helper, "type": "stdio",
                "allowed_origins": [manifest_origin]}
    if manifest_text != "":
        with open(os.path.join(hosts, HOST + ".json"), "w") as f:
            f.write(json.dumps(manifest) if manifest_text is None else manifest_text)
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
    # Where the browser's text depends on timing, any of them.
    expected = expected_error if isinstance(expected_error, tuple) else (expected_error,)
    c.check(got.get("browserMessage") in expected and got.get("code") == codes.get(got.get("browserMessage")),
            name + ": the extension gets " + " or ".join("%s (%s)" % (t, codes[t]) for t in expected), json.dumps(got))
    expected_error = got.get("browserMessage") or expected[0]
    r = run([*wrapper, args.admin, "diagnose", "--dir", hosts, "--helper", helper, "--browser", "chromium",
             "--origin", origin], env=env)
    c.check(r.returncode == 1 and diagnose_says in r.stdout and expected_error in r.stdout,
            name + ": tolvane-admin diagnose names it", r.stdout + r.stderr)


def main():
    args = parse_args()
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
        # The sample's own key, and its ID as docs/protocol.md computes it.
        key, ext_id = sample_key_and_id()
        origin = "chrome-extension://%s/" % ext_id
        ext = write_extension(tmp, key, server.server_address[1])

        profile = os.path.join(tmp, "profile")
        os.makedirs(profile)
        helper, home, env, r = prepare_helper(tmp, args.helper, args.admin)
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
        complete = results.wait_for(["started"] + REPORTS, started + TIME_LIMIT)
        print("replies %s after %.1f s" % ("complete" if complete else "incomplete", time.monotonic() - started))
        c.check("started" in results.got, "the report page started", "no report from it")
        c.check((results.got.get("started") or {}).get("id") == ext_id,
                "Chromium gives the sample the ID computed from its key, " + ext_id, json.dumps(results.got.get("started")))
        check_replies(c, results.got, args.app_version, not os.path.exists(PRIMARY_CONFIG), NOT_FOUND)
        server.shutdown()
        chromium.stop(browser)
        browser = None

        other = "chrome-extension://%s/" % ("p" * 32)
        fault_case(c, args, tmp, "origin-mismatch", key, origin, env, helper, other, None, FORBIDDEN,
                   "does not allow " + origin)
        fault_case(c, args, tmp, "blocklist", key, origin, env, helper, origin, {"NativeMessagingBlocklist": ["*"]},
                   DISABLED, "NativeMessagingBlocklist [*]")
        fault_case(c, args, tmp, "no-manifest", key, origin, env, helper, origin, None, NOT_FOUND,
                   "FAIL manifest: none in", manifest_text="")
        fault_case(c, args, tmp, "manifest-broken", key, origin, env, helper, origin, None, NOT_FOUND,
                   "FAIL manifest: manifest does not parse", manifest_text="{")
        # The helper cannot start: diagnose quotes what the browser shows.
        # A helper that ends before reading the request gets either text,
        # as the browser first meets the end of its output or the failed
        # write of the request.
        fault_case(c, args, tmp, "configuration-broken", key, origin, env,
                   broken_helper(tmp, "configuration-broken", args.helper), origin, None, (EXITED, COMMUNICATING),
                   "FAIL configuration: does not parse")
        if os.path.exists(PRIMARY_CONFIG):
            print("skipped configuration-missing: %s exists here" % PRIMARY_CONFIG)
        else:
            fault_case(c, args, tmp, "configuration-missing", key, origin, env,
                       broken_helper(tmp, "configuration-missing", args.helper), origin, None, COMMUNICATING,
                       "nor beside the helper")
        fault_case(c, args, tmp, "not-executable", key, origin, env,
                   broken_helper(tmp, "not-executable", args.helper), origin, None, (EXITED, COMMUNICATING),
                   "FAIL manifest: runs: cannot start the helper")
    finally:
        if browser is not None:
            chromium.stop(browser)
        status = finish(c, tmp, args.keep, [log_path])
    return status


if __name__ == "__main__":
    sys.exit(main())
