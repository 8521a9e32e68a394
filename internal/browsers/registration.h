// Writing and taking back the registrations that places.h reads:
// registration_posix.cpp and registration_win32.cpp each define them.
// Failures come back as texts.
#pragma once

#include <string>

#include "internal/browsers/browser.h"
#include "internal/browsers/places.h"

namespace tolvane::browsers {

// Makes `b` find the manifest at `manifest`. On Windows this writes the
// registry value (*done says what happened, "" when nothing had to change);
// on Linux the file's place already is the registration, except that a
// machine-wide Firefox manifest is copied to /usr/lib64/mozilla/... when
// this machine's Firefox lives in /usr/lib64/firefox.
bool Register(const Browser& b, const Placement& p, const std::string& manifest, std::string* done, std::string* err);

// Takes back what Register did, with the keys Register made above its own
// once they are empty. *manifest is the manifest file the registration
// named ("" when `b` had none); the file itself is left to the caller.
// *done says what was removed ("" when nothing), one line each. On Linux
// the copy in /usr/lib64/mozilla/... is removed here, when it is a manifest
// of ours.
bool Unregister(const Browser& b, const Placement& p, std::string* manifest, std::string* done, std::string* err);

}  // namespace tolvane::browsers
