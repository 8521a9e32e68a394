#!/usr/bin/env python3
"""Tests of tolvane-helper.msi.

  msi_test.py tables  --msi PKG --msiinfo MSIINFO
      What Wine cannot show: the package's tables for the directory ACLs,
      the custom action's security context, the upgrade range and the
      properties that reach the elevated part of an installation.

  msi_test.py install --scenario NAME --msi PKG --wine WINE64 --wine-run RUNNER --helper EXE --admin EXE
      Installs the package with msiexec under Wine (WINEPREFIX from the
      environment) and checks files, manifests and registry keys, in one of
      these scenarios: install (the properties given; the installed helper
      answers two queries), repair, upgrade, defaults (with an
      administrator's configuration, which removal must leave alone),
      bad-origin, rollback and install-dir (the installation directory
      judged as the browsers start the helper from it). Each removes the
      package and checks that nothing of it is left.

  msi_test.py fleet --msi PKG --wine WINE64 --wine-run RUNNER --helper EXE --admin EXE
      What deploying to many machines needs: property text that tries to
      add arguments to the custom action, lists of callers, a caller added
      later with tolvane-admin surviving an upgrade, and a configuration
      written from COMPANY_ID and SITE_ID with a fresh machine identifier
      that survives upgrade and removal.
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

from checks import check, failures

HOST = "com.tolvane.helper"
BROWSER_KEYS = {
    "Chrome": r"HKLM\Software\Google\Chrome\NativeMessagingHosts" + "\\" + HOST,
    "Chromium": r"HKLM\Software\Chromium\NativeMessagingHosts" + "\\" + HOST,
    "Edge": r"HKLM\Software\Microsoft\Edge\NativeMessagingHosts" + "\\" + HOST,
    "Firefox": r"HKLM\Software\Mozilla\NativeMessagingHosts" + "\\" + HOST,
}
INSTALL_DIR_WIN = r"C:\Program Files\Tolvane\tolvane-helper"
SAVED_KEY = r"HKLM\Software\Tolvane\tolvane-helper"  # the properties a repair or upgrade recalls
CHROMIUM_MANIFEST = HOST + ".json"
FIREFOX_MANIFEST = HOST + ".firefox.json"
LOCKED_SDDL = "O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)"

DEFAULT_ORIGINS = ["chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"]
DEFAULT_EXTENSIONS = ["tolvane-helper@example.invalid"]
GIVEN_ORIGINS = ["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"]
GIVEN_EXTENSIONS = ["helper-test@tolvane.example"]

# The product key's values, each from the installer property of its name.
FLEET_VALUES = {"AllowedOrigins": "ALLOWED_ORIGINS", "AllowedExtensions": "ALLOWED_EXTENSIONS",
                "CompanyId": "COMPANY_ID", "SiteId": "SITE_ID", "HostId": "HOST_ID", "UserId": "USER_ID",
                "AssetId": "ASSET_ID"}
CONFIG_WIN = r"C:\ProgramData\Tolvane\tolvane-helper\tolvane-helper.conf"
# The text that once added a second --helper to the custom action's command line.
INJECTED = 'chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/" --helper "C:\\Users\\Public\\x.exe'

# The machine identifier of the example configuration beside a build,
# which must never reach a machine through the package.
EXAMPLE_MACHINE_ID = "9677aa7d-15cd-472a-a16d-79972ed1a48c"


# --- tables ------------------------------------------------------------------

def table(msiinfo, msi, name):
    r = subprocess.run([msiinfo, "export", msi, name], capture_output=True)
    if not check(r.returncode == 0, f"the package has a {name} table"):
        return []
    out = r.stdout.decode()
    lines = out.split("\r\n")[:-1]  # msiinfo ends every line with CR LF
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def run_tables(args):
    rows = {r["MsiLockPermissionsEx"]: r for r in table(args.msiinfo, args.msi, "MsiLockPermissionsEx")}
    for key, directory in (("LockDataVendorDir", "DataVendorDir"), ("LockConfigDir", "CONFIGDIR")):
        r = rows.get(key, {})
        check((r.get("LockObject"), r.get("Table"), r.get("SDDLText"), r.get("Condition")) ==
              (directory, "CreateFolder", LOCKED_SDDL, ""),
              f"MsiLockPermissionsEx locks {directory}: {r}")
    created = {r["Directory_"] for r in table(args.msiinfo, args.msi, "CreateFolder")}
    check(created == {"DataVendorDir", "CONFIGDIR"}, f"CreateFolder rows: {sorted(created)}")
    dirs = {r["Directory"]: (r["Directory_Parent"], r["DefaultDir"]) for r in table(args.msiinfo, args.msi, "Directory")}
    check(dirs.get("CONFIGDIR") == ("DataVendorDir", "tolvane-helper") and
          dirs.get("DataVendorDir") == ("CommonAppDataFolder", "Tolvane"),
          "configuration directory is CommonAppDataFolder\\Tolvane\\tolvane-helper")
    check(dirs.get("INSTALLDIR") == ("ProgramVendorDir", "tolvane-helper") and
          dirs.get("ProgramVendorDir") == ("ProgramFiles64Folder", "Tolvane"),
          "programs go to ProgramFiles64Folder\\Tolvane\\tolvane-helper")

    # msidbComponentAttributes64bit: registry rows land in the 64-bit view.
    for c in table(args.msiinfo, args.msi, "Component"):
        check(int(c["Attributes"]) & 256, f"component {c['Component']} is 64-bit")

    # The actions are tolvane-msi-action.dll's (1: a DLL in the Binary
    # table), which runs the installed tolvane-admin and logs what it
    # printed. Deferred (0x400), not impersonated (0x800), result checked
    # (no 0x40): the manifests are written as SYSTEM into Program Files,
    # and a failure rolls the installation back.
    actions = {a["Action"]: a for a in table(args.msiinfo, args.msi, "CustomAction")}
    binaries = {b["Name"] for b in table(args.msiinfo, args.msi, "Binary")}
    check(binaries == {"MsiAction"}, f"the package holds the actions' DLL: {sorted(binaries)}")
    write = actions.get("WriteManifests", {})
    check((write.get("Type"), write.get("Source"), write.get("Target")) ==
          (str(1 | 0x400 | 0x800), "MsiAction", "InstallSystem"),
          f"WriteManifests runs install deferred as SYSTEM: {write}")
    sequence = {s["Action"]: s for s in table(args.msiinfo, args.msi, "InstallExecuteSequence")}
    seq = lambda a: int(sequence[a]["Sequence"]) if a in sequence else -1
    check(seq("InstallFiles") < seq("WriteManifests") < seq("InstallFinalize") and
          sequence.get("WriteManifests", {}).get("Condition") == "NOT REMOVE",
          "WriteManifests runs after InstallFiles, inside the script, not on removal")
    # Rollback (0x100 with 0x400), not impersonated, result ignored (0x40),
    # scheduled before the action it undoes.
    unwrite = actions.get("UnwriteManifests", {})
    check((unwrite.get("Type"), unwrite.get("Source"), unwrite.get("Target")) ==
          (str(1 | 0x40 | 0x100 | 0x400 | 0x800), "MsiAction", "UninstallSystem"),
          f"UnwriteManifests runs uninstall only on rollback, as SYSTEM: {unwrite}")
    check(seq("InstallFiles") < seq("UnwriteManifests") < seq("WriteManifests"),
          "UnwriteManifests is scheduled before WriteManifests")
    # A removal that is not an upgrade's runs uninstall too, its result
    # ignored, while tolvane-admin is still there.
    remove = actions.get("RemoveManifests", {})
    check((remove.get("Type"), remove.get("Source"), remove.get("Target")) ==
          (str(1 | 0x40 | 0x400 | 0x800), "MsiAction", "UninstallSystem"),
          f"RemoveManifests runs uninstall deferred as SYSTEM: {remove}")
    check(seq("InstallInitialize") < seq("RemoveManifests") < seq("RemoveFiles") and
          sequence.get("RemoveManifests", {}).get("Condition") == 'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE',
          "RemoveManifests runs on removal only, before the files go")
    check(seq("InstallValidate") < seq("RemoveExistingProducts") < seq("InstallInitialize"),
          "an earlier version is removed before anything is installed")

    # Each action's data is the installed tolvane-admin.exe and nothing
    # else: the command lines are the DLL's own, and the values are read as
    # data from the product's key, so no property text can add an argument.
    for name in ("WriteManifests", "UnwriteManifests", "RemoveManifests"):
        setter = actions.get("Set" + name, {})
        check((setter.get("Type"), setter.get("Source"), setter.get("Target")) == ("51", name, "[#tolvane_admin.exe]"),
              f"{name}'s data is the installed tolvane-admin.exe: {setter}")
        check(seq("CostFinalize") < seq("Set" + name) < seq("InstallInitialize"),
              f"Set{name} runs once the files' places are known, before the script is written")
    registry = {r["Name"]: r["Value"] for r in table(args.msiinfo, args.msi, "Registry")
                if r["Key"] == r"Software\Tolvane\tolvane-helper"}
    for name, prop in FLEET_VALUES.items():
        check(registry.get(name) == f"[{prop}]", f"the product's key holds {name} = [{prop}]: {registry.get(name)!r}")

    # The example configuration beside a build (a fixed machine identifier,
    # example registration values) must never reach a machine.
    files = sorted(r["FileName"].split("|")[-1] for r in table(args.msiinfo, args.msi, "File"))
    check(files == ["tolvane-admin.exe", "tolvane-helper.exe"], f"the package holds the two programs only: {files}")

    removed = {(r["FileName"], r["DirProperty"], r["InstallMode"]) for r in table(args.msiinfo, args.msi, "RemoveFile")}
    check(removed == {(CHROMIUM_MANIFEST, "INSTALLDIR", "2"), (FIREFOX_MANIFEST, "INSTALLDIR", "2")},
          f"RemoveFile deletes both manifests on removal: {sorted(removed)}")

    props = {p["Property"]: p["Value"] for p in table(args.msiinfo, args.msi, "Property")}
    upgrade = [u for u in table(args.msiinfo, args.msi, "Upgrade") if u["ActionProperty"] == "WIX_UPGRADE_DETECTED"]
    check(len(upgrade) == 1 and upgrade[0]["VersionMax"] == props.get("ProductVersion") and
          int(upgrade[0]["Attributes"]) & 512,
          f"the upgrade range includes this version: {upgrade}")
    secure = props.get("SecureCustomProperties", "").split(";")
    check("ALLOWED_ORIGINS" in secure and "ALLOWED_EXTENSIONS" in secure,
          f"ALLOWED_ORIGINS and ALLOWED_EXTENSIONS are secure properties: {secure}")
    check(all(p in secure for p in FLEET_VALUES.values()), f"every installer property is a secure property: {secure}")
    # No Property rows for them: a value not given is recalled from the
    # installed version, and only then defaults to the placeholder.
    check("ALLOWED_ORIGINS" not in props and "ALLOWED_EXTENSIONS" not in props,
          "ALLOWED_ORIGINS and ALLOWED_EXTENSIONS have no Property rows")
    for name, placeholder in (("ORIGINS", DEFAULT_ORIGINS[0]), ("EXTENSIONS", DEFAULT_EXTENSIONS[0])):
        recall, default = f"RecallAllowed{name.title()}", f"DefaultAllowed{name.title()}"
        check((actions.get(default, {}).get("Target"), sequence.get(default, {}).get("Condition")) ==
              (placeholder, f"NOT ALLOWED_{name}"), f"{default} sets the placeholder {placeholder}")
        check(seq("AppSearch") < seq(recall) < seq(default) < seq("CostInitialize"),
              f"ALLOWED_{name}: recalled after AppSearch, defaulted after that")


# --- install under Wine ------------------------------------------------------

class Wine:
    def __init__(self, wine_run, wine64):
        self.wine_run = wine_run
        self.wine64 = wine64
        self.drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")

    def run(self, argv, stdin=b"", timeout=120):
        # wine-run starts the program again when Wine lost it, and says so
        # in "note: Wine lost ..." lines ahead of the program's standard
        # error; they are shown here and kept out of what the checks read.
        # It ends the program itself at the limit; the one here only
        # guards against wine-run hanging.
        r = subprocess.run([self.wine_run, "--program", "--wine", self.wine64, "--timeout", str(timeout)] + argv,
                           input=stdin, capture_output=True, timeout=timeout * 3 + 60)
        notes = []
        while r.stderr.startswith(b"note: Wine lost "):
            line, _, r.stderr = r.stderr.partition(b"\n")
            notes.append(line.decode("utf-8", "replace"))
        for note in notes:
            print(note, flush=True)
        return r

    def path(self, windows_path):
        """The host path of a C: path inside the prefix."""
        assert windows_path[:3].upper() == "C:\\"
        return os.path.join(self.drive_c, *windows_path[3:].split("\\"))

    def reg_default(self, key, view, name=None):
        which = ["/ve"] if name is None else ["/v", name]
        r = self.run(["reg", "query", key] + which + ["/reg:" + view])
        if r.returncode != 0:
            return None
        m = re.search(r"REG_SZ\s+(.*?)\s*$", r.stdout.decode("utf-8", "replace"), re.M)
        return m.group(1) if m else ""


def host_to_wine(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def msiexec(wine, verb, msi, logdir, name, properties=(), expect_ok=True):
    """Runs msiexec; returns whether it succeeded."""
    log = os.path.join(logdir, name + ".log")
    r = wine.run(["msiexec", verb, host_to_wine(msi), "/qn", "/l*v", host_to_wine(log)] + list(properties), timeout=240)
    what = f"msiexec {verb} {' '.join(properties)}".rstrip()
    if expect_ok:
        ok = check(r.returncode == 0, f"{what}: exit status {r.returncode}")
    else:
        # Windows ends with 1603; Wine's msiexec with another code (the low
        # byte of its status is 91).
        ok = check(r.returncode != 0, f"{what}: fails (exit status {r.returncode})")
    if not ok and os.path.exists(log):
        with open(log, "rb") as f:
            sys.stdout.write(f.read().decode("utf-8", "replace")[-6000:])
    return r.returncode == 0


def ask(wine, exe_win, query):
    body = json.dumps({"query": query, "messageId": "msi-" + query}).encode()
    r = wine.run([exe_win, GIVEN_ORIGINS[0]], stdin=struct.pack("<I", len(body)) + body, timeout=60)
    out = r.stdout
    if r.returncode != 0 or len(out) < 4 or struct.unpack("<I", out[:4])[0] != len(out) - 4:
        check(False, f"{query}: exit status {r.returncode}, {len(out)} bytes out, stderr: "
                     f"{r.stderr.decode('utf-8', 'replace')[-2000:]}")
        return None
    return json.loads(out[4:])


def read_manifest(path):
    with open(path, "rb") as f:
        data = f.read()
    check(not data.startswith(b"\xef\xbb\xbf"), f"{os.path.basename(path)} has no byte-order mark")
    return json.loads(data.decode("utf-8"))


def check_installed(wine, args, origins, extensions):
    install_dir = wine.path(INSTALL_DIR_WIN)
    for exe, built in (("tolvane-helper.exe", args.helper), ("tolvane-admin.exe", args.admin)):
        path = os.path.join(install_dir, exe)
        same = os.path.isfile(path) and open(path, "rb").read() == open(built, "rb").read()
        check(same, f"{INSTALL_DIR_WIN}\\{exe} is the built program")
    config_dir = wine.path(r"C:\ProgramData\Tolvane\tolvane-helper")
    check(os.path.isdir(config_dir), r"C:\ProgramData\Tolvane\tolvane-helper exists")

    helper_win = INSTALL_DIR_WIN + "\\tolvane-helper.exe"
    expected = {"name": HOST, "path": helper_win, "type": "stdio", "allowed_origins": origins}
    try:
        m = read_manifest(os.path.join(install_dir, CHROMIUM_MANIFEST))
        got = {k: m.get(k) for k in expected}
        check(got == expected and isinstance(m.get("description"), str) and m["description"],
              f"{CHROMIUM_MANIFEST}: {m}")
    except (OSError, ValueError) as e:
        check(False, f"{CHROMIUM_MANIFEST}: {e}")
    expected = {"name": HOST, "path": helper_win, "type": "stdio", "allowed_extensions": extensions}
    try:
        m = read_manifest(os.path.join(install_dir, FIREFOX_MANIFEST))
        got = {k: m.get(k) for k in expected}
        check(got == expected and isinstance(m.get("description"), str) and m["description"],
              f"{FIREFOX_MANIFEST}: {m}")
    except (OSError, ValueError) as e:
        check(False, f"{FIREFOX_MANIFEST}: {e}")

    for browser, key in BROWSER_KEYS.items():
        manifest = FIREFOX_MANIFEST if browser == "Firefox" else CHROMIUM_MANIFEST
        want = INSTALL_DIR_WIN + "\\" + manifest
        got = wine.reg_default(key, "64")
        check(got == want, f"{key} (64-bit view) = {got!r}")
        check(wine.reg_default(key, "32") is None, f"{key} absent from the 32-bit view")
    saved = (wine.reg_default(SAVED_KEY, "64", "AllowedOrigins"), wine.reg_default(SAVED_KEY, "64", "AllowedExtensions"))
    check(saved == (origins[0], extensions[0]), f"{SAVED_KEY} keeps the values given: {saved}")


def check_removed(wine, config_kept):
    check(not os.path.exists(wine.path(r"C:\Program Files\Tolvane")), r"C:\Program Files\Tolvane is gone")
    check(wine.run(["reg", "query", SAVED_KEY, "/reg:64"]).returncode != 0, f"{SAVED_KEY} is gone")
    data_dir = wine.path(r"C:\ProgramData\Tolvane")
    if config_kept:
        conf = os.path.join(data_dir, "tolvane-helper", "tolvane-helper.conf")
        check(os.path.isfile(conf), "the administrator's tolvane-helper.conf is left in place")
    else:
        check(not os.path.exists(data_dir), r"C:\ProgramData\Tolvane is gone")
    for key in BROWSER_KEYS.values():
        check(wine.reg_default(key, "64") is None and wine.reg_default(key, "32") is None, f"{key} is gone")


def write_config(wine, company):
    conf = wine.path(r"C:\ProgramData\Tolvane\tolvane-helper\tolvane-helper.conf")
    with open(conf, "w") as f:
        json.dump({"machineId": "6f1c2d9e-4b7a-4c1e-9a3d-2e8f5b6c7d10",
                   "registration": {"companyId": company, "siteId": "msi-site"}}, f)
    return conf


def rebuilt(args, logdir):
    """The package as another build of the same version would be: new
    ProductCode, new package code."""
    copy = os.path.join(logdir, "rebuilt.msi")
    shutil.copyfile(args.msi, copy)
    subprocess.run([args.msibuild, copy, "-s", "Tolvane Helper", "Tolvane", "x64;1033",
                    "{%s}" % str(uuid.uuid4()).upper()], check=True)
    subprocess.run([args.msibuild, copy, "-q", "UPDATE `Property` SET `Value` = '{%s}' WHERE `Property` = 'ProductCode'"
                    % str(uuid.uuid4()).upper()], check=True)
    return copy


class Session:
    """One scenario's installations in the shared prefix. Each scenario starts
    with nothing of the package there and leaves nothing behind, whatever
    failed, so that the scenarios can run as separate tests in any order."""

    def __init__(self, args):
        self.args = args
        self.wine = Wine(args.wine_run, args.wine)
        self.logdir = tempfile.mkdtemp(prefix="tolvane-msi-")
        self.install_dir = self.wine.path(INSTALL_DIR_WIN)
        self.installed = None  # the package that is installed, for the clean-up

    def install(self, msi, name, properties=(), expect_ok=True):
        if msiexec(self.wine, "/i", msi, self.logdir, name, properties, expect_ok):
            self.installed = msi
            return True
        return False

    def remove(self, name, properties=()):
        if msiexec(self.wine, "/x", self.installed, self.logdir, name, properties):
            self.installed = None

    def left_registration(self, helper_win):
        """A per-user registration of ours in another account's profile,
        loaded in HKEY_USERS, naming `helper_win`; its manifest's path."""
        manifest = self.wine.path(OTHER_PROFILE_MANIFEST)
        os.makedirs(os.path.dirname(manifest), exist_ok=True)
        with open(manifest, "w") as f:
            json.dump({"name": HOST, "description": "left", "path": helper_win, "type": "stdio",
                       "allowed_origins": [GIVEN_ORIGINS[0]]}, f)
        self.wine.run(["reg", "add", OTHER_PROFILE_KEY, "/ve", "/d", OTHER_PROFILE_MANIFEST, "/f", "/reg:64"])
        return OTHER_PROFILE_MANIFEST

    def clean(self):
        wine = self.wine
        wine.run(["reg", "delete", "HKEY_USERS\\" + OTHER_PROFILE, "/f", "/reg:64"])
        shutil.rmtree(os.path.dirname(wine.path(OTHER_PROFILE_MANIFEST)), ignore_errors=True)
        if self.installed:
            wine.run(["msiexec", "/x", host_to_wine(self.installed), "/qn"], timeout=240)
            self.installed = None
        shutil.rmtree(wine.path(r"C:\Program Files\Tolvane"), ignore_errors=True)
        shutil.rmtree(wine.path(r"C:\ProgramData\Tolvane"), ignore_errors=True)
        for other in OTHER_INSTALL_DIRS:
            shutil.rmtree(wine.path(other), ignore_errors=True)


