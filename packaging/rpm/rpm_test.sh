#!/bin/sh
# Builds the RPM package twice (two versions, both shipping a
# configuration), signs the first with a throwaway key and checks the
# signature and rpmlint's verdict; then, as root, installs the first with
# rpm into a throwaway root (an overlay of this machine's, packaging/
# private-root.sh), checks what is registered, lets a Firefox that reads
# /usr/lib64/mozilla arrive, upgrades to the second after the caller list
# changed, removes it, and checks what is registered after each step and
# that nothing of it is left. rpm runs with --nodeps there: this machine's
# libraries are not in an RPM database. Programs of another architecture
# (ARCH, this machine's when not given: x86_64 or aarch64) are packaged,
# signed and checked, not installed.
#   rpm_test.sh PROGRAMS VERSION [ARCH]
set -u

here=$(cd "$(dirname "$0")" && pwd)
if [ "$1" != --inside ]; then
  programs=$(realpath "$1")
  version=$2
  top=$(mktemp -d /tmp/tolvane-rpm-test.XXXXXX)
  chmod 0755 "$top"
  trap 'GNUPGHOME=$top/gnupg gpgconf --kill gpg-agent 2> /dev/null; rm -rf "$top"' EXIT
  arch=${3:-$(uname -m)}
  printf '{"registration": {"companyId": "ACME", "siteId": "HQ"}}\n' > "$top/site.conf"
  sh "$here/build-rpm.sh" "$top/tolvane-helper-$version-1.$arch.rpm" "$version" "$arch" "$programs" \
    "$top/site.conf" || exit 1
  sh "$here/build-rpm.sh" "$top/tolvane-helper-$version.1-1.$arch.rpm" "$version.1" "$arch" "$programs" \
    "$top/site.conf" || exit 1
  failed=0
  expect() {  # expect WHAT COMMAND...
    what=$1
    shift
    if "$@" > "$top/out" 2>&1; then echo "ok   $what"; else echo "FAIL $what"; cat "$top/out"; failed=1; fi
  }
  # A throwaway signing key with a passphrase, in a private keyring; rpm's
  # database of keys is a private one too (HOME's .rpmmacros), for rpm -K
  # and for rpmlint.
  export GNUPGHOME="$top/gnupg" HOME="$top/home"
  mkdir -m 0700 "$GNUPGHOME" "$HOME"
  echo "%_dbpath $top/rpmdb" > "$HOME/.rpmmacros"
  gpg --batch --pinentry-mode loopback --passphrase 'test pass phrase' \
    --quick-gen-key 'Tolvane Test Signing <test@tolvane.example>' rsa3072 sign never > /dev/null 2>&1
  fpr=$(gpg --batch --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
  gpg --batch --armor --export "$fpr" > "$top/key.asc"
  rpm --import "$top/key.asc"
  signed=$top/tolvane-helper-$version-1.$arch.rpm
  cp "$signed" "$top/unsigned.rpm"
  expect "a wrong passphrase signs nothing" sh -c '! TOLVANE_SIGN_GPG_KEY=$1 TOLVANE_SIGN_GPG_PASSWORD=wrong \
    bash "$2/sign-rpm.sh" "$3" && cmp "$3" "$4"' sh "$fpr" "$here" "$signed" "$top/unsigned.rpm"
  expect "sign-rpm.sh signs with the key" env TOLVANE_SIGN_GPG_KEY="$fpr" TOLVANE_SIGN_GPG_PASSWORD='test pass phrase' \
    bash "$here/sign-rpm.sh" "$signed"
  expect "rpm -K: digests and signature OK" sh -c 'rpm -K "$1" | grep -q "digests signatures OK"' sh "$signed"
  expect "the signature leaves the package's header and payload as built" sh -c \
    '[ "$(rpm -qp --qf "%{SHA256HEADER} %{PAYLOADDIGEST}" "$1")" = "$(rpm -qp --qf "%{SHA256HEADER} %{PAYLOADDIGEST}" "$2")" ]' \
    sh "$signed" "$top/unsigned.rpm"
  expect "one changed byte fails rpm -K" sh -c 'cp "$1" "$2" && printf x | dd of="$2" bs=1 seek=200000 conv=notrunc \
    2> /dev/null && ! rpm -K "$2"' sh "$signed" "$top/changed.rpm"
  expect "rpmlint: no error" rpmlint -c "$here/rpmlint.toml" "$signed"
  grep ': [EW]: ' "$top/out" | sed 's/^/     /'
  expect "Requires: the C library by version, libcurl by its soname alone" sh -c \
    'rpm -qp --requires "$1" | grep -qx "libc.so.6(GLIBC_2\.[0-9]*)(64bit)" &&
     rpm -qp --requires "$1" | grep -qx "libcurl.so.4()(64bit)" && ! rpm -qp --requires "$1" | grep -q CURL_' \
    sh "$signed"
  expect "the configuration is a %config(noreplace), 0644 root's" sh -c \
    'rpm -qp --qf "[%{FILENAMES} %{FILEFLAGS:fflags} %{FILEMODES:perms} %{FILEUSERNAME} %{FILEGROUPNAME}\n]" "$1" |
     grep -qx "/etc/tolvane/tolvane-helper/tolvane-helper.conf cn -rw-r--r-- root root"' sh "$signed"
  case $arch in x86_64) machine="Advanced Micro Devices X86-64" ;; aarch64) machine=AArch64 ;; esac
  expect "the package is for $arch, and so are its three programs" sh -c \
    '[ "$(rpm -qp --qf "%{ARCH}" "$1")" = "$2" ] && mkdir "$4/x" && cd "$4/x" && rpm2cpio "$1" | cpio -idm --quiet &&
     for p in tolvane-helper tolvane-helper-fetch tolvane-admin; do
       readelf -h "usr/lib/tolvane-helper/$p" | grep -q "Machine: *$3\$" || exit 1
     done' sh "$signed" "$arch" "$machine" "$top"
  expect "a configuration holding a machineId is refused" sh -c \
    'printf "{\"machineId\": \"m-1\"}\n" > "$1/one-id.conf" &&
     ! sh "$2/build-rpm.sh" "$1/one-id.rpm" 0.0.1 "$3" "$4" "$1/one-id.conf" 2> "$1/err" &&
     grep -q "every machine given this package would report" "$1/err" && [ ! -e "$1/one-id.rpm" ]' \
    sh "$top" "$here" "$arch" "$programs"
  if [ "$arch" != "$(uname -m)" ]; then
    echo "the installation is left out: the programs are for $arch"
    exit "$failed"
  fi
  if [ "$(id -u)" != 0 ] || ! command -v unshare > /dev/null || ! unshare --mount true 2> /dev/null; then
    echo "the installation is skipped: it needs root and unshare --mount"
    exit "$failed"
  fi
  mkdir -m 0700 "$top/ns"
  unshare --mount --propagation private sh "$0" --inside "$top" "$version" || failed=1
  exit "$failed"
