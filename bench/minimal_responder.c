/* The floor of a native-messaging run: reads one frame and writes a fixed
 * "version" reply, with nothing else in the process. Built with
 * gcc -O2 -static, so the run costs process creation and a few syscalls. */
#include <stdint.h>
#include <unistd.h>

static const char kReply[] =
    "{\"version\":\"0.1.0\",\"messageId\":\"42\",\"query\":\"version\","
    "\"response\":{\"version\":\"v1.2.7\",\"protocolVersion\":\"0.1.0\"},\"errors\":null}";

static int read_full(char *p, size_t n) {
  while (n > 0) {
    ssize_t r = read(0, p, n);
    if (r <= 0) return -1;
    p += r;
    n -= (size_t)r;
  }
  return 0;
}

int main(void) {
  unsigned char len[4];
  char body[4096];
  if (read_full((char *)len, 4) != 0) return 1;
  uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | (uint32_t)len[3] << 24;
  while (n > 0) {
    size_t k = n < sizeof body ? n : sizeof body;
    if (read_full(body, k) != 0) return 1;
    n -= (uint32_t)k;
  }
  char out[4 + sizeof kReply];
  const uint32_t m = sizeof kReply - 1;
  out[0] = (char)(m & 0xff);
  out[1] = (char)(m >> 8 & 0xff);
  out[2] = (char)(m >> 16 & 0xff);
  out[3] = (char)(m >> 24);
  for (uint32_t i = 0; i < m; ++i) out[4 + i] = kReply[i];
  return write(1, out, 4 + m) == (ssize_t)(4 + m) ? 0 : 1;
}
