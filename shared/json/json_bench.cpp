// How fast Decode skips a huge ignored string member, and how much heap it
// takes while doing so. Run by hand: json_bench [MiB]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "shared/json/json.h"

namespace {

size_t live_bytes = 0;
size_t peak_bytes = 0;

// Serves `prefix`, then `size` bytes cut from a ready-made block, then
// `suffix`: the source itself costs one block, whatever the size.
class BlockSource final : public tolvane::json::Source {
 public:
  BlockSource(std::string prefix, size_t size, std::string suffix)
      : prefix_(std::move(prefix)), size_(size), suffix_(std::move(suffix)), block_(1 << 20, 'x') {
    for (size_t i = 0; i + 16 < block_.size(); i += 509) std::memcpy(&block_[i], "\\\"\\u00e9\xC3\xA9", 10);
  }
  bool Read(char* buf, size_t n, size_t* got, std::string* err) override {
    size_t k = 0;
    while (k < n) {
      const size_t total = prefix_.size() + size_ + suffix_.size();
      if (pos_ == total) break;
      size_t m;
      if (pos_ < prefix_.size()) {
        m = std::min(n - k, prefix_.size() - pos_);
        std::memcpy(buf + k, prefix_.data() + pos_, m);
      } else if (pos_ < prefix_.size() + size_) {
        const size_t off = (pos_ - prefix_.size()) % block_.size();
        m = std::min({n - k, block_.size() - off, prefix_.size() + size_ - pos_});
        std::memcpy(buf + k, block_.data() + off, m);
      } else {
        const size_t off = pos_ - prefix_.size() - size_;
        m = std::min(n - k, suffix_.size() - off);
        std::memcpy(buf + k, suffix_.data() + off, m);
      }
      k += m;
      pos_ += m;
    }
    *got = k;
    return true;
  }

 private:
  std::string prefix_;
  size_t size_;
  std::string suffix_;
  std::string block_;
  size_t pos_ = 0;
};

}  // namespace

// Counting allocator: the peak of live heap bytes is the memory figure.
void* operator new(size_t n) {
  live_bytes += n;
  peak_bytes = std::max(peak_bytes, live_bytes);
  auto* p = static_cast<size_t*>(std::malloc(n + sizeof(size_t) * 2));
  if (p == nullptr) throw std::bad_alloc();
  p[0] = n;
  return p + 2;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* q = static_cast<size_t*>(p) - 2;
  live_bytes -= q[0];
  std::free(q);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const size_t size = mib << 20;
  // The line of the block must not end inside an escape: keep the size a
  // multiple of the block, whose tail is plain.
  std::string query;
  const tolvane::json::Member members[] = {tolvane::json::Member::Text("query", &query)};
  BlockSource in("{\"skip\":\"", size, "\",\"query\":\"v\"}");
  const size_t base = live_bytes;
  peak_bytes = live_bytes;
  std::string err;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = tolvane::json::Decode(in, members, "R", &err);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("skipped %zu MiB string: ok=%d query=%s err=%s\n", mib, ok, query.c_str(), err.c_str());
  std::printf("%.2f GB/s, peak heap during Decode %zu bytes\n", size / secs / 1e9, peak_bytes - base);
  return ok && query == "v" ? 0 : 1;
}