fi
top=$2 version=$3
. "$here/../private-root.sh"

private_root "$top/ns" || exit 1
top=$top/ns
arch=$(uname -m)
cp "$top/../tolvane-helper-$version-1.$arch.rpm" "$R/tmp/first.rpm"
cp "$top/../tolvane-helper-$version.1-1.$arch.rpm" "$R/tmp/second.rpm"
machine_id() { sed -n 's/.*"machineId": *"\([^"]*\)".*/\1/p' "$R/etc/tolvane/tolvane-helper/tolvane-helper.conf"; }

origin=chrome-extension://abcdefghijklmnopabcdefghijklmnop/
addon=helper@tolvane.example
other=pppppppppppppppppppppppppppppppp
helper=/usr/lib/tolvane-helper/tolvane-helper
chromium_dirs="/etc/opt/chrome/native-messaging-hosts /etc/chromium/native-messaging-hosts /etc/opt/edge/native-messaging-hosts"
firefox_dir=/usr/lib/mozilla/native-messaging-hosts
lib64_dir=/usr/lib64/mozilla/native-messaging-hosts
m=com.tolvane.helper.json
rpm_() { in_root rpm --nodeps "$@"; }

check "rpm works in the root" in_root rpm -q --all
check "the package is not installed" sh -c "! chroot '$R' rpm -q tolvane-helper"
mkdir -p "$R/etc/tolvane/tolvane-helper"
printf '# callers of the helper\n%s\n%s\n' "$origin" "$addon" > "$R/etc/tolvane/tolvane-helper/allowed-origins"

