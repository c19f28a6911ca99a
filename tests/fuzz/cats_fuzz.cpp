// Fuzz target for the cat record readers and the custom cat validator: any input must give a
// record or an error (never a crash or a sanitizer report), and what is accepted must survive
// the writers and a second validation unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cats/cat_skin.h"
#include "cats/cat_validation.h"
#include "core/json.h"
#include "core/text.h"

#include "fuzz_checks.h"

using namespace pimbrel;
using fuzz::require;
using namespace pimbrel::cats;

namespace {
void round_trips(const CatSkinConfig& skin) {
  std::string compact;
  write_cat_skin_compact(skin, compact);
  TextReader again(compact);
  auto back = read_cat_skin(again);
  require(back.has_value() && *back == skin);
  std::string pretty;
  write_cat_skin_pretty(skin, pretty, 2);
  TextReader again_pretty(pretty);
  auto back_pretty = read_cat_skin(again_pretty);
  require(back_pretty.has_value() && *back_pretty == skin);
  auto from_value = read_custom_cat_value(write_cat_skin_value(skin));
  require(from_value.has_value() && *from_value == skin);
}

void validates(CatSkinConfig skin) {
  if (!normalize_custom_cat(skin)) return;
  require(is_valid_color(skin.fur_color) && is_valid_color(skin.eye_color_top));
  for (const auto& spot : skin.spots) require(is_valid_color(spot.color) && spot.rx >= 1.5 && spot.ry <= 90);
  // A second pass keeps everything but the two texts whose cut may expose an outer blank or "-".
  CatSkinConfig twice = skin;
  require(normalize_custom_cat(twice).has_value());
  twice.id = skin.id;
  twice.name = skin.name;
  require(twice == skin);
  round_trips(skin);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  TextReader reader(text);
  if (auto skin = read_cat_skin(reader)) {
    round_trips(*skin);
    validates(std::move(*skin));
  }

  if (auto value = json::parse_strict(text)) {
    if (auto skin = read_custom_cat_value(*value)) validates(std::move(*skin));
  }

  if (is_valid_color(text)) {
    std::string t = text::ascii_lower(text::trim(text));
    require(t.starts_with('#') ? t.size() == 4 || t.size() == 7 : t.starts_with("rgb") && t.size() <= 48);
  }
  return 0;
}