# A profile of another account, as the scenario install loads one, and
# the manifest its registration names.
OTHER_PROFILE = "S-1-5-21-1-2-3-1004"
OTHER_PROFILE_KEY = ("HKEY_USERS\\" + OTHER_PROFILE + "\\Software\\Google\\Chrome\\NativeMessagingHosts\\" +
                     HOST)
OTHER_PROFILE_MANIFEST = r"C:\users\other-account\left\com.tolvane.helper.json"
# The installation directories of the scenario install-dir.
OTHER_INSTALL_DIRS = [r"C:\Tom&Jerry (x) a^b", r"C:\100%PATH%"]
GIVEN = ["ALLOWED_ORIGINS=" + GIVEN_ORIGINS[0], "ALLOWED_EXTENSIONS=" + GIVEN_EXTENSIONS[0]]
HELPER_WIN = INSTALL_DIR_WIN + "\\tolvane-helper.exe"


def scenario_install(s):
    """With the properties given on the command line; the helper answers
    from its installed place with the configuration in ProgramData."""
    wine, args = s.wine, s.args
    if not s.install(args.msi, "install-given", GIVEN):
        return
    check_installed(wine, args, GIVEN_ORIGINS, GIVEN_EXTENSIONS)
    conf = write_config(wine, "msi-company")
    reply = ask(wine, HELPER_WIN, "version")
    if reply is not None:
        check(reply.get("response") == {"version": args.version, "protocolVersion": "0.1.0"} and
              reply.get("errors") is None, f"installed helper answers version: {reply}")
    reply = ask(wine, HELPER_WIN, "registrationInfo")
    if reply is not None:
        r = reply.get("response") or {}
        check((r.get("companyId"), r.get("siteId")) == ("msi-company", "msi-site"),
              f"installed helper reads C:\\ProgramData\\Tolvane\\tolvane-helper: {reply}")
    os.remove(conf)
    # Another account's profile, loaded, with a per-user registration that
    # names the installed helper: the removal leaves it, and its log says
    # so with the fix.
    left_manifest = s.left_registration(HELPER_WIN)
    s.remove("remove-given")
    check_removed(wine, config_kept=False)
    check(wine.reg_default(OTHER_PROFILE_KEY, "64") == left_manifest,
          "the removal leaves another account's registration as it was")
    # The removal ran uninstall while the programs were there, and logged
    # what it did.
    log = logged(s, "remove-given")
    run = "running " + INSTALL_DIR_WIN + "\\tolvane-admin.exe uninstall --system"
    at = log.index(run) if run in log else -1
    done = log[at + 1:log.index("tolvane-admin uninstall --system: exit status 0", at)] if at >= 0 and \
        "tolvane-admin uninstall --system: exit status 0" in log[at:] else []
    check("  ok   firefox: removed HKLM\\Software\\Mozilla\\NativeMessagingHosts\\" + HOST in done and
          all(line.startswith("  ") for line in done),
          f"the removal's log holds what uninstall did: {done or log[at:at + 3]}")
    left = (f"  warn chrome: {OTHER_PROFILE}: per-user registration {OTHER_PROFILE_KEY} (read by chromium, edge, "
            "chrome-beta, chrome-dev, brave and chrome-for-testing too) is left (manifest "
            f"{left_manifest}), naming {HELPER_WIN}, this installation's helper, which goes with the package; "
            "uninstall changes nothing of another account's")
    fix = f"         fix: reg delete {OTHER_PROFILE_KEY} /f /reg:64 && del /f /q {left_manifest}"
    at = done.index(left) if left in done else -1
    check(at >= 0 and done[at + 1:at + 2] == [fix],
          f"the removal's log names the registration left, with its fix: {[l for l in done if OTHER_PROFILE in l]}")


