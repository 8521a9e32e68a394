// Fresh machine identifiers.
#pragma once

#include <string>

namespace tolvane::util {

// A random RFC 4122 version-4 UUID in canonical lower-case text form, from
// the system's cryptographic source. Aborts the process if that source
// fails. Thread-safe.
std::string GenerateMachineID();

}  // namespace tolvane::util
