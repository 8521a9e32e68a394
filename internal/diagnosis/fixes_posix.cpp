// Linux: fixes as POSIX shell commands, the Debian package's list of
// callers, and the per-user registrations in every home directory.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "internal/browsers/manifest.h"
#include "internal/diagnosis/fixes.h"
#include "internal/platform/platform.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"

namespace tolvane::diagnosis {
using namespace ::tolvane::browsers;
namespace {

// Where the package puts its programs and the list tolvane-register reads.
constexpr const char* kPackageHelper = "/usr/lib/tolvane-helper/tolvane-helper";
constexpr const char* kPackageRegister = "/usr/lib/tolvane-helper/tolvane-register";
constexpr const char* kPackageList = "/etc/tolvane/tolvane-helper/allowed-origins";

// sh reads a word in single quotes as it is, and every path as it is
// given: there is always a word, and ShellWord and PathWord are this.
std::string Quoted(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./:@%+=,").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Words(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) out += ' ' + Quoted(p);
  return out;
}

}  // namespace

std::optional<std::string> ShellWord(const std::string& word) { return Quoted(word); }

std::optional<std::string> PathWord(const std::string& path) { return Quoted(path); }

std::string InWords(const std::string& what) { return what; }

std::string PackageCallerFix(const std::string& helper, const std::string& caller) {
  struct stat st;
  if (helper != kPackageHelper || ::stat(kPackageRegister, &st) != 0) return "";
  if (caller.empty()) return kPackageRegister;
  return "printf '%s\\n' " + caller + " >> " + kPackageList + " && " + kPackageRegister;
}

std::string PackageListLacks(const std::string& helper, const std::string& caller) {
  if (PackageCallerFix(helper, "").empty()) return "";
  // The list and the drop-ins beside it, each a short file of root's (the
  // package refuses anything else, and so a caller read here counts only
  // where the package reads it too).
  std::vector<std::string> files = {kPackageList};
  std::error_code ec;
  std::vector<std::string> drop_ins;
  for (const auto& e : std::filesystem::directory_iterator(std::string(kPackageList) + ".d", ec)) {
    if (e.path().extension() == ".list") drop_ins.push_back(e.path().string());
  }
  std::sort(drop_ins.begin(), drop_ins.end());
  files.insert(files.end(), drop_ins.begin(), drop_ins.end());
  for (const std::string& f : files) {
    std::string text, why;
    if (os::ReadFileBounded(f, 1 << 16, &text, &why) != os::ReadResult::Ok) continue;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
      const size_t first = line.find_first_not_of(" \t"), last = line.find_last_not_of(" \t");
      if (first == std::string::npos) continue;
      line = line.substr(first, last - first + 1);
      if (line == caller || NormalizeOrigin(line) == caller) return "";
    }
  }
  return kPackageList;
}

namespace {
// chmod of the files with `file_mode`, and of the directories with a+x.
std::string FixClosed(const std::vector<std::string>& closed, const char* file_mode) {
  std::vector<std::string> files, dirs;
  for (const std::string& p : closed) (os::IsDirectory(p, false) ? dirs : files).push_back(p);
  std::string out;
  if (!files.empty()) out = std::string("chmod ") + file_mode + Words(files);
  if (!dirs.empty()) out += (out.empty() ? "" : " && ") + std::string("chmod a+x") + Words(dirs);
  return out;
}
}  // namespace

std::string FixClosedToOthers(const std::vector<std::string>& closed) { return FixClosed(closed, "a+r"); }

std::string FixNotRunnableByOthers(const std::vector<std::string>& closed) { return FixClosed(closed, "a+rx"); }

std::string FixForeignOwner(const std::vector<std::string>& paths) { return "chown root" + Words(paths); }

std::string FixOpenToOthers(const std::vector<std::string>& paths) { return "chmod go-w" + Words(paths); }

std::string FixNotExecutable(const std::string& program) {
  struct stat st;
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0111) return "";
  return "chmod a+x " + Quoted(program);
}

std::string FixPolicyAllowHost(const std::string& where) {
  // The browsers read every *.json file of the directory.
  const std::string file = platform::Join({platform::Dir(where), "tolvane-helper-allow.json"});
  return "printf '%s\\n' '{\"NativeMessagingAllowlist\": [\"" + std::string(kHostName) + "\"]}' > " + Quoted(file);
}

std::string FixLogFile(const std::string& path) {
  const std::string uid = std::to_string(::geteuid());
  return "chown " + uid + " " + Quoted(path) + " && chmod u+rw " + Quoted(path);
}

std::optional<std::string> AdminCommand() { return std::string("tolvane-admin"); }

std::string FixRemoveAccountRegistration(const Account& a, const Registration& r) {
  return "runuser -u " + Quoted(a.user) + " -- rm -f -- " + Quoted(r.manifest);
}

std::string FixRemoveLeftRegistration(const Account& a, const Registration& r) {
  return FixRemoveAccountRegistration(a, r);
}

std::string AccountLogPlaces() {
  const std::string name = platform::PlatformConfig().GetEntry(platform::LogFileType).Name;
  // Appended rather than "~" + ...: GCC 12 at -O3 warns (-Wrestrict) on a literal plus a temporary.
  std::string out = "~";
  out += platform::PlatformUserLogPath();
  out += "/" + name + " (and " + name + ".1 once rotated), or /tmp/tolvane-helper-<uid>/" + name +
         "/ where the account's home was not its own";
  return out;
}

std::string FixRemoveAccountLog() {
  // As the account, so that a link it put on the way is followed with its
  // own rights, from its home (runuser sets HOME to it, where cd goes).
  const std::string log = std::string(platform::PlatformUserLogPath()).substr(1) + "/" +
                          platform::PlatformConfig().GetEntry(platform::LogFileType).Name;
  return "runuser -u <account> -- sh -c 'cd && rm -f -- " + log + " " + log + ".1'";
}

std::string FixAsAccount(const Account& a, const std::string& command) {
  return "runuser -u " + Quoted(a.user) + " -- env -u XDG_CONFIG_HOME -u CHROME_CONFIG_HOME " + command;
}

bool IsCommandLine(const std::string& fix) {
  const std::string_view first = std::string_view(fix).substr(0, fix.find(' '));
  for (const std::string_view program :
       {std::string_view("tolvane-admin"), std::string_view("chmod"), std::string_view("chown"),
        std::string_view("runuser"), std::string_view("rm"), std::string_view("printf"), std::string_view("flatpak"),
        std::string_view("gdbus"), std::string_view(kPackageRegister)}) {
    if (first == program) return true;
  }
  return false;
}

std::string ScriptOf(const std::vector<ScriptEntry>& entries) {
  std::string out = "#!/bin/sh\n";
  for (const ScriptEntry& e : entries) {
    out += "\n# " + e.comment + "\n";
    if (!e.command.empty()) out += e.command + "\n";
  }
  return out;
}

}  // namespace tolvane::diagnosis
