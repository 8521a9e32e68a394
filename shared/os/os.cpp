// What the operating-system layer does the same way on every platform, on
// top of the functions that os_posix.cpp and os_win32.cpp define.
#include "shared/os/os.h"

namespace tolvane::os {

File::File(File&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
  other.handle_ = kInvalid;
  other.owned_ = false;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    owned_ = other.owned_;
    other.handle_ = kInvalid;
    other.owned_ = false;
  }
  return *this;
}

File::~File() { Close(); }

void File::Close() {
  if (owned_ && handle_ != kInvalid) CloseOwned(handle_);
  handle_ = kInvalid;
  owned_ = false;
}

namespace {

std::string SizeText(size_t n) {
  constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;
  if (n > 0 && n % kMiB == 0) return std::to_string(n / kMiB) + " MiB";
  if (n > 0 && n % kKiB == 0) return std::to_string(n / kKiB) + " KiB";
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

}  // namespace

ReadResult ReadFileBounded(const std::string& path, size_t limit, std::string* bytes, std::string* err) {
  bytes->clear();
  File f = OpenRegularForRead(path, err);
  if (!f.valid()) return ReadResult::OpenFailed;
  return ReadBounded(&f, limit, bytes, err);
}

ReadResult ReadBounded(File* f, size_t limit, std::string* bytes, std::string* err) {
  bytes->clear();
  // limit + 1 bytes at most: the extra byte is what tells a file of exactly
  // `limit` bytes from a larger one.
  char buf[16 * 1024];
  for (;;) {
    const size_t left = limit - bytes->size();  // bytes never holds more than limit here
    const size_t want = left < sizeof buf ? left + 1 : sizeof buf;
    size_t got = 0;
    if (!f->Read(buf, want, &got, err)) {
      bytes->clear();
      return ReadResult::ReadFailed;
    }
    if (got == 0) return ReadResult::Ok;
    if (got > left) {
      bytes->clear();
      *err = "larger than " + SizeText(limit);
      return ReadResult::TooLarge;
    }
    bytes->append(buf, got);
  }
}

ReadResult ReadPathBelow(const std::string& base, const std::string& path, size_t limit, std::string* bytes,
                         bool* missing, std::string* err) {
  bytes->clear();
  *missing = false;
  const std::string prefix = base.empty() || base.back() == '/' || base.back() == '\\' ? base : base + "/";
  const bool below = path.size() > prefix.size() &&
                     (path.compare(0, prefix.size(), prefix) == 0 ||
                      (prefix.back() == '/' && path.compare(0, prefix.size() - 1, base) == 0 &&
                       path[prefix.size() - 1] == '\\'));
  if (!below) {
    *err = "open " + path + ": not below " + base;
    return ReadResult::OpenFailed;
  }
  return ReadFileBelow(base, path.substr(prefix.size()), limit, bytes, missing, err);
}

}  // namespace tolvane::os
