// The mount table's verdict on a home, from the texts of
// /proc/self/mountinfo and /etc/fstab: the same words on every platform
// that has them.
#include <string>
#include <string_view>
#include <vector>

#include "internal/browsers/accounts.h"

namespace tolvane::browsers {
namespace {

// The fields of one line, split at blanks.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A path as both files write it: a blank, a tab, a line break or a
// backslash as three octal digits after a backslash.
std::string Unescaped(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string_view digits = s.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Each line of `text`.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    each(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

// Whether `path` is `dir` or below it.
bool Within(const std::string& path, const std::string& dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

std::string HomeNotMounted(const std::string& home, std::string_view mountinfo, std::string_view fstab,
                           std::string* mount, std::string_view tool) {
  // The deepest mount above the home is what its files are on; of two on
  // one point, the later is on top.
  std::string on, type;
  ForEachLine(mountinfo, [&](std::string_view line) {
    const std::vector<std::string_view> f = Fields(line);
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 5 || dash + 1 >= f.size()) return;
    const std::string point = Unescaped(f[4]);
    if (Within(home, point) && point.size() >= on.size()) {
      on = point;
      type = std::string(f[dash + 1]);
    }
  });
  *mount = on;
  if (type == "autofs") {
    // Even a look at it would mount it, and wait for as long as that takes.
    return "its home " + home + " is on an automounted file system (" + on +
           ") that is not mounted now, and " + std::string(tool) + " mounts nothing";
  }
  std::string unmounted;
  ForEachLine(fstab, [&](std::string_view line) {
    const std::vector<std::string_view> f = Fields(line);
    if (f.size() < 3 || f[0].front() == '#' || f[2] == "swap") return;
    const std::string point = Unescaped(f[1]);
    if (point.size() > on.size() && point.size() > unmounted.size() && Within(home, point)) unmounted = point;
  });
  if (unmounted.empty()) return "";
  *mount = unmounted;
  return "its home " + home + " is on " + unmounted + ", which /etc/fstab names and is not mounted now";
}

}  // namespace tolvane::browsers
