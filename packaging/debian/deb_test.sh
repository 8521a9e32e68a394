#!/bin/sh
# Installs the Debian package into a throwaway root, checks what it put
# where, uses it, removes it and purges it, and checks that nothing of it is
# left. The throwaway root is an overlay of this machine's own root, with its
# upper layer on a tmpfs, inside a private mount namespace: dpkg and the
# maintainer scripts run chrooted there, and every change they make lands in
# the tmpfs and vanishes with the namespace; the machine's /etc and dpkg
# database are never written.
#   deb_test.sh PACKAGE.deb
set -u

deb=$(realpath "$1")
if [ "${2:-}" != --inside ]; then
  if [ "$(id -u)" != 0 ] || ! command -v unshare > /dev/null || ! unshare --mount true 2> /dev/null; then
    echo "skipped: needs root and unshare --mount"
    exit 0
  fi
  top=$(mktemp -d /tmp/tolvane-deb-test.XXXXXX)
  unshare --mount --propagation private sh "$0" "$deb" --inside "$top"
  status=$?
  rmdir "$top"
  exit "$status"
fi
top=$3
. "$(dirname "$0")/../private-root.sh"
private_root "$top" || exit 1
cp "$deb" "$R/tmp/package.deb"

origin=chrome-extension://abcdefghijklmnopabcdefghijklmnop/
addon=helper@tolvane.example
helper=/usr/lib/tolvane-helper/tolvane-helper
chromium_dirs="/etc/opt/chrome/native-messaging-hosts /etc/chromium/native-messaging-hosts /etc/opt/edge/native-messaging-hosts"
firefox_dir=/usr/lib/mozilla/native-messaging-hosts
m=com.tolvane.helper.json

check "the package is not installed on this machine" sh -c '! dpkg -s tolvane-helper 2> /dev/null | grep -q "^Status: install"'

# The administrator's list of callers, in place before the package comes.
mkdir -p "$R/etc/tolvane/tolvane-helper"
printf '# callers of the helper\n%s\n\n  %s  \n' "$origin" "$addon" > "$R/etc/tolvane/tolvane-helper/allowed-origins"

in_root dpkg -i /tmp/package.deb > "$top/install.log" 2>&1
check "dpkg -i" is "$?" 0
check "installed and configured" sh -c "chroot '$R' dpkg -s tolvane-helper | grep -qx 'Status: install ok installed'"

for f in tolvane-helper tolvane-helper-fetch tolvane-admin tolvane-register; do
  check "/usr/lib/tolvane-helper/$f: 755 root root" is "$(stat_of /usr/lib/tolvane-helper/$f)" "755 root root"
done
check "/usr/bin/tolvane-admin links to the program" is "$(readlink "$R/usr/bin/tolvane-admin")" ../lib/tolvane-helper/tolvane-admin
check "/etc/tolvane/tolvane-helper: 755 root root" is "$(stat_of /etc/tolvane/tolvane-helper)" "755 root root"
for f in /usr/share/man/man1/tolvane-helper.1.gz /usr/share/man/man1/tolvane-admin.1.gz \
         /usr/share/doc/tolvane-helper/copyright /usr/share/doc/tolvane-helper/changelog.gz; do
  check "$f: 644 root root" is "$(stat_of $f)" "644 root root"
done
check "no configuration shipped" absent /etc/tolvane/tolvane-helper/tolvane-helper.conf
for d in $chromium_dirs; do
  check "$d/$m names the helper and the origin" sh -c "grep -qF '\"$helper\"' '$R$d/$m' && grep -qF '\"$origin\"' '$R$d/$m'"
  check "$d/$m: 644 root root" is "$(stat_of $d/$m)" "644 root root"
done
check "$firefox_dir/$m names the helper and the add-on" \
  sh -c "grep -qF '\"$helper\"' '$R$firefox_dir/$m' && grep -qF '\"$addon\"' '$R$firefox_dir/$m'"

# Used: tolvane-admin from PATH writes the configuration and asks the
# helper beside the real program. The helper's log goes to the root's /tmp.
in_root tolvane-admin config generate --out /etc/tolvane/tolvane-helper/tolvane-helper.conf \
  --company-id ACME --site-id HQ > "$top/config.log" 2>&1
