#!/bin/sh
# msi-finish.sh PACKAGE.msi
# Adds to a package built by wixl what wixl cannot express, with msibuild
# and msiinfo (msitools; MSIBUILD and MSIINFO name other copies). Run once
# on a fresh wixl output.
set -eu
msi=$1
msibuild=${MSIBUILD:-msibuild}
msiinfo=${MSIINFO:-msiinfo}

sql() { "$msibuild" "$msi" -q "$1"; }
# msiinfo writes CR LF line ends.
property() { "$msiinfo" export "$msi" Property | tr -d '\r' | awk -F '\t' -v p="$1" '$1 == p { print $2 }'; }

upgrade_code=$(property UpgradeCode)
version=$(property ProductVersion)
[ -n "$upgrade_code" ] && [ -n "$version" ] || { echo "$msi: no UpgradeCode or ProductVersion" >&2; exit 1; }

# The configuration the helper trusts lives in C:\ProgramData, where every
# user may create folders and owns what they create. Both levels get a
# protected ACL owned by SYSTEM: administrators and SYSTEM write, users only
# read. Resetting the owner matters when a user made the folder before the
# installation; protecting the parent keeps that user from moving the
# configuration folder aside and making another.
locked='O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)'
sql "CREATE TABLE \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\` CHAR(72) NOT NULL, \`LockObject\` CHAR(72) NOT NULL, \`Table\` CHAR(32) NOT NULL, \`SDDLText\` LONGCHAR NOT NULL, \`Condition\` CHAR(255) PRIMARY KEY \`MsiLockPermissionsEx\`)"
sql "INSERT INTO \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\`, \`LockObject\`, \`Table\`, \`SDDLText\`) VALUES ('LockDataVendorDir', 'DataVendorDir', 'CreateFolder', '$locked')"
sql "INSERT INTO \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\`, \`LockObject\`, \`Table\`, \`SDDLText\`) VALUES ('LockConfigDir', 'CONFIGDIR', 'CreateFolder', '$locked')"

# The manifests are written by a custom action, so no File row removes
# them; these rows do, when the helper's component goes.
for f in com.tolvane.helper.json com.tolvane.helper.firefox.json; do
  sql "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`) VALUES ('Remove_$f', 'HelperExe', '$f', 'INSTALLDIR', 2)"
done

# wixl drops Execute="rollback": UnwriteManifests must run only when the
# installation is rolled back, as SYSTEM, its result ignored. 3393 = 1 (a
# DLL in the Binary table) + 0x40 (result ignored) + 0x100 (rollback) +
# 0x400 (in the script) + 0x800 (not impersonated).
sql "UPDATE \`CustomAction\` SET \`Type\` = 3393 WHERE \`Action\` = 'UnwriteManifests'"

# A rebuilt package of the same version replaces the installed one instead
# of installing beside it: the upgrade range includes this version.
# (Attributes is part of the key, so the row is replaced, not updated.)
sql "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'"
sql "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')"

# Properties given on the msiexec command line reach the elevated part of
# the installation only when listed here.
secure=$(property SecureCustomProperties)
sql "UPDATE \`Property\` SET \`Value\` = '${secure:+$secure;}ALLOWED_ORIGINS;ALLOWED_EXTENSIONS;COMPANY_ID;SITE_ID;HOST_ID;USER_ID;ASSET_ID' WHERE \`Property\` = 'SecureCustomProperties'"