rpm_ -i /tmp/first.rpm > "$top/install.log" 2>&1
check "rpm -i" is "$?" 0
check "  installed: $version" is "$(in_root rpm -q tolvane-helper 2> /dev/null)" "tolvane-helper-$version-1.$arch"
for f in tolvane-helper tolvane-helper-fetch tolvane-admin tolvane-register; do
  check "  /usr/lib/tolvane-helper/$f: 755 root root" is "$(stat_of /usr/lib/tolvane-helper/$f)" "755 root root"
done
check "  /usr/bin/tolvane-admin links to the program" is "$(readlink "$R/usr/bin/tolvane-admin")" ../lib/tolvane-helper/tolvane-admin
check "  the configuration got this machine's identifier" sh -c "[ -n \"\$(sed -n 's/.*\"machineId\": *\"\\([^\"]*\\)\".*/\\1/p' '$R/etc/tolvane/tolvane-helper/tolvane-helper.conf')\" ]"
first_id=$(machine_id)
for d in $chromium_dirs; do
  check "  $d/$m names the helper and the origin" sh -c "grep -qF '\"$helper\"' '$R$d/$m' && grep -qF '\"$origin\"' '$R$d/$m'"
  check "  $d/$m: 644 root root" is "$(stat_of $d/$m)" "644 root root"
done
check "  $firefox_dir/$m names the add-on" has "$firefox_dir/$m" "\"$addon\""
check "  no Firefox reads $lib64_dir here: nothing there" absent "$lib64_dir/$m"
in_root tolvane-admin diagnose > "$top/diagnose.log" 2>&1
check "  tolvane-admin diagnose: no check failed" is "$?" 0
in_root tolvane-admin query registrationInfo > "$top/query.log" 2>&1
check "  tolvane-admin query registrationInfo answers from the shipped configuration" grep -q '"companyId": *"ACME"' "$top/query.log"

# A Firefox package that, as Fedora's, lives in /usr/lib64/firefox and so
# reads /usr/lib64/mozilla: its arrival registers the helper there too.
mkdir -p "$top/ff/stage/usr/lib64/firefox"
cat > "$top/ff/firefox.spec" << 'SPEC'
Name: firefox
Version: 1
Release: 1
Summary: a stand-in for a Firefox built for /usr/lib64
License: none
BuildArch: noarch
%description
A stand-in.
%install
cp -a %{stage}/. %{buildroot}/
%files
%dir /usr/lib64/firefox
SPEC
rpmbuild -bb --quiet --define "_topdir $top/ff/top" --define "_rpmdir $top/ff" --define "_build_name_fmt firefox.rpm" \
  --define "stage $top/ff/stage" "$top/ff/firefox.spec" > "$top/ff.log" 2>&1
cp "$top/ff/firefox.rpm" "$R/tmp/firefox.rpm"
rpm_ -i /tmp/firefox.rpm > "$top/firefox.log" 2>&1
check "a Firefox in /usr/lib64 arrives" is "$?" 0
check "  $lib64_dir/$m names the helper and the add-on" \
  sh -c "grep -qF '\"$helper\"' '$R$lib64_dir/$m' && grep -qF '\"$addon\"' '$R$lib64_dir/$m'"