check "tolvane-admin config generate into /etc/tolvane/tolvane-helper" is "$?" 0
in_root tolvane-admin query registrationInfo > "$top/query.log" 2>&1
check "tolvane-admin query registrationInfo" is "$?" 0
check "  answered with the configuration's company" grep -q '"companyId": *"ACME"' "$top/query.log"
in_root tolvane-admin diagnose > "$top/diagnose.log" 2>&1
check "tolvane-admin diagnose: no check failed" is "$?" 0
for b in chrome chromium edge firefox; do
  check "  $b: registered machine-wide and runs" grep -q "^ok   $b: runs" "$top/diagnose.log"
done
# A registration that several browsers read is checked once.
for pair in chrome-beta:chrome chrome-dev:chrome brave:chromium; do
  b=${pair%:*}
  check "  $b: the same registration as ${pair#*:}" \
    grep -q -- "^-    $b: uses the registration in .*, the same as ${pair#*:} (checked there)" "$top/diagnose.log"
done
check "  chrome's registration is named as chrome-beta's and chrome-dev's too" \
  grep -qF "ok   chrome: uses the registration in /etc/opt/chrome/native-messaging-hosts (read by chrome-beta and chrome-dev too)" \
  "$top/diagnose.log"

# A list another account may change is refused and changes nothing.
chmod 0666 "$R/etc/tolvane/tolvane-helper/allowed-origins"
in_root /usr/lib/tolvane-helper/tolvane-register > "$top/refused.log" 2>&1
check "tolvane-register refuses a list others may change" is "$?" 1
check "  and says why" grep -q "must be a file of root's that no one else may change" "$top/refused.log"
check "  Firefox's manifest stays" has "$firefox_dir/$m" "$addon"
chmod 0644 "$R/etc/tolvane/tolvane-helper/allowed-origins"

# Reinstalling (dpkg's upgrade path) keeps the registrations.
in_root dpkg -i /tmp/package.deb > "$top/reinstall.log" 2>&1
check "dpkg -i again" is "$?" 0
check "  Firefox's manifest is still there" has "$firefox_dir/$m" "$addon"

# A drop-in list adds a caller, given by its bare extension ID; a caller
# added by hand is not on the lists, so registering again takes it away.
other=pppppppppppppppppppppppppppppppp
in_root tolvane-admin install --system --origin chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/ \
  > "$top/by-hand.log" 2>&1
check "a caller added by hand with tolvane-admin install --system" \
  has /etc/opt/chrome/native-messaging-hosts/$m chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/
check "  warns that tolvane-register takes it away, with the list's command" grep -qF \
  "printf '%s\\n' chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/ >> /etc/tolvane/tolvane-helper/allowed-origins && /usr/lib/tolvane-helper/tolvane-register" \
  "$top/by-hand.log"
check "  naming the list" grep -qF \
  "warn install: chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/ is not in the package's list of callers, /etc/tolvane/tolvane-helper/allowed-origins: tolvane-register" \
  "$top/by-hand.log"
mkdir -m 0755 "$R/etc/tolvane/tolvane-helper/allowed-origins.d"
printf '# from configuration management\n%s\n' "$other" > "$R/etc/tolvane/tolvane-helper/allowed-origins.d/fleet.list"
printf 'not-a-caller\n' > "$R/etc/tolvane/tolvane-helper/allowed-origins.d/ignored.txt"
in_root /usr/lib/tolvane-helper/tolvane-register > "$top/drop-in.log" 2>&1
check "tolvane-register with a drop-in list" is "$?" 0
for d in $chromium_dirs; do
  check "  $d/$m allows the drop-in's ID as its origin" has "$d/$m" "\"chrome-extension://$other/\""
  check "  $d/$m still allows the first list's origin" has "$d/$m" "\"$origin\""
done
check "  the caller added by hand is no longer allowed" \
  has_not /etc/opt/chrome/native-messaging-hosts/$m aaaabbbbccccddddeeeeffffgggghhhh
check "  and the output says so" grep -q "no longer allows chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/" \
  "$top/drop-in.log"
check "  and tolvane-register's own install warns of no caller" sh -c '! grep -qF "$1" "$2"' - \
  "package's list of callers" "$top/drop-in.log"