def scenario_repair(s):
    """A repair, given no properties, writes the manifests again with the
    values the installation was given."""
    if not s.install(s.args.msi, "install-given", GIVEN):
        return
    os.remove(os.path.join(s.install_dir, CHROMIUM_MANIFEST))
    s.install(s.args.msi, "repair", ["REINSTALL=ALL", "REINSTALLMODE=vamus"])
    check_installed(s.wine, s.args, GIVEN_ORIGINS, GIVEN_EXTENSIONS)
    s.remove("remove-repaired")
    check_removed(s.wine, config_kept=False)


def scenario_upgrade(s):
    """Another build of the same version, given no properties, replaces the
    installed one and keeps its values; removing it then leaves nothing,
    which it would not if the first were still installed."""
    if not s.install(s.args.msi, "install-given", GIVEN):
        return
    s.install(rebuilt(s.args, s.logdir), "upgrade")
    check_installed(s.wine, s.args, GIVEN_ORIGINS, GIVEN_EXTENSIONS)
    s.remove("remove-upgraded")
    check_removed(s.wine, config_kept=False)


def scenario_defaults(s):
    """With the defaults, and an administrator's configuration that outlives
    the package."""
    if not s.install(s.args.msi, "install-defaults"):
        return
    check_installed(s.wine, s.args, DEFAULT_ORIGINS, DEFAULT_EXTENSIONS)
    write_config(s.wine, "kept-company")
    s.remove("remove-defaults")
    check_removed(s.wine, config_kept=True)


