#pragma once
// gcc 12 at -O2 reports, inside the standard library's strings and vectors,
// reads and writes past the end of a buffer that the library never makes
// (its -Warray-bounds, -Wstringop-overflow, -Wstringop-overread and
// -Wrestrict false positives, most of all for std::string(literal) + text,
// a moved string and vector::insert). The warning is silenced only around the
// function or statement it names, between these two lines:
//   PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
//   ...
//   PORTIVO_GCC_STRING_FALSE_POSITIVE_END
// clang and later gccs see through the same code; for them these are empty.

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define PORTIVO_GCC_PRAGMA(x) _Pragma(#x)
#define PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN                  \
  PORTIVO_GCC_PRAGMA(GCC diagnostic push)                        \
  PORTIVO_GCC_PRAGMA(GCC diagnostic ignored "-Warray-bounds")    \
  PORTIVO_GCC_PRAGMA(GCC diagnostic ignored "-Wstringop-overflow") \
  PORTIVO_GCC_PRAGMA(GCC diagnostic ignored "-Wstringop-overread") \
  PORTIVO_GCC_PRAGMA(GCC diagnostic ignored "-Wrestrict")          \
  PORTIVO_GCC_PRAGMA(GCC diagnostic ignored "-Wmaybe-uninitialized")
#define PORTIVO_GCC_STRING_FALSE_POSITIVE_END PORTIVO_GCC_PRAGMA(GCC diagnostic pop)
#else
#define PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
#define PORTIVO_GCC_STRING_FALSE_POSITIVE_END
#endif