# A bad line is named by its file and line, and changes nothing.
printf '%s\nchrome-extension://%s\n' "$other" "$other" > "$R/etc/tolvane/tolvane-helper/allowed-origins.d/fleet.list"
in_root /usr/lib/tolvane-helper/tolvane-register > "$top/bad-line.log" 2>&1
check "tolvane-register refuses a bad line" is "$?" 1
check "  naming the file and line" grep -qF \
  "tolvane-register: /etc/tolvane/tolvane-helper/allowed-origins.d/fleet.list:2: \"chrome-extension://$other\" is neither" \
  "$top/bad-line.log"
check "  and nothing changed" has /etc/opt/chrome/native-messaging-hosts/$m "$other"
rm "$R/etc/tolvane/tolvane-helper/allowed-origins.d/fleet.list" "$R/etc/tolvane/tolvane-helper/allowed-origins.d/ignored.txt"
printf '%s\n' "$other" > "$R/etc/tolvane/tolvane-helper/allowed-origins.d/kept-until-purged.list"

# The administrator drops the add-on and the first origin: removing a line
# revokes that caller. Firefox's registration goes, the rest stays.
printf '%s\n' "$other" > "$R/etc/tolvane/tolvane-helper/allowed-origins"
in_root /usr/lib/tolvane-helper/tolvane-register > "$top/register.log" 2>&1
check "tolvane-register after the list changed" is "$?" 0
check "  Firefox's manifest is gone" absent "$firefox_dir/$m"
for d in $chromium_dirs; do
  check "  $d/$m no longer allows the removed origin" has_not "$d/$m" "$origin"
  check "  $d/$m allows the remaining one" has "$d/$m" "$other"
done

# Chromium and Brave read one machine-wide file: uninstalling one of them
# alone keeps it and says who else reads it; naming both removes it.
in_root tolvane-admin uninstall --system --browser chromium > "$top/shared.log" 2>&1
check "uninstall --browser chromium fails while brave reads the same file" is "$?" 1
check "  and names brave" grep -qF \
  "FAIL chromium: kept /etc/chromium/native-messaging-hosts/$m: brave reads it too and would lose its registration" \
  "$top/shared.log"
check "  the file stays" has /etc/chromium/native-messaging-hosts/$m "$other"
in_root tolvane-admin uninstall --system --browser chromium --browser brave > "$top/shared.log" 2>&1
check "uninstall --browser chromium --browser brave" is "$?" 0
check "  names both" grep -qF \
  "ok   chromium: removed /etc/chromium/native-messaging-hosts/$m, the registration of chromium and brave" \
  "$top/shared.log"
check "  the file is gone" absent /etc/chromium/native-messaging-hosts/$m
in_root /usr/lib/tolvane-helper/tolvane-register > "$top/register.log" 2>&1
check "  registered again" has /etc/chromium/native-messaging-hosts/$m "$other"

# tolvane-admin itself takes away the directories its install made, once
# they are empty, without the package's own list of them.
in_root tolvane-admin uninstall --system > "$top/uninstall.log" 2>&1
check "tolvane-admin uninstall --system" is "$?" 0
for d in /etc/opt/chrome /etc/opt/edge /etc/chromium/native-messaging-hosts /usr/lib/mozilla/native-messaging-hosts; do
  [ -e "$d" ] || check "  removed $d, which install made" absent "$d"
done
in_root /usr/lib/tolvane-helper/tolvane-register > "$top/register.log" 2>&1
check "  registered again" has /etc/opt/chrome/native-messaging-hosts/$m "$other"

# Another account's per-user registration outlives the package's: the
# removal names it with the fix that needs no tolvane-admin, and leaves it.
# The account is a private /etc/passwd's, its home in the root's /tmp.
alice_manifest=/tmp/alice/.config/chromium/NativeMessagingHosts/$m
mkdir -p "$R$(dirname "$alice_manifest")"
printf '{"name": "com.tolvane.helper", "description": "d", "path": "%s", "type": "stdio", "allowed_origins": ["%s"]}' \
  "$helper" "$origin" > "$R$alice_manifest"
