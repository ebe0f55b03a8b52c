// A library the stub test opens only through its stubs: integer, vector and
// stack arguments, a variadic call, a pair returned in two registers, and a
// look-up of a name in the program as ALSA makes for its hooks.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

double lazy_probe_mix(int a, long b, int c, long d, int e, long f, int g, double x0, double x1, double x2, double x3,
                      double x4, double x5, double x6, double x7, double x8) {
  return a + 2.0 * b + 4.0 * c + 8.0 * d + 16.0 * e + 32.0 * f + 64.0 * g + 128.0 * x0 + 256.0 * x1 + 512.0 * x2 +
         1024.0 * x3 + 2048.0 * x4 + 4096.0 * x5 + 8192.0 * x6 + 16384.0 * x7 + 32768.0 * x8;
}

int lazy_probe_format(char* out, int size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(out, (size_t)size, format, ap);
  va_end(ap);
  return n;
}

struct lazy_probe_pair {
  long first, second;
};

struct lazy_probe_pair lazy_probe_swap(long a, long b) {
  struct lazy_probe_pair p = {b, a};
  return p;
}

// 1 when the program's look-up of the name finds this library's function.
int lazy_probe_finds_its_own(const char* name) {
  void* found = dlsym(RTLD_DEFAULT, name);
  Dl_info info;
  if (!found || !dladdr(found, &info) || !info.dli_fname) return 0;
  const char* base = strrchr(info.dli_fname, '/');
  return strcmp(base ? base + 1 : info.dli_fname, "liblazy_probe.so") == 0;
}
