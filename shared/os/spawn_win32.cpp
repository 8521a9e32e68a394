#include "shared/os/spawn.h"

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

}  // namespace

bool Run(const RunOptions& o, RunResult* r, std::string* err) {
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
