#!/usr/bin/env python3
"""The kit as an extension developer gets it: `npm pack` of extension/, the
tarball installed with `npm install` into a fresh project, a TypeScript
background script built twice, with `tsc` (the module copied beside its
output) and with esbuild (bundled), and both builds loaded at once in a
headless Chromium and in a headless firefox-esr. Each build asks the four
queries a few rounds through the client and a host nobody registered,
times every call from the extension's side, and posts what it got to a
loopback HTTP server run here. Prints each browser's round trips.

The compiler and the bundler are the ones tests/extension/package.json pins
(scripts/setup.sh installs them); without them, or without npm, the test is
skipped (status 77) and says why. Everything lives in a fresh temporary
directory; only the browsers' own process groups are ever killed.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

import browser as chromium
from e2e_common import (ABSENT_HOST, PRIMARY_CONFIG, SOURCE, Checks, Results, finish, parse_args, prepare_helper,
                        run, serve)
from firefox_e2e import FIREFOX, make_profile, start_firefox

SKIP = 77
TOOLS = os.path.join(SOURCE, "tests", "extension", "node_modules", ".bin")
ROUNDS = 5
TIME_LIMIT = 90  # seconds from a browser's start to its last report; Firefox's first start builds the profile
VARIANTS = ["tsc", "esbuild"]
QUERIES = ["version", "ipInfo", "assetInfo", "registrationInfo"]

# The extension's code, as a developer would write it. Chromium starts it as
# a module service worker, where top-level await is not allowed.
BACKGROUND = """import { createClient, HelperError, QUERIES } from "%(module)s";
import type { AnyReply } from "%(module)s";

const REPORT = "http://127.0.0.1:%(port)d/%(name)s";

async function main(): Promise<void> {
  const client = createClient();
  const times: Record<string, number[]> = {};
  const replies: Record<string, AnyReply> = {};
  const failures: string[] = [];
  for (let round = 0; round < %(rounds)d; round++) {
    for (const query of QUERIES) {
      const start = performance.now();
      try {
        const reply: AnyReply = await client.ask(query);
        (times[query] ??= []).push(performance.now() - start);
        replies[query] = reply;
        // Narrowed by the query: no cast.
        if (reply.query === "ipInfo" && reply.response.machineIps !== null) reply.response.machineIps.join();
      } catch (e) {
        failures.push(e instanceof HelperError ? `${query}: ${e.code} ${e.message}` : String(e));
      }
    }
  }
  let absent: string | null = null;
  try {
    await createClient({ host: "%(absent)s" }).version();
  } catch (e) {
    if (e instanceof HelperError && e.code === "not-found") absent = e.browserMessage;
  }
  const api = (globalThis as any).browser ?? (globalThis as any).chrome;
  await fetch(REPORT, { method: "POST", body: JSON.stringify({ id: api.runtime.id, times, replies, failures, absent }) });
}

