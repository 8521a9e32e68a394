// Feeds arbitrary bytes to the configuration reader (config::Parse over a
// file). A configuration that reads must render to a text that reads back
// to the same configuration, in both the compact and the indented form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/memfile.h"
#include "internal/config/config.h"

using tolvane::fuzzing::Check;

namespace {

bool ParseFile(std::string_view text, tolvane::config::Config* cfg, std::string* err) {
  tolvane::os::File file = tolvane::fuzzing::MemFile(text);
  return tolvane::config::Parse(&file, cfg, err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::config::Config cfg;
  std::string err;
  const bool ok = ParseFile(std::string_view(reinterpret_cast<const char*>(data), size), &cfg, &err);
  Check(ok == err.empty());
  const std::string shown = tolvane::config::DefaultText(cfg);
  if (!ok) return 0;

  for (const char* indent : {"", "    ", "\t"}) {
    const std::string text = tolvane::config::Render(cfg, indent);
    tolvane::config::Config again;
    Check(ParseFile(text, &again, &err));
    Check(tolvane::config::ParseText(text, &again, &err));
    Check(tolvane::config::Render(again, indent) == text);
    Check(tolvane::config::DefaultText(again) == shown);
  }
  return 0;
}
