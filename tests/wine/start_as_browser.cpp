// start-as-browser: a Windows program of the process tests, run under Wine
// by the Linux-side harness. It starts a program the way a browser starts
// a native-messaging host (os::StartAsBrowser, the same function the admin
// tool's diagnose uses) and stands between it and its own standard streams
// the way the browser would: what comes on its standard input is written
// to the program, and the end of it closes the program's input; what the
// program writes comes out on standard output (and, where the program's
// standard error is the browser's, on standard error).
//
//   start-as-browser --way cmd|direct|firefox [--close-output] PROGRAM [ARGS...]
//
// --close-output: closes our end of the program's standard output as soon
//   as it is open, as a browser that stops reading.
//
// An interrupt that reaches it (Wine turns SIGINT into a CTRL_C_EVENT) is
// passed on as a CTRL_C_EVENT to the console of the program (cmd.exe's,
// whose console the program shares, or the program's own), once the
// program's message task runs: the helper arms its signal handling before
// it starts the thread that reads its input, so a program with a second
// thread is one that ends on the event as it should. Its input is passed
// on from then on too, which makes it block reading its standard input
// only then: what the harness watches for (tests/support/spawn_posix.cpp).
//
// The last line on standard error is always "start-as-browser: status N",
// the status it then ends with: the program's exit status (cmd.exe's when
// the program never started). The harness takes that line off and knows
// from it that Wine did not lose the run. Status 125: a usage error; 126:
// the program could not be started.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shared/os/os.h"
#include "shared/os/spawn.h"
#include "shared/os/win32.h"

namespace {

using tolvane::os::Started;

std::atomic<int> echoes{0};
HANDLE interrupted = nullptr;

// Our own event comes back to us too, as one of the console's processes:
// that one is not passed on again. Nothing ends us but the program's end
// (the console closing with it included).
BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT) return TRUE;
  if (echoes > 0) {
    --echoes;
    return TRUE;
  }
  ::SetEvent(interrupted);
  return TRUE;
}

void Say(const std::string& text) {
  std::string ignored;
  tolvane::os::File::Stderr().WriteAll(text.data(), text.size(), &ignored);
}

int End(int status) {
  Say("start-as-browser: status " + std::to_string(status) + "\n");
  tolvane::os::ExitNow(status);
}

