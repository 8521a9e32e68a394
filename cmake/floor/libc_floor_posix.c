/* What the compiler's static C++ library and unwinder expect of a C library
 * newer than the one the shipped Linux programs are built against
 * (sysroot.sh), linked into every program of such a build. The compiler's
 * libstdc++.a and libgcc_eh.a were built on a newer glibc and refer to
 * three of its symbols; each is given here in the form every older glibc
 * allows, so that a program runs on glibc 2.28 and imports none of them.
 */
#define _GNU_SOURCE 1
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

/* glibc 2.32: "the process has one thread", which lets the C++ library skip
 * atomic operations on reference counts. Never claimed here: always atomic,
 * as on a C library that has no such flag. */
char __libc_single_threaded = 0;

/* glibc 2.36: std::random_device's default source. getrandom (glibc 2.25,
 * Linux 3.17), else /dev/urandom; without either there is no randomness to
 * give, and glibc's own arc4random ends the process too. */
uint32_t arc4random(void);
uint32_t arc4random(void) {
  uint32_t value;
  unsigned char* p = (unsigned char*)&value;
  size_t have = 0;
  while (have < sizeof value) {
    ssize_t n = getrandom(p + have, sizeof value - have, 0);
    if (n > 0) {
      have += (size_t)n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (have < sizeof value) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd >= 0 && have < sizeof value) {
      ssize_t n = read(fd, p + have, sizeof value - have);
      if (n > 0) {
        have += (size_t)n;
      } else if (!(n < 0 && errno == EINTR)) {
        break;
      }
    }
    if (fd >= 0) close(fd);
  }
  if (have < sizeof value) abort();
  return value;
}

/* glibc 2.35: which loaded object holds an address, and where its
 * exception-handling frame table is; the unwinder asks it for every frame it
 * unwinds. The layout is glibc's on x86-64 and AArch64 (no data base, no
 * entry count). Answered from the program headers, which is how the
 * unwinder found the table before glibc had this call. */
struct dl_find_object {
  unsigned long long dlfo_flags;
  void* dlfo_map_start;
  void* dlfo_map_end;
  struct link_map* dlfo_link_map;
  void* dlfo_eh_frame;
  unsigned long long dlfo_reserved[7];
};

struct lookup {
  uintptr_t pc;
  struct dl_find_object* result;
  int found;
};

static int visit(struct dl_phdr_info* info, size_t size, void* data) {
  struct lookup* l = data;
  uintptr_t low = UINTPTR_MAX, high = 0;
  int inside = 0;
  const ElfW(Phdr)* frames = NULL;
  (void)size;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
    if (ph->p_type == PT_LOAD) {
      uintptr_t start = info->dlpi_addr + ph->p_vaddr, end = start + ph->p_memsz;
      if (start < low) low = start;
      if (end > high) high = end;
      if (l->pc >= start && l->pc < end) inside = 1;
    } else if (ph->p_type == PT_GNU_EH_FRAME) {
      frames = ph;
    }
  }
  if (!inside) return 0;
  memset(l->result, 0, sizeof *l->result);
  l->result->dlfo_map_start = (void*)low;
  l->result->dlfo_map_end = (void*)high;
  l->result->dlfo_eh_frame = frames == NULL ? NULL : (void*)(info->dlpi_addr + frames->p_vaddr);
  l->found = 1;
  return 1;
}

int _dl_find_object(void* pc, struct dl_find_object* result);
int _dl_find_object(void* pc, struct dl_find_object* result) {
  struct lookup l = {(uintptr_t)pc, result, 0};
  dl_iterate_phdr(visit, &l);
  return l.found ? 0 : -1;
}