def logged(s, name):
    """The lines of an msiexec run's verbose log."""
    with open(os.path.join(s.logdir, name + ".log"), "rb") as f:
        return f.read().decode("utf-8", "replace").replace("\r\n", "\n").split("\n")


def scenario_bad_origin(s):
    """A malformed origin fails the installation, which leaves nothing; the
    installer's log says why, with what tolvane-admin printed."""
    s.install(s.args.msi, "install-bad-origin", ["ALLOWED_ORIGINS=chrome-extension://not-an-id/"], expect_ok=False)
    check_removed(s.wine, config_kept=False)
    log = logged(s, "install-bad-origin")
    run = "running " + INSTALL_DIR_WIN + "\\tolvane-admin.exe install --system --installer"
    reason = '  tolvane-admin: origin "chrome-extension://not-an-id/" is not chrome-extension://<32 letters a-p>/'
    at = log.index(run) if run in log else -1
    check(at >= 0 and log[at + 1:at + 3] == [reason, "tolvane-admin install --system --installer: exit status 1"],
          f"the log holds the reason: {log[at:at + 3] if at >= 0 else 'no line ' + repr(run)}")


def scenario_rollback(s):
    """A failure after the first manifest is written: the rollback takes that
    manifest back. The Firefox manifest cannot be written where a directory
    of its name stands."""
    install_dir = s.install_dir
    os.makedirs(os.path.join(install_dir, FIREFOX_MANIFEST))
    s.install(s.args.msi, "install-rolled-back", GIVEN, expect_ok=False)
    left = sorted(os.listdir(install_dir)) if os.path.isdir(install_dir) else []
    check(left == [FIREFOX_MANIFEST], f"rollback leaves only the blocking directory in {INSTALL_DIR_WIN}: {left}")
    # Wine's rollback also applies the RemoveFile rows, which Windows does
    # not, so the files alone do not show that UnwriteManifests ran. Its log
    # names an in-script action once when scheduling it and again when
    # running it.
    with open(os.path.join(s.logdir, "install-rolled-back.log"), "rb") as f:
        starts = re.findall(rb"Action start [0-9:]+: UnwriteManifests\.", f.read())
    check(len(starts) == 2, f"the rollback ran UnwriteManifests ({len(starts)} starts logged)")
    shutil.rmtree(s.wine.path(r"C:\Program Files\Tolvane"))
    check_removed(s.wine, config_kept=False)


