/*
 * Turns what a check found into the pieces a report prints: a browser's error becomes a cause and
 * the cause its JSON name, and long lists are cut to one line. For another account's finding, a
 * second detail is made with the account's home and SID replaced, so equal faults of several
 * accounts compare equal. Nothing is kept between calls.
 */
#include "internal/diagnosis/finding.h"

namespace tolvane::diagnosis {
namespace {

void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The search goes on after the text just put in, so a `to` that holds `from` is not replaced
  // again without end.
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size())) {
    s->replace(at, from.size(), to);
  }
}

}  // namespace

Cause CauseOf(browsers::BrowserError e) {
  switch (e) {
    case browsers::BrowserError::NotFound: return Cause::NotFound;
    case browsers::BrowserError::Forbidden: return Cause::Forbidden;
    case browsers::BrowserError::Disabled: return Cause::Disabled;
    case browsers::BrowserError::Exited: return Cause::Exited;
    case browsers::BrowserError::Communicating: return Cause::Communication;
    case browsers::BrowserError::FailedToStart: return Cause::FailedToStart;
  }
  return Cause::None;
}

std::string_view CauseName(Cause c) {
  switch (c) {
    case Cause::None: break;
    case Cause::NotFound: return "not-found";
    case Cause::Forbidden: return "forbidden";
    case Cause::Disabled: return "disabled";
    case Cause::Exited: return "exited";
    case Cause::Communication: return "communication";
    case Cause::FailedToStart: return "failed-to-start";
  }
  return "none";
}

std::string FirstFew(const std::vector<std::string>& items, size_t shown, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < shown; ++i) out.append(i == 0 ? "" : sep).append(items[i]);
  // With five items and `shown` 3 this gives "a, b, c and 2 more"; exactly three items get no
  // suffix.
  if (items.size() > shown) out += " and " + std::to_string(items.size() - shown) + " more";
  return out;
}

Finding OfAccount(const browsers::Account& a, Finding f) {
  f.account = a.user;
  f.account_name = a.name;
  std::string shared = f.detail;
  // A home of one character ("/" is never one) would match everywhere.
  if (a.home.size() > 1) ReplaceAll(&shared, a.home, "~");
  // A SID names the account in HKEY_USERS; a login name is a word that
  // other text may hold, and is left.
  if (a.user.starts_with("S-1-")) ReplaceAll(&shared, a.user, "<SID>");
  f.shared_detail = std::move(shared);
  return f;
}

}  // namespace tolvane::diagnosis
