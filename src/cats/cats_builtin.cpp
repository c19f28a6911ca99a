// The eight cats built into the program, kept as data in builtin_cats.json (beside this file)
// and built into the executable. The table is read once, by the same strict reader as
// cats.json, so a preset can hold exactly what a user's cat can. Every optional colour or word a
// preset does not name stays absent, so the pet page draws its own default there.
#include <cstdlib>

#include "cats/cats.h"
#include "core/log.h"

#ifndef PIMBREL_BUILTIN_CATS_FILE
#error "PIMBREL_BUILTIN_CATS_FILE must name the built-in cats table"
#endif

__asm__(".section .rodata\n"
        ".balign 16\n"
        "pimbrel_builtin_cats:\n"
        ".incbin \"" PIMBREL_BUILTIN_CATS_FILE "\"\n"
        "pimbrel_builtin_cats_end:\n"
        ".byte 0\n"
        ".previous\n");

extern "C" const char pimbrel_builtin_cats[], pimbrel_builtin_cats_end[];

namespace pimbrel::cats {

std::string_view builtin_cats_table() {
  return {pimbrel_builtin_cats, static_cast<std::size_t>(pimbrel_builtin_cats_end - pimbrel_builtin_cats)};
}

Result<std::vector<CatSkinConfig>> read_builtin_cats(std::string_view table) {
  TextReader reader(table);
  if (auto e = reader.expect('[', "invalid type: expected a sequence"); !e) return fail(e.error());
  std::vector<CatSkinConfig> cats;
  for (bool first = true;; first = false) {
    auto more = reader.next_element(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    auto cat = read_cat_skin(reader);
    if (!cat) return fail(cat.error());
    cats.push_back(std::move(*cat));
  }
  if (auto e = reader.finish(); !e) return fail(e.error());
  return cats;
}

std::vector<CatSkinConfig> builtin_cats() {
  // Read on first use; the table is part of the build, so a table that does not read is a
  // broken build (the unit tests read it), not something to run on without.
  static const std::vector<CatSkinConfig> cats = [] {
    auto read = read_builtin_cats(builtin_cats_table());
    if (!read) {
      log::line("cats", "built-in cats table: " + read.error());
      std::abort();
    }
    return std::move(*read);
  }();
  return cats;
}
}  // namespace pimbrel::cats