# The administrator changes the configuration and the callers; the upgrade
# keeps the one and registers the others.
sed -i 's/"HQ"/"Branch"/' "$R/etc/tolvane/tolvane-helper/tolvane-helper.conf"
printf '%s\n' "$other" > "$R/etc/tolvane/tolvane-helper/allowed-origins"
rpm_ -U /tmp/second.rpm > "$top/upgrade.log" 2>&1
check "rpm -U to $version.1" is "$?" 0
check "  installed: $version.1 alone" is "$(in_root rpm -q tolvane-helper 2> /dev/null)" "tolvane-helper-$version.1-1.$arch"
check "  the administrator's configuration is kept" has /etc/tolvane/tolvane-helper/tolvane-helper.conf '"Branch"'
check "  and its machine identifier" is "$(machine_id)" "$first_id"
check "  no .rpmnew: the shipped configuration did not change" absent /etc/tolvane/tolvane-helper/tolvane-helper.conf.rpmnew
for d in $chromium_dirs; do
  # The old version's removal scripts ran after the new one registered.
  check "  $d/$m is still there and allows the new caller" has "$d/$m" "\"chrome-extension://$other/\""
  check "  $d/$m no longer allows the removed origin" has_not "$d/$m" "$origin"
done
check "  Firefox's manifests are gone with the add-on" sh -c "[ ! -e '$R$firefox_dir/$m' ] && [ ! -e '$R$lib64_dir/$m' ]"
printf '%s\n%s\n' "$other" "$addon" > "$R/etc/tolvane/tolvane-helper/allowed-origins"
rpm_ -U --replacepkgs /tmp/second.rpm > "$top/reinstall.log" 2>&1
check "rpm -U --replacepkgs (the same version again)" is "$?" 0
check "  $firefox_dir/$m and $lib64_dir/$m name the add-on again" \
  sh -c "grep -qF '\"$addon\"' '$R$firefox_dir/$m' && grep -qF '\"$addon\"' '$R$lib64_dir/$m'"
check "  Chrome's manifest is still there" has /etc/opt/chrome/native-messaging-hosts/$m "$other"

rpm_ -e tolvane-helper > "$top/remove.log" 2>&1
check "rpm -e" is "$?" 0
for p in /usr/lib/tolvane-helper /usr/bin/tolvane-admin /usr/share/man/man1/tolvane-admin.1.gz \
         /usr/share/licenses/tolvane-helper /var/lib/tolvane-helper $lib64_dir/$m; do
  check "  removed $p" absent "$p"
done
for d in $chromium_dirs $firefox_dir; do
  check "  removed $d/$m" absent "$d/$m"
done
for d in /etc/opt/chrome /etc/opt/edge /etc/chromium /usr/lib/mozilla; do
  [ -e "$d" ] || check "  removed $d, which registering made" absent "$d"
done
check "  the changed configuration is kept as tolvane-helper.conf.rpmsave" \
  has /etc/tolvane/tolvane-helper/tolvane-helper.conf.rpmsave '"Branch"'
check "  the administrator's caller list stays" has /etc/tolvane/tolvane-helper/allowed-origins "$other"
rpm_ -e firefox > "$top/firefox-remove.log" 2>&1
rm -r "$R/etc/tolvane"

# Nothing left beside rpm's own bookkeeping. /usr/share/licenses is the
# distribution's (Fedora's filesystem package has it); rpm made it here.
umount "$R/tmp"
rmdir "$R/usr/share/licenses" 2> /dev/null
left=$(cd "$top/upper" && find . -mindepth 1 \( -path ./var/lib/rpm -o -path ./usr/lib/sysimage -o -path ./var/log \
  -o -path ./var/cache -o -path ./tmp -o -path ./root -o -path ./var/tmp -o -path ./var/lib/rpm-state \) -prune -o \
  \( -type d -exec sh -c '[ ! -d "/$1" ]' sh {} \; -print \) -o \( ! -type d -print \))
check "nothing of the package is left" is "$left" ""
[ -z "$left" ] || echo "$left"

if [ "$failed" != 0 ]; then
  for log in install diagnose query firefox upgrade reinstall remove; do
    echo "--- $log"
    cat "$top/$log.log" 2> /dev/null
  done
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
