// Stands in for the application the widget starts: appends one line with
// its argument count and its arguments to the file TODAY_RECORD names.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* file = std::getenv("TODAY_RECORD");
  if (!file) return 2;
  FILE* f = std::fopen(file, "a");
  if (!f) return 3;
  std::fprintf(f, "%d", argc - 1);
  for (int i = 1; i < argc; ++i) std::fprintf(f, " %s", argv[i]);
  std::fprintf(f, "\n");
  return std::fclose(f) == 0 ? 0 : 3;
}
