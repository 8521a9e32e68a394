#include "shared/os/spawn.h"

#include <atomic>
#include <cwctype>
#include <thread>

#include "shared/os/win32.h"

namespace tolvane::os {

namespace {

// Quotes one argument so that the C runtime's splitting gives it back.
std::wstring QuoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out += c;
      backslashes = 0;
    } else {
      out.append(backslashes, L'\\');
      out += c;
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

void Drain(HANDLE h, std::string* into) {
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
}

// --- The Chromium family ------------------------------------------------------
// chrome/browser/extensions/api/messaging/launch_context_win.cc (2024) and
// base/command_line.cc, base/process/launch_win.cc.

// base::CommandLine's quoting of one word (QuoteForCommandLineToArgvW): in
// quotes when it holds a space, a tab, a backslash or a quote (so a Windows
// path always); a run of backslashes doubled only before a quote or the
// end; a quote as \". An empty word stays empty, and so disappears.
std::wstring ChromiumQuote(const std::wstring& a) {
  if (a.find_first_of(L" \t\\\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == L'\\') {
      size_t end = i + 1;
      while (end < a.size() && a[end] == L'\\') ++end;
      out.append((end - i) * (end == a.size() || a[end] == L'"' ? 2 : 1), L'\\');
      i = end - 1;
    } else if (a[i] == L'"') {
      out += L"\\\"";
    } else {
      out += a[i];
    }
  }
  return out + L"\"";
}

// base::CommandLine::GetCommandLineString: the program, then each word; a
// word that reads as a switch ("--name=value", "-x", "/x"; not after a
// lone "--") keeps its name as it is and has only its value quoted.
std::wstring ChromiumCommandLine(const std::vector<std::string>& argv) {
  std::wstring line = ChromiumQuote(Widen(argv[0]));
  bool switches = true;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::wstring a = Widen(argv[i]);
    line += L' ';
    switches = switches && a != L"--";
    const size_t prefix = a.rfind(L"--", 0) == 0 ? 2 : !a.empty() && (a[0] == L'-' || a[0] == L'/') ? 1 : 0;
    if (switches && prefix > 0 && prefix < a.size()) {
      const size_t equals = a.find(L'=');
      line += a.substr(0, equals);
      if (equals != std::wstring::npos) line += L"=" + ChromiumQuote(a.substr(equals + 1));
    } else {
      line += ChromiumQuote(a);
    }
  }
  return line;
}

// --- Firefox ------------------------------------------------------------------
// toolkit/components/extensions/NativeMessaging.sys.mjs and
// toolkit/modules/subprocess/subprocess_win.worker.js,
// subprocess_shared_win.js.

// What JavaScript's \s matches.
bool IsScriptSpace(wchar_t c) {
  return c == L' ' || (c >= 0x09 && c <= 0x0d) || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

// Firefox's quoting of one word (quoteString): in quotes only when it holds
// white space or a quote; a run of backslashes doubled before a quote or
// the end, a quote escaped.
std::wstring FirefoxQuote(const std::wstring& a) {
  bool quote = false;
  for (wchar_t c : a) quote = quote || c == L'"' || IsScriptSpace(c);
  if (!quote) return a;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 : backslashes, L'\\');
    out += c == L'"' ? L"\\\"" : std::wstring(1, c);
    backslashes = 0;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

bool EndsWithNoCase(const std::wstring& s, const wchar_t* suffix) {
  const std::wstring tail(suffix);
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (std::towlower(s[s.size() - tail.size() + i]) != std::towlower(tail[i])) return false;
  }
  return true;
}

// --- Both ---------------------------------------------------------------------

// The program's directory, where the browsers start it.
std::wstring DirOf(const std::wstring& program) {
  const size_t slash = program.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L"";
  std::wstring dir = program.substr(0, slash);
  if (dir.size() == 2 && dir[1] == L':') dir += L'\\';
  return dir;
}

std::wstring Environment(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return L"";
  std::wstring value(n, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

// The browser draws the pipes' names at random, so that no other program
// can guess them and open a pipe first.
std::wstring RandomToken() {
  static const auto gen = reinterpret_cast<LONG(WINAPI*)(void*, unsigned char*, ULONG, ULONG)>(
      reinterpret_cast<void*>(SystemProc(L"bcrypt.dll", "BCryptGenRandom")));
  static std::atomic<unsigned long long> counter{0};
  unsigned long long token = 0;
  // BCRYPT_USE_SYSTEM_PREFERRED_RNG; without it the name is at least ours alone.
  if (gen == nullptr || gen(nullptr, reinterpret_cast<unsigned char*>(&token), sizeof token, 0x2) != 0) {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    token = (static_cast<unsigned long long>(::GetCurrentProcessId()) << 40) ^
            static_cast<unsigned long long>(now.QuadPart) ^ ++counter;
  }
  wchar_t text[20];
  swprintf(text, 20, L"%llx", token);
  return text;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = h;
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// One transfer on `h` (overlapped or not), waited for.
bool Transfer(HANDLE h, bool write, void* buf, DWORD n, DWORD* done, DWORD* error) {
  OVERLAPPED ov{};
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ov.hEvent = event.get();
  *done = 0;
  const BOOL ok = write ? ::WriteFile(h, buf, n, nullptr, &ov) : ::ReadFile(h, buf, n, nullptr, &ov);
  if ((ok || ::GetLastError() == ERROR_IO_PENDING) && ::GetOverlappedResult(h, &ov, done, TRUE)) return true;
  *error = ::GetLastError();
  return false;
}

// A process of ours until it has ended: in a job that ends it and all it
// started when we end it or go ourselves. The browsers put no job around a
// host (Firefox one of its own, which this follows); nothing in the program
// can tell.
Handle JobFor(HANDLE process, bool breakaway_ok) {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | (breakaway_ok ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0);
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info) ||
      !::AssignProcessToJobObject(job.get(), process)) {
    job.reset();
  }
  return job;
}

// Starts `line` suspended, puts it in a job and lets it run.
bool CreateSuspended(const wchar_t* application, std::wstring line, DWORD flags, const std::wstring& dir,
                     STARTUPINFOW* si, bool inherit, bool breakaway_ok, Handle* process, Handle* job, DWORD* pid,
                     std::string* err) {
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(application, line.data(), nullptr, nullptr, inherit, flags | CREATE_SUSPENDED, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), si, &pi)) {
    *err = WinErrorText(::GetLastError());
    return false;
  }
  process->reset(pi.hProcess);
  *job = JobFor(pi.hProcess, breakaway_ok);
  *pid = pi.dwProcessId;
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  return true;
}

