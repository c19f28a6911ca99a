// pimbrel: the desktop pet, its agent bridge (--mcp) and its hook client (--hook).
#include <string>
#include <vector>

#include "app/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return pimbrel::entry::program_entry(args);
}