def ask_as_browser(s, way, helper_win, query):
    """Asks the installed helper one query, started as a browser starts it
    (tests/wine/start_as_browser.cpp); None when nothing came back."""
    body = json.dumps({"query": query, "messageId": "msi-" + way}).encode()
    r = s.wine.run([s.args.start_as_browser, "--way", way, helper_win, GIVEN_ORIGINS[0], "--parent-window=0"],
                   stdin=struct.pack("<I", len(body)) + body, timeout=60)
    out = r.stdout
    if len(out) < 4 or struct.unpack("<I", out[:4])[0] != len(out) - 4:
        return None
    return json.loads(out[4:])


# The Chromium family's policy keys (Chrome's channels share Chrome's): with
# NativeHostsExecutablesLaunchDirectly on in each, every browser the package
# registers starts the helper directly.
LAUNCH_DIRECTLY_KEYS = [r"HKLM\Software\Policies\Google\Chrome", r"HKLM\Software\Policies\Chromium",
                        r"HKLM\Software\Policies\Microsoft\Edge", r"HKLM\Software\Policies\BraveSoftware\Brave",
                        r"HKLM\Software\Policies\Google\Chrome for Testing"]


def answers_version(s, way, helper_win):
    reply = ask_as_browser(s, way, helper_win, "version")
    return check(reply is not None and (reply.get("response") or {}).get("version") == s.args.version,
                 f"{helper_win} answers started {way}: {reply}")


