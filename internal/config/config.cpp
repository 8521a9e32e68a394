// Placeholder; replaced by the configuration reader and writer.
#include "internal/config/config.h"

namespace tolvane::config {

bool Parse(platform::File*, Config*, std::string*) { return true; }
Config Read(platform::File*) { return Config{}; }
std::string Write(platform::File&, Config&) { return ""; }
std::string Render(const Config&, const std::string&) { return "{}"; }
std::string Config::Write(platform::File& f) { return config::Write(f, *this); }
std::string Config::Generate(std::string* json) { *json = Render(*this, "\t"); return ""; }

}  // namespace tolvane::config
