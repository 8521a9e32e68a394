#include "shared/text/utf8.h"

namespace tolvane::text {

size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto lead = static_cast<unsigned char>(s[0]);
  const size_t n = Utf8LeadLength(lead);
  if (n <= 1 || s.size() < n) return n == 1 ? 1 : 0;
  // The second byte's range is what rules out overlong forms (E0, F0),
  // surrogates (ED) and code points past U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead == 0xE0) lo = 0xA0;
  if (lead == 0xED) hi = 0x9F;
  if (lead == 0xF0) lo = 0x90;
  if (lead == 0xF4) hi = 0x8F;
  const auto second = static_cast<unsigned char>(s[1]);
  if (second < lo || second > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (!IsUtf8Continuation(static_cast<unsigned char>(s[k]))) return 0;
  }
  return n;
}

size_t Utf8CutPoint(std::string_view s, size_t n) {
  if (s.size() <= n) return s.size();
  while (n > 0 && IsUtf8Continuation(static_cast<unsigned char>(s[n]))) --n;
  return n;
}

}  // namespace tolvane::text