// The attribute list that lets exactly `handles` be inherited.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritList() {
    if (ok_) ::DeleteProcThreadAttributeList(list_);
  }
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

}  // namespace

struct Started::State {
  Handle process, job;
  DWORD pid = 0;
  Handle in, out, err;                       // our ends; null when not ours or closed
  bool in_opened = true, out_opened = true;  // whether the program opened its end
  ~State() {
    if (job) ::TerminateJobObject(job.get(), 1);
    else if (process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(process.get(), 1);
  }
};

Started::Started() : s_(std::make_unique<State>()) {}
Started::Started(Started&& other) noexcept = default;
Started& Started::operator=(Started&& other) noexcept = default;
Started::~Started() = default;

bool Started::Write(std::string_view data, std::string* err) {
  if (!s_->in) {
    *err = s_->in_opened ? "standard input is closed" : "the program never opened its standard input";
    return false;
  }
  while (!data.empty()) {
    DWORD chunk = data.size() > 0x100000 ? 0x100000 : static_cast<DWORD>(data.size()), done = 0, error = 0;
    if (!Transfer(s_->in.get(), true, const_cast<char*>(data.data()), chunk, &done, &error)) {
      *err = WinErrorText(error);
      return false;
    }
    data.remove_prefix(done);
  }
  return true;
}

bool Started::Read(bool error, char* buf, size_t n, size_t* got, std::string* err) {
  *got = 0;
  const Handle& h = error ? s_->err : s_->out;
  if (!h) return true;
  DWORD done = 0, code = 0;
  if (Transfer(h.get(), false, buf, n > 0x100000 ? 0x100000 : static_cast<DWORD>(n), &done, &code)) {
    *got = done;
    return true;
  }
  // Its end closed: that is the end of what it writes.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF || code == ERROR_PIPE_NOT_CONNECTED) return true;
  *err = WinErrorText(code);
  return false;
}

bool Started::has_error() const { return static_cast<bool>(s_->err); }
void Started::CloseInput() { s_->in.reset(); }
void Started::CloseOutput() { s_->out.reset(); }

bool Started::Wait(int timeout_ms, int* status) {
  if (::WaitForSingleObject(s_->process.get(), timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms)) !=
      WAIT_OBJECT_0) {
    return false;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(s_->process.get(), &code);
  *status = static_cast<int>(code);
  return true;
}

void Started::Kill() {
  if (s_->job) ::TerminateJobObject(s_->job.get(), 1);
  else ::TerminateProcess(s_->process.get(), 1);
}

int64_t Started::pid() const { return s_->pid; }

namespace {

// Two named pipes as the Chromium family makes them, byte mode, overlapped,
// one instance each, with the system's buffer size: the program's standard
// input (we write) and output (we read).
bool ChromiumPipes(std::wstring* in_name, std::wstring* out_name, Handle* in, Handle* out, std::string* err) {
  const std::wstring token = RandomToken();
  *out_name = L"\\\\.\\pipe\\chrome.nativeMessaging.out." + token;
  *in_name = L"\\\\.\\pipe\\chrome.nativeMessaging.in." + token;
  out->reset(::CreateNamedPipeW(out_name->c_str(),
                                PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE, 1, 0, 0, 5000, nullptr));
  if (*out) {
    in->reset(::CreateNamedPipeW(in_name->c_str(),
                                 PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE, 1, 0, 0, 5000, nullptr));
  }
  if (!*out || !*in) {
    *err = "pipe: " + WinErrorText(::GetLastError());
    return false;
  }
  return true;
}

// Waits until the program has opened both pipes (cmd.exe opens them for
// the redirections before it looks for the program), or has ended without,
// which leaves the one it did not open unusable, as it is for the browser.
bool AwaitPipes(Started::State* s, int timeout_ms, std::string* err) {
  struct Pending {
    Handle* pipe = nullptr;
    bool* opened = nullptr;
    OVERLAPPED ov{};
    Handle event;
    bool waiting = false;
  } pending[2];
  pending[0].pipe = &s->in, pending[0].opened = &s->in_opened;
  pending[1].pipe = &s->out, pending[1].opened = &s->out_opened;
  for (Pending& p : pending) {
    p.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    p.ov.hEvent = p.event.get();
    *p.opened = ::ConnectNamedPipe(p.pipe->get(), &p.ov) || ::GetLastError() == ERROR_PIPE_CONNECTED;
    p.waiting = !*p.opened && ::GetLastError() == ERROR_IO_PENDING;
  }
  const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  bool ended = false;
  while (!ended && (pending[0].waiting || pending[1].waiting)) {
    HANDLE objects[3];
    Pending* of[3] = {};
    DWORD n = 0;
    for (Pending& p : pending) {
      if (p.waiting) of[n] = &p, objects[n++] = p.event.get();
    }
    objects[n++] = s->process.get();
    const ULONGLONG now = ::GetTickCount64();
    const DWORD w = ::WaitForMultipleObjects(n, objects, FALSE, now >= until ? 0 : static_cast<DWORD>(until - now));
    if (w == WAIT_TIMEOUT || w == WAIT_FAILED) {
      *err = "the program did not open its standard input and output within " + std::to_string(timeout_ms) + " ms";
      return false;
    }
    const DWORD which = w - WAIT_OBJECT_0;
    if (which + 1 == n) {
      ended = true;
      break;
    }
    DWORD ignored = 0;
    of[which]->waiting = false;
    *of[which]->opened = ::GetOverlappedResult(of[which]->pipe->get(), &of[which]->ov, &ignored, FALSE) != 0;
  }
  for (Pending& p : pending) {
    if (p.waiting) {
      DWORD ignored = 0;
      ::CancelIoEx(p.pipe->get(), &p.ov);
      ::GetOverlappedResult(p.pipe->get(), &p.ov, &ignored, TRUE);
    }
    if (!*p.opened) p.pipe->reset();
  }
  return true;
}

// %COMSPEC% /d /s /c "<command line>" < <in pipe> > <out pipe>, from the
// program's directory, hidden, inheriting nothing. A browser has no console,
// so that cmd.exe gets a new one; we may have one, and ask for the new one.
bool StartThroughCmd(const RunOptions& o, Started::State* s, std::string* err) {
  const std::wstring comspec = Environment(L"COMSPEC");
  if (comspec.empty()) {
    *err = "COMSPEC is not set";
    return false;
  }
  std::wstring in_name, out_name;
  if (!ChromiumPipes(&in_name, &out_name, &s->in, &s->out, err)) return false;
  std::wstring line = comspec + L" /d /s /c \"" + ChromiumCommandLine(o.argv) + L"\" < " + in_name + L" > " + out_name;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  if (!CreateSuspended(nullptr, line, CREATE_NEW_CONSOLE, DirOf(Widen(o.argv[0])), &si, false, false, &s->process,
                       &s->job, &s->pid, err)) {
    *err = "start " + Narrow(comspec) + ": " + *err;
    return false;
  }
  return AwaitPipes(s, o.timeout_ms, err);
}

// The program itself, with the client ends of the same pipes (opened first,
// by us) inherited as its standard input and output and the browser's own
// standard error, which it mostly has not: none. Hidden, with a console of
// its own, as above.
bool StartDirect(const RunOptions& o, Started::State* s, std::string* err) {
  std::wstring in_name, out_name;
  if (!ChromiumPipes(&in_name, &out_name, &s->in, &s->out, err)) return false;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle out(::CreateFileW(out_name.c_str(), FILE_WRITE_DATA | SYNCHRONIZE, 0, &inherit, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  Handle in(::CreateFileW(in_name.c_str(), FILE_READ_DATA | SYNCHRONIZE, 0, &inherit, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out || !in) {
    *err = "pipe: " + WinErrorText(::GetLastError());
    return false;
  }
  InheritList list({in.get(), out.get()});
  if (!list.ok()) {
    *err = "handle list: " + WinErrorText(::GetLastError());
    return false;
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = out.get();
  si.StartupInfo.hStdError = nullptr;
  si.lpAttributeList = list.get();
  if (!CreateSuspended(nullptr, ChromiumCommandLine(o.argv), EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_CONSOLE,
                       DirOf(Widen(o.argv[0])), &si.StartupInfo, true, false, &s->process, &s->job, &s->pid, err)) {
    *err = "start " + o.argv[0] + ": " + *err;
    return false;
  }
  return AwaitPipes(s, o.timeout_ms, err);
}

// Firefox's pipe (win32.createPipe): \\.\Pipe\SubProcessPipe.<pid>.<n>, byte
// mode, 4096 bytes each way, its server end read and its client end
// written, both inheritable at first; ours is then copied uninheritable.
bool FirefoxPipe(DWORD read_flags, DWORD write_flags, Handle* read, Handle* write) {
  static std::atomic<unsigned> next{0};
  const std::wstring name =
      L"\\\\.\\Pipe\\SubProcessPipe." + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(next++);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  read->reset(::CreateNamedPipeW(name.c_str(), read_flags | PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                 4096, 0, &inherit));
  if (!*read) return false;
  write->reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                             write_flags | FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(*write);
}

Handle Uninheritable(Handle h) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h.get(), ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

// The program itself with the three pipes inherited (only those), without
// a console window, suspended until it is in a job of its own. Each word
// quoted as Firefox quotes it; a batch file runs through
// `cmd.exe /s/c "<words>"` instead. From the program's directory.
bool StartFirefox(const RunOptions& o, Started::State* s, std::string* err) {
  Handle child_in, in, out, child_out, errs, child_err;
  if (!FirefoxPipe(0, FILE_FLAG_OVERLAPPED, &child_in, &in) ||
      !FirefoxPipe(FILE_FLAG_OVERLAPPED, 0, &out, &child_out) ||
      !FirefoxPipe(FILE_FLAG_OVERLAPPED, 0, &errs, &child_err)) {
    *err = "pipe: " + WinErrorText(::GetLastError());
    return false;
  }
  s->in = Uninheritable(std::move(in));
  s->out = Uninheritable(std::move(out));
  s->err = Uninheritable(std::move(errs));
  std::wstring command = Widen(o.argv[0]);
  const std::wstring dir = DirOf(command);
  std::vector<std::wstring> words;
  for (const std::string& a : o.argv) words.push_back(FirefoxQuote(Widen(a)));
  if (EndsWithNoCase(command, L".bat") || EndsWithNoCase(command, L".cmd")) {
    std::wstring joined;
    for (const std::wstring& w : words) joined += (joined.empty() ? L"" : L" ") + w;
    command = Environment(L"COMSPEC");
    words = {L"cmd.exe", L"/s/c", L"\"" + joined + L"\""};
  }
  std::wstring line;
  for (const std::wstring& w : words) line += (line.empty() ? L"" : L" ") + w;
  InheritList list({child_in.get(), child_out.get(), child_err.get()});
  if (!list.ok()) {
    *err = "handle list: " + WinErrorText(::GetLastError());
    return false;
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_in.get();
  si.StartupInfo.hStdOutput = child_out.get();
  si.StartupInfo.hStdError = child_err.get();
  si.lpAttributeList = list.get();
  if (!CreateSuspended(command.c_str(), line,
                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, dir,
                       &si.StartupInfo, true, true, &s->process, &s->job, &s->pid, err)) {
    *err = "start " + Narrow(command) + ": " + *err;
    return false;
  }
  return true;
}

// Ours: anonymous pipes, inheritable, no console window.
bool StartPlain(const RunOptions& o, Started::State* s, std::string* err) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
  if (!::CreatePipe(&in_r, &in_w, &inherit, 0)) {
    *err = "pipe: " + WinErrorText(::GetLastError());
    return false;
  }
  Handle child_in(in_r);
  s->in.reset(in_w);
  if (!::CreatePipe(&out_r, &out_w, &inherit, 0)) {
    *err = "pipe: " + WinErrorText(::GetLastError());
    return false;
  }
  Handle child_out(out_w);
  s->out.reset(out_r);
  if (!::CreatePipe(&err_r, &err_w, &inherit, 0)) {
    *err = "pipe: " + WinErrorText(::GetLastError());
    return false;
  }
  Handle child_err(err_w);
  s->err.reset(err_r);
  for (HANDLE ours : {in_w, out_r, err_r}) ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
  std::wstring line;
  for (const std::string& a : o.argv) line += (line.empty() ? L"" : L" ") + QuoteArg(Widen(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = child_in.get();
  si.hStdOutput = child_out.get();
  si.hStdError = child_err.get();
  if (!CreateSuspended(Widen(o.argv[0]).c_str(), line, CREATE_NO_WINDOW, Widen(o.cwd), &si, true, false, &s->process,
                       &s->job, &s->pid, err)) {
    *err = "start " + o.argv[0] + ": " + *err;
    return false;
  }
  return true;
}

}  // namespace

bool StartAsBrowser(const RunOptions& o, Started* started, std::string* err) {
  Started fresh;
  Started::State* s = fresh.s_.get();
  bool ok = false;
  switch (o.way) {
    case StartWay::Plain: ok = StartPlain(o, s, err); break;
    case StartWay::ThroughCmd: ok = StartThroughCmd(o, s, err); break;
    // Only an .exe is started directly; anything else still goes through
    // cmd.exe.
    case StartWay::Direct:
      ok = EndsWithNoCase(Widen(o.argv[0]), L".exe") ? StartDirect(o, s, err) : StartThroughCmd(o, s, err);
      break;
    case StartWay::Firefox: ok = StartFirefox(o, s, err); break;
  }
  if (!ok) return false;
  *started = std::move(fresh);
  return true;
}

namespace {

// Run for the browsers' ways: its input written and its output and error
// read each by a thread of its own, so that a program that does not read
// cannot stop us from waiting for it no longer than the limit.
bool RunStarted(const RunOptions& o, RunResult* r, std::string* err) {
  Started s;
  if (!StartAsBrowser(o, &s, err)) return false;
  auto drain = [&s](bool error, std::string* into) {
    char buf[65536];
    size_t got = 0;
    std::string ignored;
    while (s.Read(error, buf, sizeof buf, &got, &ignored) && got > 0) into->append(buf, got);
  };
  std::thread out([&] { drain(false, &r->out); });
  std::thread errs([&] { drain(true, &r->err); });
  std::thread in([&] {
    std::string ignored;
    s.Write(o.input, &ignored);
    s.CloseInput();
  });
  int status = -1;
  if (!s.Wait(o.timeout_ms, &status)) {
    r->timed_out = true;
    s.Kill();
    s.Wait(-1, &status);
  }
  // Whatever it left running (through cmd.exe: the program) goes with it,
  // and with that the last writers of its pipes.
  s.Kill();
  in.join();
  out.join();
  errs.join();
  r->status = status;
  return true;
}

}  // namespace

bool Run(const RunOptions& o, RunResult* r, std::string* err) {
  if (o.way != StartWay::Plain) return RunStarted(o, r, err);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
  if (!::CreatePipe(&in_r, &in_w, &sa, 0) || !::CreatePipe(&out_r, &out_w, &sa, 0) ||
      !::CreatePipe(&err_r, &err_w, &sa, 0)) {
    *err = "pipe: " + WinErrorText(::GetLastError());
    return false;
  }
  ::SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);

  std::wstring cmd;
  for (const std::string& a : o.argv) {
    if (!cmd.empty()) cmd += L' ';
    cmd += QuoteArg(Widen(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_r;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  std::wstring cwd = Widen(o.cwd);
  BOOL ok = ::CreateProcessW(Widen(o.argv[0]).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW, nullptr, cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  DWORD spawn_error = ::GetLastError();
  ::CloseHandle(in_r);
  ::CloseHandle(out_w);
  ::CloseHandle(err_w);
  if (!ok) {
    ::CloseHandle(in_w);
    ::CloseHandle(out_r);
    ::CloseHandle(err_r);
    *err = "start " + o.argv[0] + ": " + WinErrorText(spawn_error);
    return false;
  }
  std::thread out_reader([&] { Drain(out_r, &r->out); });
  std::thread err_reader([&] { Drain(err_r, &r->err); });
  DWORD w = 0;
  ::WriteFile(in_w, o.input.data(), static_cast<DWORD>(o.input.size()), &w, nullptr);
  ::CloseHandle(in_w);
  if (::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(o.timeout_ms)) == WAIT_TIMEOUT) {
    r->timed_out = true;
    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  r->status = static_cast<int>(code);
  out_reader.join();
  err_reader.join();
  ::CloseHandle(out_r);
  ::CloseHandle(err_r);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  return true;
}

}  // namespace tolvane::os
