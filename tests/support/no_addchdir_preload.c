/* Preloaded into a test to stand for a C library before glibc 2.29: dlsym
 * finds no posix_spawn_file_actions_addchdir_np, and everything else as the
 * real dlsym does (os_test_before_glibc_2_29, shared/os/CMakeLists.txt). */
#define _GNU_SOURCE 1
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

void* dlsym(void* handle, const char* name) {
  static void* (*real)(void*, const char*);
  if (real == NULL) {
    static const char* const versions[] = {"GLIBC_2.34", "GLIBC_2.2.5", "GLIBC_2.17"};
    for (size_t i = 0; real == NULL && i < sizeof versions / sizeof versions[0]; ++i) {
      real = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", versions[i]);
    }
    if (real == NULL) return NULL;
  }
  if (strcmp(name, "posix_spawn_file_actions_addchdir_np") == 0) return NULL;
  return real(handle, name);
}