void main();
"""

TSCONFIG = {
    "compilerOptions": {
        "strict": True, "target": "es2022", "module": "es2022", "moduleResolution": "bundler",
        "lib": ["es2022", "dom"], "types": [], "rootDir": "src", "outDir": "dist",
        # The copied module's place in the output is the package's: its types come from there.
        "rootDirs": ["src", "node_modules/tolvane-helper-client"],
    },
    "include": ["src"],
}


def manifest(key, gecko_id):
    return {
        "manifest_version": 3, "name": "tolvane kit e2e", "version": "1.0", "key": key,
        "permissions": ["nativeMessaging"], "host_permissions": ["http://127.0.0.1/*"],
        "background": {"service_worker": "background.js", "scripts": ["background.js"], "type": "module"},
        "browser_specific_settings": {"gecko": {"id": gecko_id}},
    }


def npm(args, cwd):
    return subprocess.run(["npm", *args, "--no-audit", "--no-fund", "--offline"], cwd=cwd, capture_output=True,
                          text=True, timeout=120)


def build(c, tmp, tarball, name, port, browser_name):
    """A fresh project with the package installed from `tarball`, built by
    `name` ("tsc" or "esbuild"). Returns the extension's directory."""
    project = os.path.join(tmp, browser_name, name)
    os.makedirs(os.path.join(project, "src"))
    with open(os.path.join(project, "package.json"), "w") as f:
        json.dump({"name": "kit-e2e-" + name, "version": "1.0.0", "private": True, "type": "module"}, f)
    r = npm(["install", tarball], project)
    c.check(r.returncode == 0 and os.path.isfile(os.path.join(project, "node_modules", "tolvane-helper-client",
                                                                "package.json")),
            "%s %s: npm install %s" % (browser_name, name, os.path.basename(tarball)), r.stdout + r.stderr)
    module = "./tolvane-helper.js" if name == "tsc" else "tolvane-helper-client"
    with open(os.path.join(project, "src", "background.ts"), "w") as f:
        f.write(BACKGROUND % {"module": module, "port": port, "name": browser_name + "-" + name, "rounds": ROUNDS,
                              "absent": ABSENT_HOST})
    with open(os.path.join(project, "tsconfig.json"), "w") as f:
        json.dump(TSCONFIG, f, indent=2)
    dist = os.path.join(project, "dist")
    if name == "tsc":
        steps = [[os.path.join(TOOLS, "tsc"), "-p", "."]]
    else:
        steps = [[os.path.join(TOOLS, "tsc"), "--noEmit", "-p", "."],
                 [os.path.join(TOOLS, "esbuild"), "src/background.ts", "--bundle", "--format=esm",
                  "--outfile=dist/background.js", "--log-level=warning"]]
    for step in steps:
        r = subprocess.run(step, cwd=project, capture_output=True, text=True, timeout=120)
        c.check(r.returncode == 0, "%s %s: %s" % (browser_name, name, " ".join(os.path.basename(a) for a in step[:2])),
                r.stdout + r.stderr)
    if name == "tsc":
        # tsc emits the extension's own code only: the module goes beside it.
        shutil.copy(os.path.join(project, "node_modules", "tolvane-helper-client", "tolvane-helper.js"), dist)
    return dist


def check_report(c, label, got, app_version, expected_id, not_found):
    if not c.check(got is not None, label + ": the extension reported", "no report within the time limit"):
        return None
    c.check(expected_id is None or got.get("id") == expected_id, label + ": its ID", json.dumps(got.get("id")))
    c.check(got.get("failures") == [], label + ": no call failed", json.dumps(got.get("failures")))
    replies = got.get("replies") or {}
    c.check(sorted(replies) == sorted(QUERIES), label + ": a reply to each query", json.dumps(sorted(replies)))
    version = replies.get("version") or {}
    c.check(version.get("response") == {"version": app_version, "protocolVersion": "0.1.0"},
            label + ": the version answer", json.dumps(version))
    if not os.path.exists(PRIMARY_CONFIG):
        c.check((replies.get("registrationInfo") or {}).get("response", {}).get("companyId") == "e2e-company",
                label + ": the registration from the configuration", json.dumps(replies.get("registrationInfo")))
    c.check(got.get("absent") == not_found, label + ": an unregistered host is not-found, " + not_found,
            json.dumps(got.get("absent")))
    return got.get("times") or {}


def print_times(browser_name, all_times):
    """The round trips of one browser, both builds together: the first call
    of each build apart (the browser's first start of a helper), then the
    rest."""
    for query in QUERIES:
        first = [t[query][0] for t in all_times if t.get(query)]
        rest = [x for t in all_times for x in (t.get(query) or [])[1:]]
        if rest:
            print("round trip %s %s: first %s ms; then median %.1f ms, min %.1f, max %.1f (%d calls)"
                  % (browser_name, query, "/".join("%.1f" % x for x in first), statistics.median(rest), min(rest),
                     max(rest), len(rest)))


def in_chromium(c, args, tmp, tarball, env, helper):
    results = Results()
    server = serve(results)
    dirs, ids = [], {}
    for name in VARIANTS:
        dist = build(c, tmp, tarball, name, server.server_address[1], "chromium")
        key, ids[name] = chromium.make_key(os.path.join(tmp, "chromium", name))
        with open(os.path.join(dist, "manifest.json"), "w") as f:
            json.dump(manifest(key, name + "@tolvane.example"), f)
        dirs.append(dist)
    profile = os.path.join(tmp, "chromium", "profile")
    hosts = os.path.join(profile, "NativeMessagingHosts")
    r = run([args.admin, "install", "--dir", hosts, *[a for n in VARIANTS for a in ("--origin", ids[n])],
             "--helper", helper], env=env)
    c.check(r.returncode == 0, "chromium: tolvane-admin install --dir", r.stdout + r.stderr)
    browser = None
    log_path = os.path.join(tmp, "chromium", "chromium.log")
    try:
        with open(log_path, "w") as log:
            browser = chromium.start(profile, ",".join(dirs), env, log)
        results.wait_for(["chromium-" + n for n in VARIANTS], time.monotonic() + TIME_LIMIT)
    finally:
        if browser is not None:
            chromium.stop(browser)
        server.shutdown()
    times = [check_report(c, "chromium " + n, results.got.get("chromium-" + n), args.app_version, ids[n],
                          "Specified native messaging host not found.") for n in VARIANTS]
    print_times("chromium", [t for t in times if t])
    return log_path