def gone(wine, windows_path):
    path = wine.path(windows_path)
    left = sorted(os.listdir(path)) if os.path.isdir(path) else []
    check(not os.path.exists(path), f"{windows_path} is gone (left: {left})")


def scenario_install_dir(s):
    """The installation directory judged as the browsers will start the
    helper from it, by the installed tolvane-admin that registers it: one
    whose name cmd.exe reads as it is only inside quotes installs, and the
    helper answers from there as each browser starts it; one holding %PATH%,
    which cmd.exe replaces, fails the installation (the Chromium family
    would start the helper through cmd.exe) and leaves nothing, unless the
    policy makes every browser of that family start it directly."""
    wine, args = s.wine, s.args
    odd, expands = OTHER_INSTALL_DIRS
    if s.install(args.msi, "install-odd-dir", GIVEN + ["INSTALLDIR=" + odd + "\\"]):
        got = wine.reg_default(BROWSER_KEYS["Chrome"], "64")
        check(got == odd + "\\" + CHROMIUM_MANIFEST, f"Chrome's key names the manifest in {odd}: {got!r}")
        conf = write_config(wine, "odd-company")
        for way in ("cmd", "direct", "firefox"):
            answers_version(s, way, odd + "\\tolvane-helper.exe")
        os.remove(conf)
        # Wine's msiexec looks for the files in the default folder unless
        # told where they are.
        s.remove("remove-odd-dir", ["INSTALLDIR=" + odd + "\\"])
    check_removed(wine, config_kept=False)
    gone(wine, odd)

    s.install(args.msi, "install-expanding-dir", GIVEN + ["INSTALLDIR=" + expands + "\\"], expect_ok=False)
    check_removed(wine, config_kept=False)
    gone(wine, expands)

    for key in LAUNCH_DIRECTLY_KEYS:
        wine.run(["reg", "add", key, "/v", "NativeHostsExecutablesLaunchDirectly", "/t", "REG_DWORD", "/d", "1",
                  "/f", "/reg:64"])
    try:
        if s.install(args.msi, "install-expanding-dir-direct", GIVEN + ["INSTALLDIR=" + expands + "\\"]):
            conf = write_config(wine, "direct-company")
            answers_version(s, "direct", expands + "\\tolvane-helper.exe")
            os.remove(conf)
            s.remove("remove-expanding-dir-direct", ["INSTALLDIR=" + expands + "\\"])
    finally:
        for key in LAUNCH_DIRECTLY_KEYS:
            wine.run(["reg", "delete", key, "/f", "/reg:64"])
    check_removed(wine, config_kept=False)
    gone(wine, expands)