// The program: what we started, or through cmd.exe the process cmd.exe
// started from the program's file. 0 while there is none yet.
DWORD ProgramPid(DWORD started, bool through_cmd, const std::wstring& name, int* threads) {
  *threads = 0;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  DWORD pid = through_cmd ? 0 : started;
  PROCESSENTRY32W p{};
  p.dwSize = sizeof p;
  for (BOOL more = ::Process32FirstW(snap, &p); more && pid == 0; more = ::Process32NextW(snap, &p)) {
    if (p.th32ParentProcessID == started && ::lstrcmpiW(p.szExeFile, name.c_str()) == 0) pid = p.th32ProcessID;
  }
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL more = ::Thread32First(snap, &t); more && pid != 0; more = ::Thread32Next(snap, &t)) {
    if (t.th32OwnerProcessID == pid) ++*threads;
  }
  ::CloseHandle(snap);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = tolvane::os::Arguments(argc, argv);
  tolvane::os::RunOptions o;
  bool close_output = false;
  size_t i = 1;
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    if (args[i] == "--way" && i + 1 < args.size()) {
      const std::string& w = args[++i];
      if (w == "cmd") o.way = tolvane::os::StartWay::ThroughCmd;
      else if (w == "direct") o.way = tolvane::os::StartWay::Direct;
      else if (w == "firefox") o.way = tolvane::os::StartWay::Firefox;
      else return End(125);
    } else if (args[i] == "--close-output") {
      close_output = true;
    } else {
      return End(125);
    }
  }
  if (o.way == tolvane::os::StartWay::Plain || i >= args.size()) {
    Say("usage: start-as-browser --way cmd|direct|firefox [--close-output] PROGRAM [ARGS...]\n");
    return End(125);
  }
  o.argv.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  o.timeout_ms = 60000;
  interrupted = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

  Started s;
  std::string err;
  if (!tolvane::os::StartAsBrowser(o, &s, &err)) {
    Say("start-as-browser: " + err + "\n");
    return End(126);
  }
  if (close_output) s.CloseOutput();
  const bool through_cmd = o.way == tolvane::os::StartWay::ThroughCmd ||
                           (o.way == tolvane::os::StartWay::Direct && !o.argv[0].ends_with(".exe"));
  const std::wstring program = tolvane::os::Widen(o.argv[0]);
  const std::wstring name = program.substr(program.find_last_of(L"\\/") + 1);
  HANDLE armed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

  // Ours as they are now: attaching to the program's console later must
  // not make its handles ours.
  tolvane::os::File stdin_file = tolvane::os::File::Stdin();
  tolvane::os::File stdout_file = tolvane::os::File::Stdout();
  tolvane::os::File stderr_file = tolvane::os::File::Stderr();
  std::thread out([&s, &stdout_file] {
    char buf[65536];
    size_t got = 0;
    std::string e;
    while (s.Read(false, buf, sizeof buf, &got, &e) && got > 0) {
      if (!stdout_file.WriteAll(buf, got, &e)) break;
    }
  });
  std::thread errs([&s, &stderr_file] {
    char buf[65536];
    size_t got = 0;
    std::string e;
    while (s.Read(true, buf, sizeof buf, &got, &e) && got > 0) stderr_file.WriteAll(buf, got, &e);
  });
  std::thread in([&s, &stdin_file, armed] {
    ::WaitForSingleObject(armed, INFINITE);
    char buf[65536];
    size_t got = 0;
    std::string e;
    while (stdin_file.Read(buf, sizeof buf, &got, &e) && got > 0) {
      if (!s.Write(std::string_view(buf, got), &e)) return;
    }
    s.CloseInput();
  });
  in.detach();

  // The program's own end is the run's: through cmd.exe, Wine's cmd.exe
  // ends on the console's interrupt before the program does (the one of
  // Windows waits for it), and says so in its status.
  int status = -1;
  HANDLE own = nullptr;
  bool is_armed = false, attached = false, wanted = false;
  while (own != nullptr ? ::WaitForSingleObject(own, 0) == WAIT_TIMEOUT : !s.Wait(0, &status)) {
    if (!is_armed) {
      int threads = 0;
      const DWORD pid = ProgramPid(static_cast<DWORD>(s.pid()), through_cmd, name, &threads);
      if (own == nullptr && pid != 0) own = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
      if (own != nullptr && threads >= 2) {
        is_armed = true;
        ::SetEvent(armed);
      }
    }
    wanted = wanted || ::WaitForSingleObject(interrupted, 10) == WAIT_OBJECT_0;
    // Under Firefox the program has no console: nothing to pass on.
    if (!wanted || !is_armed || o.way == tolvane::os::StartWay::Firefox) continue;
    if (!attached) {
      // Attaching makes the console's handles our standard ones where they
      // were not, and ours are pipes to the harness.
      const HANDLE std_handles[3] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                                     ::GetStdHandle(STD_ERROR_HANDLE)};
      ::FreeConsole();
      attached = ::AttachConsole(static_cast<DWORD>(s.pid())) != 0;
      ::SetStdHandle(STD_INPUT_HANDLE, std_handles[0]);
      ::SetStdHandle(STD_OUTPUT_HANDLE, std_handles[1]);
      ::SetStdHandle(STD_ERROR_HANDLE, std_handles[2]);
      if (!attached) {
        Say("start-as-browser: cannot attach to the console: " + tolvane::os::WinErrorText(::GetLastError()) + "\n");
      }
    }
    if (attached) {
      ++echoes;
      if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) --echoes;
    }
    wanted = false;
  }
  if (own != nullptr) {
    DWORD code = 0;
    ::GetExitCodeProcess(own, &code);
    status = static_cast<int>(code);
  }
  // Whatever it left running goes with it, and with that the last writers
  // of its pipes.
  s.Kill();
  out.join();
  errs.join();
  return End(status);
}
