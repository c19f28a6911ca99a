// A stand-in for the program a package carries: writes the arguments it was started with, one a
// line, to the file PIMBREL_ARGV_RECORD names (written whole, then renamed into place), and exits.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("PIMBREL_ARGV_RECORD");
  if (!record) return 2;
  std::string tmp = std::string(record) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return std::rename(tmp.c_str(), record) == 0 ? 0 : 4;
}
