/* A libcurl.so.4 for the tests whose functions carry no symbol version, as
 * the builds of most distributions other than Debian's: the companion must
 * take any libcurl.so.4, not only one whose symbols are versioned as
 * Debian's are (CURL_OPENSSL_4).
 *
 * It exports the functions the companion calls and hands each call on to
 * the real library at the path in TOLVANE_SHIM_LIBCURL. Each function's
 * name is appended to the file TOLVANE_SHIM_LOG the first time it is
 * called, so the test sees the calls went through here. Built with
 * -DSHIM_WITHOUT_PERFORM it lacks curl_easy_perform: a libcurl.so.4 the
 * companion cannot use.
 */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void* real(const char* name, int* seen) {
  static void* library;
  if (!*seen) {
    *seen = 1;
    const char* log = getenv("TOLVANE_SHIM_LOG");
    int fd = log == NULL ? -1 : open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (write(fd, name, strlen(name)) < 0 || write(fd, "\n", 1) < 0) abort();
      close(fd);
    }
  }
  if (library == NULL) {
    const char* path = getenv("TOLVANE_SHIM_LIBCURL");
    if (path == NULL || (library = dlopen(path, RTLD_NOW | RTLD_LOCAL)) == NULL) abort();
  }
  void* fn = dlsym(library, name);
  if (fn == NULL) abort();
  return fn;
}

/* fn: the real library's function `name`, of type ret (*) params. */
#define REAL(ret, name, params) \
  static int seen_##name;       \
  ret(*fn) params = (ret(*) params)real(#name, &seen_##name)

CURLcode curl_global_init(long flags) {
  REAL(CURLcode, curl_global_init, (long));
  return fn(flags);
}

CURL* curl_easy_init(void) {
  REAL(CURL*, curl_easy_init, (void));
  return fn();
}

/* Every option's value is one long, pointer or curl_off_t: all passed alike
 * on the 64-bit targets this is built for. */
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  REAL(CURLcode, curl_easy_setopt, (CURL*, CURLoption, ...));
  va_list ap;
  va_start(ap, option);
  void* value = va_arg(ap, void*);
  va_end(ap);
  return fn(handle, option, value);
}

#ifndef SHIM_WITHOUT_PERFORM
CURLcode curl_easy_perform(CURL* handle) {
  REAL(CURLcode, curl_easy_perform, (CURL*));
  return fn(handle);
}
#endif

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  REAL(CURLcode, curl_easy_getinfo, (CURL*, CURLINFO, ...));
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return fn(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  REAL(const char*, curl_easy_strerror, (CURLcode));
  return fn(code);
}

void curl_easy_cleanup(CURL* handle) {
  REAL(void, curl_easy_cleanup, (CURL*));
  fn(handle);
}
