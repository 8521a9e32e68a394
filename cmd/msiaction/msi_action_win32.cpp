// The installer's custom actions: each runs the installed tolvane-admin.exe
// with one fixed command line and writes everything it printed into the
// installer's log, line by line, so that `msiexec ... /l*v FILE` shows why
// an installation failed and what a removal left for the accounts to do.
// An executable custom action cannot do that: Windows Installer keeps only
// its exit code, and once a failed installation is rolled back the program
// and the values it read are gone, so nothing can be asked again.
//
// The installer gives each deferred action the full path of the installed
// tolvane-admin.exe as its CustomActionData (a type-51 action sets it from
// [#tolvane_admin.exe]); the arguments are fixed here, so no property of
// the command line reaches them.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <string_view>
#include <vector>

#include "shared/os/spawn.h"
#include "shared/os/win32.h"

namespace {

using tolvane::os::Narrow;
using tolvane::os::Widen;

// Longer than any installation tolvane-admin makes (its own exchange with
// the helper ends within a minute); it only keeps a hung program from
// holding the installation for ever.
constexpr int kActionTimeoutMs = 10 * 60 * 1000;
// What one action writes into the log: tolvane-admin prints a few dozen
// lines, so only something gone wrong reaches this.
constexpr size_t kLogLimit = 256 * 1024;

// The installer's calls, from msi.dll in the system directory (as every
// DLL that is not one of the system's known ones; the process that loads
// this one, the installer's, has it loaded already).
struct Msi {
  decltype(&::MsiGetPropertyW) GetProperty;
  decltype(&::MsiCreateRecord) CreateRecord;
  decltype(&::MsiRecordSetStringW) RecordSetString;
  decltype(&::MsiProcessMessage) ProcessMessage;
  decltype(&::MsiCloseHandle) CloseHandle;
};

template <typename F>
bool Find(const char* name, F* f) {
  *f = reinterpret_cast<F>(reinterpret_cast<void*>(tolvane::os::SystemProc(L"msi.dll", name)));
  return *f != nullptr;
}

bool LoadMsi(Msi* m) {
  return Find("MsiGetPropertyW", &m->GetProperty) && Find("MsiCreateRecord", &m->CreateRecord) &&
         Find("MsiRecordSetStringW", &m->RecordSetString) && Find("MsiProcessMessage", &m->ProcessMessage) &&
         Find("MsiCloseHandle", &m->CloseHandle);
}

void Log(const Msi& msi, MSIHANDLE install, const std::string& line) {
  const MSIHANDLE record = msi.CreateRecord(1);
  if (record == 0) return;
  // The text is a field, not the template: brackets and braces in it
  // (paths, JSON) stay as they are.
  msi.RecordSetString(record, 0, L"[1]");
  msi.RecordSetString(record, 1, Widen(line).c_str());
  msi.ProcessMessage(install, INSTALLMESSAGE_INFO, record);
  msi.CloseHandle(record);
}

void LogOutput(const Msi& msi, MSIHANDLE install, std::string_view output, size_t* budget) {
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() > *budget) {
      Log(msi, install, "  (the rest of what it printed is not logged)");
      *budget = 0;
      return;
    }
    *budget -= line.size();
    Log(msi, install, "  " + std::string(line));
  }
}

std::string AdminPath(const Msi& msi, MSIHANDLE install) {
  DWORD n = 0;
  wchar_t empty[1] = {};
  if (msi.GetProperty(install, L"CustomActionData", empty, &n) != ERROR_MORE_DATA) return {};
  std::vector<wchar_t> buf(n + 1);
  n = static_cast<DWORD>(buf.size());
  if (msi.GetProperty(install, L"CustomActionData", buf.data(), &n) != ERROR_SUCCESS) return {};
  return Narrow(std::wstring_view(buf.data(), n));
}

// Runs the installed tolvane-admin with `args` and logs what it printed,
// each line indented below the command. A failure to start it or a failed
// command fails the action only when `must_succeed`.
UINT RunAdmin(MSIHANDLE install, const std::vector<std::string>& args, bool must_succeed) {
  const UINT failed = must_succeed ? ERROR_INSTALL_FAILURE : ERROR_SUCCESS;
  Msi msi;
  if (!LoadMsi(&msi)) return failed;
  std::string command = "tolvane-admin";
  for (const std::string& a : args) command += " " + a;
  const std::string admin = AdminPath(msi, install);
  if (admin.empty()) {
    Log(msi, install, command + ": the installer gave no path of tolvane-admin.exe");
    return failed;
  }
  tolvane::os::RunOptions o;
  o.argv.push_back(admin);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.timeout_ms = kActionTimeoutMs;
  tolvane::os::RunResult r;
  std::string err;
  Log(msi, install, "running " + admin + command.substr(std::string_view("tolvane-admin").size()));
  if (!tolvane::os::Run(o, &r, &err)) {
    Log(msi, install, command + ": " + err);
    return failed;
  }
  size_t budget = kLogLimit;
  LogOutput(msi, install, r.out, &budget);
  LogOutput(msi, install, r.err, &budget);
  if (r.timed_out) {
    Log(msi, install, command + ": stopped after " + std::to_string(kActionTimeoutMs / 60000) + " minutes");
    return failed;
  }
  Log(msi, install, command + ": exit status " + std::to_string(r.status));
  return r.status == 0 ? ERROR_SUCCESS : failed;
}

}  // namespace

// Writes the manifests and the configuration from the product's key; its
// failure fails the installation.
extern "C" __declspec(dllexport) UINT __stdcall InstallSystem(MSIHANDLE install) {
  return RunAdmin(install, {"install", "--system", "--installer"}, true);
}

// Takes the machine-wide registrations back (a rolled-back installation, a
// removal), and lists the accounts' own registrations that still name the
// helper. Never fails what runs it: a removal must not stop at a user's
// file.
extern "C" __declspec(dllexport) UINT __stdcall UninstallSystem(MSIHANDLE install) {
  return RunAdmin(install, {"uninstall", "--system"}, false);
}