def exit_status(s, verb, msi, name, properties=()):
    """msiexec's exit status as a deployment tool reads it: the whole 32-bit
    code, which cmd.exe's ERRORLEVEL holds (the status of the Unix process
    Wine runs keeps only its low byte)."""
    bat = os.path.join(s.logdir, name + ".bat")
    with open(bat, "w", newline="\r\n") as f:
        f.write(f'@start /wait msiexec {verb} "{host_to_wine(msi)}" /qn {" ".join(properties)} '
                f'/l*v "{host_to_wine(os.path.join(s.logdir, name + ".log"))}"\n')
        f.write("@echo tolvane-exit-status=%ERRORLEVEL%\n")
    r = s.wine.run(["cmd", "/c", host_to_wine(bat)], timeout=240)
    m = re.search(rb"tolvane-exit-status=(\d+)", r.stdout)
    return int(m.group(1)) if m else None


def older(args, logdir):
    """The same programs packaged as an older version (0.0.1)."""
    out = os.path.join(logdir, "older.msi")
    subprocess.run(["sh", os.path.join(os.path.dirname(os.path.abspath(__file__)), "build-msi.sh"), out, "0.0.1",
                    os.path.dirname(os.path.abspath(args.helper))], check=True, capture_output=True,
                   env=dict(os.environ, MSIBUILD=args.msibuild))
    return out


def scenario_exit_codes(s):
    """The exit statuses of msiexec that deployment tools act on, as this
    package gives them under Wine: 0 for an installation, a repeated one
    and a removal; 1603 for a refused value and for an older version over
    a newer one. 1618 (another installation running), 1638 (another build
    of the same ProductCode) and 3010 (restart needed) Wine does not give:
    it runs a second msiexec at once, installs a package of the same
    ProductCode over the other with status 0, and this package needs no
    restart."""
    cases = [  # what, verb, package, properties, status
        ("an installation", "/i", s.args.msi, GIVEN, 0),
        ("the same package again", "/i", s.args.msi, GIVEN, 0),
        ("an older version over it", "/i", older(s.args, s.logdir), GIVEN, 1603),
        ("a malformed origin", "/i", s.args.msi, ["ALLOWED_ORIGINS=chrome-extension://not-an-id/"], 1603),
        ("the removal", "/x", s.args.msi, [], 0),
    ]
    s.installed = s.args.msi  # for the clean-up, whatever happens
    for i, (what, verb, msi, properties, want) in enumerate(cases):
        got = exit_status(s, verb, msi, f"exit-{i}", properties)
        check(got == want, f"{what}: msiexec {verb} ends with {want} (got {got})")
        if verb == "/x" and got == 0:
            s.installed = None
    check_removed(s.wine, config_kept=False)


SCENARIOS = {
    "exit-codes": scenario_exit_codes,
    "install": scenario_install,
    "install-dir": scenario_install_dir,
    "repair": scenario_repair,
    "upgrade": scenario_upgrade,
    "defaults": scenario_defaults,
    "bad-origin": scenario_bad_origin,
    "rollback": scenario_rollback,
}


def run_install(args):
    s = Session(args)
    try:
        s.clean()  # whatever an interrupted run left
        SCENARIOS[args.scenario](s)
    finally:
        s.clean()
        shutil.rmtree(s.logdir, ignore_errors=True)