def in_firefox(c, args, tmp, tarball, env, helper):
    results = Results()
    server = serve(results)
    xpis = []
    for name in VARIANTS:
        dist = build(c, tmp, tarball, name, server.server_address[1], "firefox")
        key, _ = chromium.make_key(os.path.join(tmp, "firefox", name))
        addon_id = name + "@tolvane.example"
        with open(os.path.join(dist, "manifest.json"), "w") as f:
            json.dump(manifest(key, addon_id), f)
        xpi = os.path.join(tmp, "firefox", addon_id + ".xpi")
        with zipfile.ZipFile(xpi, "w") as z:
            for entry in sorted(os.listdir(dist)):
                z.write(os.path.join(dist, entry), entry)
        xpis.append((addon_id, xpi))
    r = run([args.admin, "install", "--browser", "firefox", "--replace",
             *[a for n in VARIANTS for a in ("--extension-id", n + "@tolvane.example")], "--helper", helper], env=env)
    c.check(r.returncode == 0, "firefox: tolvane-admin install --extension-id", r.stdout + r.stderr)
    profile = make_profile(os.path.join(tmp, "firefox"), xpis)
    browser = None
    log_path = os.path.join(tmp, "firefox", "firefox.log")
    try:
        with open(log_path, "w") as log:
            browser = start_firefox(profile, env, log)
        results.wait_for(["firefox-" + n for n in VARIANTS], time.monotonic() + TIME_LIMIT)
    finally:
        if browser is not None:
            chromium.stop(browser)
        server.shutdown()
    times = [check_report(c, "firefox " + n, results.got.get("firefox-" + n), args.app_version,
                          n + "@tolvane.example", "No such native application %s" % ABSENT_HOST) for n in VARIANTS]
    print_times("firefox", [t for t in times if t])
    return log_path


def main():
    args = parse_args()
    missing = [p for p in (os.path.join(TOOLS, "tsc"), os.path.join(TOOLS, "esbuild")) if not os.path.exists(p)]
    if missing:
        print("skipped: no %s (scripts/setup.sh installs them)" % ", ".join(missing))
        return SKIP
    if shutil.which("npm") is None:
        print("skipped: no npm on the PATH")
        return SKIP
    browsers = [b for b, p in (("chromium", chromium.CHROMIUM), ("firefox", FIREFOX)) if os.path.exists(p)]
    if not browsers:
        print("skipped: neither %s nor %s is installed" % (chromium.CHROMIUM, FIREFOX))
        return SKIP

    tmp = tempfile.mkdtemp(prefix="tolvane-kit-e2e-")
    c = Checks()
    logs = []
    try:
        r = subprocess.run(["npm", "pack", "--pack-destination", tmp, "--silent"], cwd=os.path.join(SOURCE, "extension"),
                           capture_output=True, text=True, timeout=120)
        with open(os.path.join(SOURCE, "extension", "package.json")) as f:
            version = json.load(f)["version"]
        tarball = os.path.join(tmp, "tolvane-helper-client-%s.tgz" % version)
        if not c.check(r.returncode == 0 and os.path.isfile(tarball), "npm pack: " + os.path.basename(tarball),
                       r.stdout + r.stderr):
            return 1
        helper, home, env, r = prepare_helper(tmp, args.helper, args.admin)
        c.check(r.returncode == 0, "tolvane-admin config generate", r.stdout + r.stderr)
        # "ipInfo" runs its companion, as installed beside the helper.
        companion = os.path.join(os.path.dirname(args.helper), "tolvane-helper-fetch")
        if os.path.exists(companion):
            shutil.copy2(companion, os.path.dirname(helper))
        for name in browsers:
            os.makedirs(os.path.join(tmp, name))
            logs.append((in_chromium if name == "chromium" else in_firefox)(c, args, tmp, tarball, env, helper))
    finally:
        status = finish(c, tmp, args.keep, logs)
    return status


if __name__ == "__main__":
    sys.exit(main())
