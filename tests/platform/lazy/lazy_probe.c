// A library the stub test opens only through its stubs: integer, vector and
// stack arguments, a variadic call and a pair returned in two registers.
#include <stdarg.h>
#include <stdio.h>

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