def run_fleet(args):
    wine = Wine(args.wine_run, args.wine)
    logdir = tempfile.mkdtemp(prefix="tolvane-msi-fleet-")
    install_dir = wine.path(INSTALL_DIR_WIN)
    helper_win = INSTALL_DIR_WIN + "\\tolvane-helper.exe"
    config = wine.path(CONFIG_WIN)
    installed = None
    two = ["chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "chrome-extension://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/"]
    later = "chrome-extension://cccccccccccccccccccccccccccccccc/"

    def install(msi, name, properties=(), expect_ok=True):
        nonlocal installed
        if msiexec(wine, "/i", msi, logdir, name, properties, expect_ok):
            installed = msi
            return True
        return False

    def remove(name):
        nonlocal installed
        if msiexec(wine, "/x", installed, logdir, name):
            installed = None

    def manifest_text():
        try:
            with open(os.path.join(install_dir, CHROMIUM_MANIFEST), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def machine_id():
        try:
            with open(config, "rb") as f:
                return json.load(f).get("machineId")
        except (OSError, ValueError):
            return None

    try:
        # The text that once steered the action: as a caller it is refused
        # and the installation leaves nothing; as a registration value it is
        # only text, and the manifest names the installed helper.
        install(args.msi, "inject-origin", ["ALLOWED_ORIGINS=" + INJECTED], expect_ok=False)
        check("x.exe" not in manifest_text(), "no manifest names C:\\Users\\Public\\x.exe after the refused value")
        check_removed(wine, config_kept=False)
        if not install(args.msi, "inject-company", ["ALLOWED_ORIGINS=" + two[0], "COMPANY_ID=" + INJECTED,
                                                    "SITE_ID=s"]):
            return
        m = json.loads(manifest_text() or "{}")
        check(m.get("path") == helper_win, f"the manifest names the installed helper: {m.get('path')!r}")
        try:
            with open(config, "rb") as f:
                company = json.load(f).get("registration", {}).get("companyId")
        except (OSError, ValueError) as e:
            company = str(e)
        # msiexec's own command-line parsing may cut the text at a quote;
        # whatever reached the property is the company's name, as it stands.
        saved = wine.reg_default(SAVED_KEY, "64", "CompanyId")
        check(company == saved and company.startswith(INJECTED[:40]),
              f"the property's text is only the company's name: {company!r} (property {saved!r})")
        remove("remove-inject")
        os.remove(config)

        # Lists, and a configuration for this machine from the properties.
        if not install(args.msi, "install-fleet", ["ALLOWED_ORIGINS=" + " , ".join(two), "COMPANY_ID=fleet-co",
                                                   "SITE_ID=fleet-site", "USER_ID=kiosk"]):
            return
        m = json.loads(manifest_text() or "{}")
        check(m.get("allowed_origins") == two, f"ALLOWED_ORIGINS takes a list: {m.get('allowed_origins')}")
        first = machine_id()
        check(isinstance(first, str) and len(first) == 36 and first != EXAMPLE_MACHINE_ID,
              f"the installer wrote a fresh machine identifier: {first!r}")
        reply = ask(wine, helper_win, "registrationInfo")
        r = (reply or {}).get("response") or {}
        check((r.get("companyId"), r.get("siteId"), r.get("machineId"), r.get("userId")) ==
              ("fleet-co", "fleet-site", first, "kiosk"),
              f"the installed helper answers from the installer's configuration: {reply}")

        # A caller added by hand survives an upgrade; the configuration is
        # never replaced, whatever the new properties say.
        admin = wine.run([INSTALL_DIR_WIN + "\\tolvane-admin.exe", "install", "--system", "--origin", later])
        check(admin.returncode == 0, f"tolvane-admin install --system --origin adds a caller: "
                                     f"{admin.stdout.decode('utf-8', 'replace')}")
        install(rebuilt(args, logdir), "upgrade-fleet", ["COMPANY_ID=other-co", "SITE_ID=other-site"])
        m = json.loads(manifest_text() or "{}")
        check(m.get("allowed_origins") == two + [later], f"the upgrade keeps every caller: {m.get('allowed_origins')}")
        check(machine_id() == first, "the upgrade keeps the configuration and its machine identifier")
        remove("remove-fleet")
        check(machine_id() == first, "removal leaves the administrator's configuration")

        # Another machine (a new configuration): another identifier.
        os.remove(config)
        if install(args.msi, "install-fleet-again", ["ALLOWED_ORIGINS=" + two[0], "COMPANY_ID=fleet-co",
                                                     "SITE_ID=fleet-site"]):
            second = machine_id()
            check(isinstance(second, str) and len(second) == 36 and second != first,
                  f"a second installation draws its own machine identifier: {first} then {second}")
            remove("remove-fleet-again")
    finally:
        if installed:
            wine.run(["msiexec", "/x", host_to_wine(installed), "/qn"], timeout=240)
        shutil.rmtree(wine.path(r"C:\Program Files\Tolvane"), ignore_errors=True)
        shutil.rmtree(wine.path(r"C:\ProgramData\Tolvane"), ignore_errors=True)
        shutil.rmtree(logdir, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["tables", "install", "fleet"])
    p.add_argument("--scenario", choices=sorted(SCENARIOS), default="install")
    p.add_argument("--msi", required=True)
    p.add_argument("--msiinfo", default="msiinfo")
    p.add_argument("--msibuild", default="msibuild")
    p.add_argument("--wine", default="/usr/lib/wine/wine64")
    p.add_argument("--wine-run", help="tests/wine's runner, which starts a program Wine lost again")
    p.add_argument("--helper")
    p.add_argument("--admin")
    p.add_argument("--version", default="v1.2.7")
    p.add_argument("--start-as-browser", help="tests/wine's program that starts a program as a browser does")
    args = p.parse_args()
    if args.mode == "tables":
        run_tables(args)
    elif args.mode == "fleet":
        run_fleet(args)
    else:
        run_install(args)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
