// The fixes in this platform's words (internal/diagnosis/fixes.h), which
// install and uninstall print too.
#pragma once

#include "internal/diagnosis/fixes.h"

namespace tolvane::admin {

using diagnosis::AccountLogPlaces;
using diagnosis::AdminCommand;
using diagnosis::FixAsAccount;
using diagnosis::FixClosedToOthers;
using diagnosis::FixForeignOwner;
using diagnosis::FixLogFile;
using diagnosis::FixNotExecutable;
using diagnosis::FixNotRunnableByOthers;
using diagnosis::FixOpenToOthers;
using diagnosis::FixPolicyAllowHost;
using diagnosis::FixRemoveAccountLog;
using diagnosis::FixRemoveAccountRegistration;
using diagnosis::FixRemoveLeftRegistration;
using diagnosis::InWords;
using diagnosis::IsCommandLine;
using diagnosis::PackageCallerFix;
using diagnosis::PackageListLacks;
using diagnosis::PathWord;
using diagnosis::ScriptEntry;
using diagnosis::ScriptOf;
using diagnosis::ShellWord;

}  // namespace tolvane::admin
