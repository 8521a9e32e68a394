#include "cmd/admin/uninstall_accounts.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "cmd/admin/fixes.h"
#include "cmd/admin/install.h"
#include "internal/config/config.h"
#include "internal/browsers/account_walk.h"
#include "internal/browsers/manifest.h"
#include "internal/diagnosis/finding.h"
#include "internal/platform/platform.h"
#include "shared/os/os.h"
#include "shared/os/paths.h"

namespace tolvane::admin {
using namespace ::tolvane::browsers;
namespace {

// What every job reads and nobody changes; held by the threads too, which
// may outlive the call that started them.
struct Context {
  std::vector<const Browser*> browsers;
  std::string helper;
  std::vector<Account> accounts;
};

struct Left {
  HomeEnd end = HomeEnd::NotTried;
  std::vector<Line> lines;
};

// The line for one registration of `a`'s, or none when it is not ours.
std::optional<Line> Said(const Context& ctx, const Account& a, const FoundRegistration& f) {
  const Registration& r = f.manifest.registration;
  std::string also;
  for (size_t i = 1; i < f.readers.size(); ++i) {
    also += (i == 1 ? "" : i + 1 == f.readers.size() ? " and " : ", ") + std::string(ctx.browsers[f.readers[i]]->name);
  }
  if (!also.empty()) also = " (read by " + also + " too)";
  // Linux: the file is the registration; Windows: a key that names it.
  const std::string where = r.where == platform::Dir(r.manifest) ? r.manifest : r.where;
  // Whose it is goes with the account (diagnosis::OfAccount), not the words.
  const std::string head = "per-user registration " + where + also + " is left";
  const std::string_view subject = ctx.browsers[f.readers[0]]->name;
  const std::string fix = FixRemoveLeftRegistration(a, r);
  // A key of our host's name that names no manifest of its own.
  if (!r.problem.empty()) return diagnosis::OfAccount(a, Line(Mark::Warn, std::string(subject), head + ": " + r.problem, fix));
  std::string_view text = f.manifest.bytes;
  if (HasByteOrderMark(text)) text.remove_prefix(3);
  Manifest m;
  std::string err;
  if (!ParseManifest(text, &m, &err) || m.name != kHostName) return std::nullopt;
  // Only this installation's helper is looked for: a path another account
  // wrote is not probed, which could mount a file system it names or, on
  // Windows, make this account sign in to a server it names (\\host\share).
  std::string names = m.path;
  if (m.path == ctx.helper) {
    names += os::FileExists(ctx.helper) ? ", this installation's helper, which goes with the package"
                                        : ", this installation's helper, which is gone";
  }
  const std::string where_file = where == r.manifest ? "" : " (manifest " + r.manifest + ")";
  return diagnosis::OfAccount(
      a, Line(Mark::Warn, std::string(subject),
              head + where_file + ", naming " + names + "; uninstall changes nothing of another account's", fix));
}

Left ListOne(const Context& ctx, const Account& a) {
  Left out;
  FoundRegistrations read;
  if (!ReadAccountRegistrations(ctx.browsers, a, nullptr, &read)) {
    out.end = HomeEnd::NoHome;
    return out;
  }
  out.end = HomeEnd::Checked;
  for (const FoundRegistration& f : read.found) {
    if (std::optional<Line> l = Said(ctx, a, f)) out.lines.push_back(std::move(*l));
  }
  if (!read.unread.empty()) {
    std::string why;
    for (const std::string& u : read.unread) why += (why.empty() ? "" : "; ") + u;
    out.lines.emplace_back(Mark::Warn, "accounts", a.name + ": per-user registrations not read: " + why);
  }
  return out;
}

}  // namespace

void ListLeftRegistrations(const std::vector<const Browser*>& browsers, const std::string& helper,
                           const std::vector<Account>& accounts, std::chrono::milliseconds limit,
                           std::vector<Line>* lines) {
  auto ctx = std::make_shared<Context>();
  ctx->browsers = browsers;
  ctx->helper = helper;
  std::vector<std::string> groups;
  for (const Account& a : accounts) {
    if (!a.unchecked.empty()) continue;
    ctx->accounts.push_back(a);
    groups.push_back(a.group);
  }
  std::vector<Left> out =
      RunWithLimit(ctx->accounts.size(), groups, [ctx](size_t i) { return ListOne(*ctx, ctx->accounts[i]); }, limit);
  std::vector<HomeEnd> ends;
  for (const Left& l : out) ends.push_back(l.end);
  std::vector<const Account*> tried;
  for (const Account& a : ctx->accounts) tried.push_back(&a);
  const std::vector<HomesNotRead> not_read = NotRead(accounts, tried, ends, limit, "uninstall");

  size_t read = 0, with = 0, not_checked = accounts.size() - ctx->accounts.size();
  std::vector<Line> found;
  for (size_t k = 0; k < ends.size(); ++k) {
    if (ends[k] == HomeEnd::TimedOut || ends[k] == HomeEnd::NotTried) ++not_checked;
    if (ends[k] != HomeEnd::Checked) continue;
    ++read;
    bool left = false;
    for (Line& l : out[k].lines) {
      left = left || l.subject != "accounts";
      found.push_back(std::move(l));
    }
    if (left) ++with;
  }
  std::string summary = "per-user registrations of " + std::to_string(read) + " other account" +
                        (read == 1 ? "" : "s") +
                        " read as their data (nothing in them changed or started): " + std::to_string(with) +
                        " with registrations of " + kHostName + " left";
  if (not_checked > 0) summary += "; " + std::to_string(not_checked) + " not checked";
  lines->emplace_back(Mark::None, "accounts", summary);
  lines->insert(lines->end(), found.begin(), found.end());
  for (const HomesNotRead& u : not_read) {
    lines->emplace_back(u.unanswered ? Mark::Warn : Mark::None, "accounts", NotReadText(u, "not checked"));
  }
}

void ListLeftRegistrations(const std::vector<const Browser*>& browsers, const std::string& helper,
                           std::vector<Line>* lines) {
  ListLeftRegistrations(browsers, helper, OtherAccounts("uninstall"), kAccountHomeLimit, lines);
}

Line WhatStays() {
  const std::string config =
      platform::Join({config::SystemConfigDir(), platform::PlatformConfig().GetEntry(platform::ConfigFileType).Name});
  std::string detail = "left in place, each account's own or kept on purpose: the log the helper wrote for each "
                       "account that ran it, " + AccountLogPlaces();
  if (os::FileExists(config)) {
    detail += "; the machine-wide configuration " + config +
              ", which holds this machine's identifier for a later installation (the Linux package's purge "
              "removes it)";
  }
  detail += std::string("; beside each per-user registration left, the note ") + kMadeDirsMarker +
            " of the directories install made for it, which uninstall as that account reads";
  return Line(Mark::None, "left", detail, FixRemoveAccountLog());
}

}  // namespace tolvane::admin