chown -R 1000 "$R/tmp/alice"
{ cat "$R/etc/passwd"; echo "tolvane-alice:x:1000:1000::/tmp/alice:/bin/sh"; } > "$top/passwd"
mount --bind "$top/passwd" "$R/etc/passwd"
in_root dpkg -r tolvane-helper > "$top/remove.log" 2>&1
check "dpkg -r" is "$?" 0
umount "$R/etc/passwd"
check "  names the registration another account has left" grep -qF \
  "warn chromium: tolvane-alice (uid 1000): per-user registration $alice_manifest is left, naming $helper" \
  "$top/remove.log"
check "  with its fix" grep -qxF "       fix: runuser -u tolvane-alice -- rm -f -- $alice_manifest" "$top/remove.log"
check "  names what stays: each account's log" grep -qF -- \
  "-    left: left in place, each account's own or kept on purpose: the log the helper wrote for each account that ran it, ~/.local/state/TolvaneZuzedo/tolvane-helper.log" \
  "$top/remove.log"
check "  the configuration, until purged" grep -qF -- \
  "the machine-wide configuration /etc/tolvane/tolvane-helper/tolvane-helper.conf, which holds" "$top/remove.log"
check "  with the command that removes an account's log as that account" grep -qxF -- \
  "       fix: runuser -u <account> -- sh -c 'cd && rm -f -- .local/state/TolvaneZuzedo/tolvane-helper.log .local/state/TolvaneZuzedo/tolvane-helper.log.1'" \
  "$top/remove.log"
check "  and leaves it" has "$alice_manifest" "$helper"
# The fix for what stays, run for the account as printed, takes its log.
alice_log=/tmp/alice/.local/state/TolvaneZuzedo/tolvane-helper.log
mkdir -p "$R$(dirname "$alice_log")" && echo x > "$R$alice_log" && echo x > "$R$alice_log.1"
chown -R 1000 "$R/tmp/alice"
mount --bind "$top/passwd" "$R/etc/passwd"
fix=$(sed -n 's/^       fix: \(runuser -u <account> -- sh -c .*\)$/\1/p' "$top/remove.log" | sed 's/<account>/tolvane-alice/')
in_root sh -c "$fix" > /dev/null 2>&1
umount "$R/etc/passwd"
check "  an account's log goes with the printed fix, run for it" absent "$alice_log"
check "  and its older generation" absent "$alice_log.1"
for p in /usr/lib/tolvane-helper /usr/bin/tolvane-admin /usr/share/man/man1/tolvane-admin.1.gz \
         /usr/share/doc/tolvane-helper $chromium_dirs/$m $firefox_dir/$m; do
  check "  removed $p" absent "$p"
done
for d in /etc/opt/chrome /etc/opt/edge; do
  [ -e "/$d" ] || check "  removed $d, which the package created" absent "$d"
done
check "  the configuration stays until purged" has /etc/tolvane/tolvane-helper/allowed-origins "$other"
in_root dpkg -P tolvane-helper > "$top/purge.log" 2>&1
check "dpkg -P" is "$?" 0
check "  names each account's log, which stays" grep -qF \
  "tolvane-helper: left in place, each account's own: the log the helper wrote for each account that ran it, .local/state/TolvaneZuzedo/tolvane-helper.log in its home" \
  "$top/purge.log"
check "  /etc/tolvane is gone" absent /etc/tolvane
check "  /var/lib/tolvane-helper is gone" absent /var/lib/tolvane-helper

# Nothing left: every file in the overlay's upper layer is dpkg's own
# bookkeeping, and every directory there existed before.
umount "$R/tmp"
left=$(cd "$top/upper" && find . -mindepth 1 \( -path ./var/lib/dpkg -o -path ./var/log -o -path ./var/cache \
  -o -path ./tmp -o -path ./root \) -prune -o \( -type d -exec sh -c '[ ! -d "/$1" ]' sh {} \; -print \) \
  -o \( ! -type d -print \))
check "nothing of the package is left" is "$left" ""
[ -z "$left" ] || echo "$left"

if [ "$failed" != 0 ]; then
  for log in install query config diagnose refused reinstall by-hand drop-in bad-line register shared uninstall remove purge; do
    echo "--- $log"
    cat "$top/$log.log" 2> /dev/null
  done
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
