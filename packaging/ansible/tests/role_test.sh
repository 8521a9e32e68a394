#!/bin/sh
# Runs the role tolvane.helper.helper with ansible-playbook against test
# hosts that are private roots on this machine (packaging/private-root.sh):
# two overlays of this machine's own root (Debian 12) and, given CACHE, one
# of the Debian 11 root there (packaging/debian/debian11-root.sh makes it
# when it is not there), their changes on a tmpfs, inside a private mount
# namespace, reached by the connection in connection_plugins/ (chroot).
# Nothing reaches the machine's own /etc or dpkg database. Checked: the
# first run installs and configures (changed), the second changes nothing,
# --check changes nothing, a new site keeps the machine's identifier, the
# checks of tolvane-admin diagnose fail a host with their ids and fixes,
# and state=absent removes everything of ours, every account's per-user
# registrations included; a second removal changes nothing.
#   role_test.sh PACKAGE.deb VERSION [CACHE]
set -u

here=$(cd "$(dirname "$0")" && pwd)
deb=$(realpath "$1")
version=$2
cache=${3:-}
if [ "${4:-}" != --inside ]; then
  if [ "$(id -u)" != 0 ] || ! command -v unshare > /dev/null || ! unshare --mount true 2> /dev/null; then
    echo "skipped: needs root and unshare --mount"
    exit 0
  fi
  if ! command -v ansible-playbook > /dev/null; then
    echo "skipped: needs ansible-playbook (Debian: ansible-core)"
    exit 0
  fi
  # Until the programs run on glibc 2.31 the package says it needs a newer
  # one, and the Debian 11 host is left out.
  needs=$(dpkg-deb -f "$deb" Depends | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
  if [ -n "$cache" ] && [ "$(printf '%s\n2.31\n' "$needs" | sort -V | tail -n 1)" != 2.31 ]; then
    echo "     (no Debian 11 host: the package needs glibc $needs; Debian 11 has 2.31)"
    cache=
  fi
  if [ -n "$cache" ]; then
    . "$here/../../debian/debian11-root.sh"
    debian11_root "$cache" || exit 1
  fi
  top=$(mktemp -d /tmp/tolvane-role-test.XXXXXX)
  unshare --mount --propagation private sh "$0" "$deb" "$version" "$cache" --inside "$top"
  status=$?
  rmdir "$top"
  exit "$status"
fi
top=$5
. "$here/../../private-root.sh"

mount -t tmpfs -o size=64m,mode=0755 tolvane-role-test "$top" || exit 1
# The release's apt repository of the package (packaging/repository.sh),
# signed with a throwaway key, which bookworm-2 installs from.
mkdir -m 0700 "$top/gnupg"
GNUPGHOME=$top/gnupg gpg --batch --quiet --passphrase '' --quick-gen-key "Tolvane role test <role@tolvane.example>" \
  ed25519 sign never 2> /dev/null
key=$(GNUPGHOME=$top/gnupg gpg --batch --with-colons --list-secret-keys 2> /dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
GNUPGHOME=$top/gnupg gpg --batch --quiet --armor --export "$key" > "$top/release-key.asc" 2> /dev/null
mkdir -m 0755 "$top/packages"
cp "$deb" "$top/packages/"
GNUPGHOME=$top/gnupg TOLVANE_SIGN_GPG_KEY=$key bash "$here/../../repository.sh" "$top/packages" "$top/repository" \
  > "$top/repository.log" 2>&1 || { cat "$top/repository.log"; exit 1; }
hosts="bookworm-1 bookworm-2"
[ -z "$cache" ] || hosts="$hosts bullseye"
# A host: a private root (of this machine's root, or of LOWER) with an
# account that has a home of its own.
make_host() {  # make_host NAME [LOWER]
  mkdir "$top/$1"
  private_root "$top/$1" ${2:+"$2"} || exit 1
  on "$1" useradd --create-home --shell /bin/sh carol || exit 1
}
on() {  # on HOST COMMAND...: in_root there
  R=$top/$1/root
  shift
  in_root "$@"
}
make_host bookworm-1
make_host bookworm-2
cp -r "$top/repository" "$top/bookworm-2/root/tmp/tolvane-repository"
if [ -n "$cache" ]; then
  make_host bullseye "$cache"
  check "the Debian 11 host has glibc 2.31" sh -c "chroot '$top/bullseye/root' /usr/bin/ldd --version | head -n 1 | grep -q ' 2\.31$'"
fi

check "the package is not installed on this machine" sh -c '! dpkg -s tolvane-helper 2> /dev/null | grep -q "^Status: install"'
check "galaxy.yml has the programs' version" grep -qx "version: ${version#v}" "$here/../galaxy.yml"

# The collection as ansible-galaxy would install it.
mkdir -p "$top/collections/ansible_collections/tolvane" "$top/home"
ln -s "$here/.." "$top/collections/ansible_collections/tolvane/helper"
{
  for h in $hosts; do echo "$h ansible_host=$top/$h/root"; done
  echo "[from_repository]"
  echo "bookworm-2 package_source=repository repository_url=file:///tmp/tolvane-repository/apt"
  echo "[all:vars]"
  echo "ansible_connection=tolvane_root"
  echo "ansible_python_interpreter=/usr/bin/python3"
  echo "site_id=HQ"
} > "$top/inventory"

run=0
play() {  # play ARGS...: runs the playbook; $log is its output
  run=$((run + 1))
  log=$top/run-$run.log
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$top/home" LANG=C.UTF-8 TOLVANE_DEB="$deb" TOLVANE_REPOSITORY_KEY="$top/release-key.asc" \
    ANSIBLE_COLLECTIONS_PATH="$top/collections" ANSIBLE_CONNECTION_PLUGINS="$here/connection_plugins" \
    ANSIBLE_LOCAL_TEMP="$top/home/tmp" ANSIBLE_REMOTE_TEMP=/tmp/.ansible ANSIBLE_NOCOLOR=1 \
    ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_FORCE_COLOR=0 \
    ansible-playbook -i "$top/inventory" "$here/site.yml" "$@" > "$log" 2>&1
  status=$?
  echo "     (ansible-playbook $*: status $status)"
  # What failed, for the reader of a failing run.
  grep -E '^(fatal|failed): ' "$log" | cut -c 1-600 | sed 's/^/       /' 
  return 0
}
# The recap's count of KIND for HOST ("changed", "failed", "ok").
count() {  # count HOST KIND
  sed -n "s/^$1 *:.* $2=\([0-9]*\).*/\1/p" "$log"
}
# Every file of a host whose name is ours, in its upper layer: what the
# runs added to this machine's root. The helper's log in the home of each
# account that ran it is that account's data, which removal leaves (as
# packages leave what is in homes), and apt's copy of a repository's index
# is apt's until its next update; everything else must go.
ours() {  # ours HOST
  (cd "$top/$1/upper" && find . -name '*tolvane*' ! -path './*/.local/state/TolvaneZuzedo/tolvane-helper.log' \
    ! -path './var/lib/apt/lists/*' | sort)
}
machine_id() {  # machine_id HOST
  sed -n 's/.*"machineId": *"\([^"]*\)".*/\1/p' "$top/$1/root/etc/tolvane/tolvane-helper/tolvane-helper.conf"
}
conf=/etc/tolvane/tolvane-helper/tolvane-helper.conf
user_manifest=/home/carol/.config/chromium/NativeMessagingHosts/com.tolvane.helper.json

play
check "first run succeeds" is "$status" 0
for h in $hosts; do
  check "  $h: changed" sh -c "[ '$(count "$h" changed)' -gt 0 ]"
  check "  $h: installed" sh -c "chroot '$top/$h/root' dpkg -s tolvane-helper | grep -qx 'Status: install ok installed'"
  check "  $h: the callers listed" grep -qx "helper@tolvane.example" "$top/$h/root/etc/tolvane/tolvane-helper/allowed-origins"
  check "  $h: registered for them" grep -qF '"helper@tolvane.example"' \
    "$top/$h/root/usr/lib/mozilla/native-messaging-hosts/com.tolvane.helper.json"
  check "  $h: configured" grep -q '"siteId": "HQ"' "$top/$h/root$conf"
  check "  $h: the helper answers with the configuration" sh -c \
    "chroot '$top/$h/root' tolvane-admin query registrationInfo | grep -q '\"companyId\": *\"ACME\"'"
done
check "  bookworm-2: from the signed repository" sh -c \
  "grep -q '^Signed-By: /usr/share/keyrings/tolvane-helper.asc' '$top/bookworm-2/root/etc/apt/sources.list.d/tolvane-helper.sources' &&
   chroot '$top/bookworm-2/root' apt-cache policy tolvane-helper | grep -q 'file:/tmp/tolvane-repository/apt stable/main'"
check "  bookworm-1: from the file" test -f "$top/bookworm-1/root/var/cache/tolvane-helper-package.deb"
id1=$(machine_id bookworm-1)
id2=$(machine_id bookworm-2)
check "each host has a machine identifier of its own" sh -c "[ -n '$id1' ] && [ '$id1' != '$id2' ]"

# An account registers the helper for itself, as a user may.
for h in $hosts; do
  on "$h" runuser -u carol -- /usr/lib/tolvane-helper/tolvane-admin install --browser chromium \
    --origin chrome-extension://abcdefghijklmnopabcdefghijklmnop/ > "$top/$h-per-user.log" 2>&1
  check "  $h: a per-user registration of the test account" test -f "$top/$h/root$user_manifest"
done

play
check "second run succeeds" is "$status" 0
for h in $hosts; do check "  $h: changed=0" is "$(count "$h" changed)" 0; done
check "  the machine identifier stays" is "$(machine_id bookworm-1)" "$id1"

# --check with another list of callers: said, not done.
before=$(ours bookworm-1; cd "$top/bookworm-1/upper" && find . -newer "$top/run-2.log" | sort)
cp "$top/bookworm-1/root/etc/tolvane/tolvane-helper/allowed-origins" "$top/allowed-origins.before"
play --check -e '{"tolvane_helper_allowed_origins": ["helper@tolvane.example"]}'
check "--check succeeds" is "$status" 0
check "  and says what it would change" sh -c "[ '$(count bookworm-1 changed)' -gt 0 ]"
check "  but changes nothing" cmp "$top/allowed-origins.before" "$top/bookworm-1/root/etc/tolvane/tolvane-helper/allowed-origins"
check "  nothing at all" is "$(ours bookworm-1; cd "$top/bookworm-1/upper" && find . -newer "$top/run-2.log" | sort)" "$before"

# A machine moved to another site keeps its identity.
play --limit bookworm-1 -e site_id=Lab
check "a new site" is "$status" 0
check "  changed" sh -c "[ '$(count bookworm-1 changed)' -gt 0 ]"
check "  written" grep -q '"siteId": "Lab"' "$top/bookworm-1/root$conf"
check "  with the same machine identifier" is "$(machine_id bookworm-1)" "$id1"

# A failing check fails the host by its id, with its fix.
chmod 0666 "$top/bookworm-2/root$conf"
play --limit bookworm-2
check "a host whose diagnosis fails" is "$status" 2
check "  fails" is "$(count bookworm-2 failed)" 1
check "  naming the check, what it found and its fix" \
  grep -q '"configuration\.writable: [^"]*(mode 0666)[^"]* -- fix: chmod go-w /etc/tolvane/tolvane-helper/tolvane-helper.conf"' "$log"
check "  and no cause it does not have" sh -c "! grep -q 'follows from' '$log'"
chmod 0644 "$top/bookworm-2/root$conf"

play -e tolvane_helper_state=absent
check "removal succeeds" is "$status" 0
for h in $hosts; do
  check "  $h: changed" sh -c "[ '$(count "$h" changed)' -gt 0 ]"
  check "  $h: the package is gone" sh -c "! chroot '$top/$h/root' dpkg -s tolvane-helper > /dev/null 2>&1"
  check "  $h: the account's per-user registration is gone" test ! -e "$top/$h/root$user_manifest"
  left=$(ours "$h")
  check "  $h: nothing of ours is left" is "$left" ""
  [ -z "$left" ] || printf '%s\n' "$left" | sed 's/^/       left: /' 
done
play -e tolvane_helper_state=absent
check "a second removal succeeds" is "$status" 0
for h in $hosts; do check "  $h: changed=0" is "$(count "$h" changed)" 0; done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
