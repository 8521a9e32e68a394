#!/usr/bin/env python3
"""Profiles as real browsers write them, for diagnose's reading of the
extensions installed in each profile.

A headless Chromium loads two unpacked test extensions, one asking for
native messaging, into its Default profile, and the native-messaging one
with a third that turns it off (chrome.management) into a second profile;
a headless firefox-esr, in a fresh home where it keeps its profiles in the
XDG configuration directory, gets the native-messaging add-on sideloaded
into one profile where it stays enabled and into a second one (kept outside
the profile root, listed by absolute path) where Firefox disables
sideloaded add-ons. Every wait is for something the browser writes.

--write-fixtures DIR keeps what they wrote, trimmed, as a home tree in DIR
(the unit tests of internal/browsers read it): the temporary home's path
is written as @HOME@. --admin (with --helper) registers the helper for the Chromium
extension in the live home instead, runs `tolvane-admin diagnose --json`
there and checks what it lists. Without a browser its part is
skipped (exit 77 when neither is installed).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import browser as chromium  # noqa: E402
from e2e_common import FIREFOX_QUIET_PREFS  # noqa: E402

FIREFOX = "/usr/bin/firefox-esr"
TIME_LIMIT = 90  # seconds for a browser to write what is waited for; a first start builds the profile
NM_NAME = "Profiles fixture (native messaging)"
NM_VERSION = "2.5.1"
ADDON_ID = "fixture@tolvane.example"
# A second add-on that asks for nothing special: listed nowhere.
PLAIN_ADDON_ID = "plain@tolvane.example"

FIREFOX_PREFS = FIREFOX_QUIET_PREFS


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def wait_for(what, check, deadline):
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.2)
    print("timed out waiting for " + what)
    return False


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None  # not there yet, or caught while written


def make_extensions(home):
    """The unpacked extensions, kept inside the home so that the tree is
    whole: one asking for native messaging, one that does not, and one that
    turns the first off."""
    base = os.path.join(home, "extensions")
    write(os.path.join(base, "nm", "manifest.json"), json.dumps({
        "manifest_version": 3, "name": NM_NAME, "version": NM_VERSION,
        "permissions": ["nativeMessaging", "storage"], "background": {"service_worker": "worker.js"}}, indent=2))
    write(os.path.join(base, "nm", "worker.js"), "chrome.runtime.onInstalled.addListener(() => {});\n")
    write(os.path.join(base, "plain", "manifest.json"), json.dumps({
        "manifest_version": 3, "name": "Profiles fixture (plain)", "version": "0.3", "permissions": ["storage"]},
        indent=2))
    write(os.path.join(base, "disabler", "manifest.json"), json.dumps({
        "manifest_version": 3, "name": "Profiles fixture (disabler)", "version": "1.0",
        "permissions": ["management"], "background": {"service_worker": "worker.js"}}, indent=2))
    write(os.path.join(base, "disabler", "worker.js"),
          "chrome.management.getAll(all => { for (const e of all) if (e.name === %s) "
          "chrome.management.setEnabled(e.id, false); });\n" % json.dumps(NM_NAME))
    return {name: os.path.join(base, name) for name in ("nm", "plain", "disabler")}


def run_chromium(user_data, profile, extensions, deadline, done):
    """One start of Chromium in `profile`, until done(settings) holds for
    that profile's extensions.settings."""
    env = dict(os.environ, HOME=os.path.dirname(os.path.dirname(user_data)))
    env.pop("CHROME_CONFIG_HOME", None)
    env.pop("XDG_CONFIG_HOME", None)
    with open(os.path.join(user_data, "..", "chromium-%s.log" % profile.replace(" ", "-")), "w") as log:
        p = subprocess.Popen(
            [chromium.CHROMIUM, *chromium.FLAGS, "--user-data-dir=" + user_data, "--profile-directory=" + profile,
             "--load-extension=" + ",".join(extensions), "about:blank"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env, start_new_session=True)
    try:
        prefs = os.path.join(user_data, profile, "Preferences")
        ok = wait_for("%s's Preferences" % profile, lambda: done(
            ((read_json(prefs) or {}).get("extensions") or {}).get("settings") or {}), deadline)
    finally:
        chromium.stop(p)
    # Local State is written as the browser ends: wait for it to list the profile.
    return ok and wait_for("Local State", lambda: profile in (
        ((read_json(os.path.join(user_data, "Local State")) or {}).get("profile") or {}).get("info_cache") or {}),
        time.monotonic() + 30)


def with_path(settings, path):
    return [s for s in settings.values() if s.get("path") == path]


def make_chromium(home):
    if not os.path.exists(chromium.CHROMIUM):
        print("skipped Chromium: %s is not installed" % chromium.CHROMIUM)
        return False
    ext = make_extensions(home)
    user_data = os.path.join(home, ".config", "chromium")
    os.makedirs(user_data)
    deadline = time.monotonic() + TIME_LIMIT
    ok = run_chromium(user_data, "Default", [ext["nm"], ext["plain"]], deadline,
                      lambda s: with_path(s, ext["nm"]) and with_path(s, ext["plain"]))
    deadline = time.monotonic() + TIME_LIMIT
    return ok and run_chromium(user_data, "Profile 1", [ext["nm"], ext["disabler"]], deadline,
                               lambda s: any(e.get("disable_reasons") for e in with_path(s, ext["nm"])))


def write_xpi(path, addon_id, name, permissions):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    manifest = {"manifest_version": 2, "name": name, "version": NM_VERSION, "permissions": permissions,
                "browser_specific_settings": {"gecko": {"id": addon_id}}}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("manifest.json", json.dumps(manifest))


def firefox_env(home):
    env = dict(os.environ, HOME=home)
    for name in ("XDG_CONFIG_HOME", "MOZ_LEGACY_HOME", "MOZ_APP_DATA"):
        env.pop(name, None)
    return env


def make_firefox(home):
    if not os.path.exists(FIREFOX):
        print("skipped Firefox: %s is not installed" % FIREFOX)
        return False
    env = firefox_env(home)
    elsewhere = os.path.join(home, "elsewhere", "fixture-disabled")
    for profile in ("enabled", "disabled " + elsewhere):
        subprocess.run([FIREFOX, "--headless", "-CreateProfile", profile], env=env, check=True, timeout=120,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    root = os.path.join(home, ".config", "mozilla", "firefox")
    if not os.path.exists(os.path.join(root, "profiles.ini")):
        print("firefox-esr did not keep its profiles in %s" % root)
        return False
    dirs = {"enabled": next(os.path.join(root, d) for d in os.listdir(root) if d.endswith(".enabled")),
            "disabled": elsewhere}
    ok = True
    for name, profile in dirs.items():
        # Sideloaded add-ons are disabled in the scopes named here: none,
        # or the profile's own.
        prefs = dict(FIREFOX_PREFS, **{"extensions.autoDisableScopes": 0 if name == "enabled" else 1})
        write(os.path.join(profile, "user.js"),
              "".join("user_pref(%s, %s);\n" % (json.dumps(k), json.dumps(v)) for k, v in prefs.items()))
        write_xpi(os.path.join(profile, "extensions", ADDON_ID + ".xpi"), ADDON_ID, NM_NAME,
                  ["nativeMessaging", "storage"])
        write_xpi(os.path.join(profile, "extensions", PLAIN_ADDON_ID + ".xpi"), PLAIN_ADDON_ID,
                  "Profiles fixture (plain)", ["storage"])
        with open(os.path.join(home, "firefox-%s.log" % name), "w") as log:
            p = subprocess.Popen([FIREFOX, "--headless", "-P", name, "--no-remote", "about:blank"],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env,
                                 start_new_session=True)
        try:
            # Listed first as found, then as started (or kept off).
            def settled():
                addons = (read_json(os.path.join(profile, "extensions.json")) or {}).get("addons") or []
                ours = [a for a in addons if a.get("id") in (ADDON_ID, PLAIN_ADDON_ID)]
                return len(ours) == 2 and all(
                    a.get("active") if name == "enabled" else a.get("userDisabled") for a in ours)
            ok = wait_for("%s's extensions.json" % name, settled, time.monotonic() + TIME_LIMIT) and ok
        finally:
            chromium.stop(p)
    return ok


def trimmed_chromium(src, dst, home):
    """Local State's list of profiles and each profile's extensions.settings,
    as written; the rest of what Chromium keeps there is left out."""
    state = read_json(os.path.join(src, "Local State"))
    out = {"profile": {k: state["profile"][k] for k in ("info_cache", "last_active_profiles", "profiles_order")
                       if k in state["profile"]}}
    write(os.path.join(dst, "Local State"), relative_json(out, home))
    for profile in state["profile"]["info_cache"]:
        for name in ("Preferences", "Secure Preferences"):
            prefs = read_json(os.path.join(src, profile, name))
            if prefs is None:
                continue
            kept = {k: v for k, v in prefs.items() if k in ("extensions", "protection")}
            write(os.path.join(dst, profile, name), relative_json(kept, home))


def trimmed_firefox(src_root, dst_root, home):
    """profiles.ini as written, and each profile's extensions.json."""
    with open(os.path.join(src_root, "profiles.ini")) as f:
        ini = f.read()
    write(os.path.join(dst_root, "profiles.ini"), ini.replace(home, "@HOME@"))
    section = {}
    for line in ini.splitlines():
        if line.startswith("[Profile"):
            section = {}
        elif "=" in line:
            k, v = line.split("=", 1)
            section[k] = v
            if k == "Path":
                path = os.path.join(src_root, v) if section.get("IsRelative") == "1" else v
                dst = os.path.join(dst_root, v) if section.get("IsRelative") == "1" else v.replace(home, dst_root + "/../../..")
                write(os.path.join(os.path.normpath(dst), "extensions.json"),
                      relative_json(read_json(os.path.join(path, "extensions.json")), home))


def relative_json(value, home):
    return json.dumps(value, indent=1, ensure_ascii=False).replace(home, "@HOME@") + "\n"


def write_fixtures(home, out):
    if os.path.exists(out):
        shutil.rmtree(out)
    if os.path.exists(os.path.join(home, ".config", "chromium")):
        trimmed_chromium(os.path.join(home, ".config", "chromium"), os.path.join(out, ".config", "chromium"), home)
        for name in ("nm", "plain", "disabler"):
            shutil.copytree(os.path.join(home, "extensions", name), os.path.join(out, "extensions", name))
    root = os.path.join(home, ".config", "mozilla", "firefox")
    if os.path.exists(root):
        trimmed_firefox(root, os.path.join(out, ".config", "mozilla", "firefox"), home)
    print("wrote " + out)


def check_live(home, admin, helper, made_chromium, made_firefox):
    """diagnose, run in the live home, lists each profile's native-messaging
    extension with what the browser wrote, judged by the registration: the
    Chromium one is registered for this account, the Firefox one nowhere."""
    env = firefox_env(home)
    env.pop("CHROME_CONFIG_HOME", None)
    expected = []
    if made_chromium:
        settings = (read_json(os.path.join(home, ".config", "chromium", "Default", "Preferences"))
                    or {})["extensions"]["settings"]
        nm_id = next(i for i, s in settings.items() if s.get("path") == os.path.join(home, "extensions", "nm"))
        r = subprocess.run([admin, "install", "--browser", "chromium", "--origin", "chrome-extension://%s/" % nm_id,
                            "--helper", helper], env=env, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            print("tolvane-admin install failed:\n" + r.stdout + r.stderr)
            return False
        expected += [("chromium", "Default", True, "ok"), ("chromium", "Profile 1", False, "info")]
    if made_firefox:
        expected += [("firefox", "enabled", True, "warn"), ("firefox", "disabled", False, "warn")]
    r = subprocess.run([admin, "diagnose", "--json", "--per-user", "--browser", "chromium", "--browser", "firefox",
                        "--helper", helper], env=env, capture_output=True, text=True, timeout=120)
    try:
        checks = json.loads(r.stdout)["checks"]
    except (ValueError, KeyError):
        print("diagnose wrote no report:\n" + r.stdout + r.stderr)
        return False
    ext = [c for c in checks if ".extensions." in c["id"] and NM_NAME in c["detail"]]
    failed = 0
    for subject, profile, enabled, result in expected:
        got = [c for c in ext if c["name"] == subject and ("profile " + profile + ":") in c["detail"]]
        ok = len(got) == 1 and "%s %s" % (NM_NAME, NM_VERSION) in got[0]["detail"] and (
            ", enabled" in got[0]["detail"]) == enabled and got[0]["result"] == result
        print("%s %s, profile %s: %s" % ("ok  " if ok else "FAIL", subject, profile,
                                        json.dumps(got[0]) if got else "not listed"))
        failed += 0 if ok else 1
    if any("(plain)" in c["detail"] for c in checks):
        print("FAIL an extension that asks for no native messaging is listed")
        failed += 1
    ids = [c["id"] for c in checks if c["id"]]
    if len(ids) != len(set(ids)):
        print("FAIL a check id twice in one report")
        failed += 1
    if failed:
        print(r.stdout)
    return failed == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--write-fixtures", metavar="DIR")
    parser.add_argument("--admin")
    parser.add_argument("--helper", help="the helper --admin registers")
    parser.add_argument("--keep", action="store_true", help="keep the temporary home")
    args = parser.parse_args()
    if not args.write_fixtures and not args.admin:
        parser.error("--write-fixtures or --admin")
    home = tempfile.mkdtemp(prefix="tolvane-profiles-")
    try:
        made_chromium = make_chromium(home)
        made_firefox = make_firefox(home)
        if not made_chromium and not made_firefox:
            ran = [p for p in (chromium.CHROMIUM, FIREFOX) if os.path.exists(p)]
            return 1 if ran else 77
        if args.write_fixtures:
            write_fixtures(home, os.path.abspath(args.write_fixtures))
        if args.admin and not check_live(home, args.admin, args.helper, made_chromium, made_firefox):
            return 1
        return 0
    finally:
        if args.keep:
            print("kept " + home)
        else:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
