// For tests only: a directory that stands in for "/" wherever Linux's
// machine-wide places are looked up or written (empty, as it starts: "/"
// itself). Windows ignores it. Not for use while another thread uses this
// module.
#pragma once

#include <string>

#include "internal/browsers/places.h"

namespace tolvane::browsers {

inline void SetRootForTesting(const std::string& root) { MachineRoot() = root; }

}  // namespace tolvane::browsers
