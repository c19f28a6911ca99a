// One cat's whole appearance (CatSkinConfig, 74 fields, with its painted spots; the record itself
// is in cat_skin_record.h) and the three JSON forms it leaves in: compact text for the pages,
// indented text for the stores, and a value tree for larger documents (agent tool results, the
// overlay state). The text reader reads a record nested in a larger document and reports errors
// with their line and column; the value reader reads one from an already parsed JSON value (share
// codes, agent arguments). Neither checks ranges, colours or words: that is cat_validation's work.
// Plain values, no locking; any thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cats/cat_skin_record.h"
#include "core/json.h"
#include "core/json_text.h"
#include "core/result.h"

namespace pimbrel::cats {
// The text reader and the number and string forms the writers share are core's.
using json_text::TextReader;
using json_text::write_json_number;
using json_text::write_json_string;

std::string_view default_eye_color();  // "#d4f044"

// The field number (1..74, 1..8) of an exact, case-sensitive key, or nullopt for unknown keys.
std::optional<std::size_t> match_cat_skin_field(std::string_view key);
std::optional<std::size_t> match_cat_spot_field(std::string_view key);
std::string_view cat_skin_field_key(std::size_t number);  // 1..74

// The records own all their texts; a copy shares nothing with its source.
inline CatSkinConfig clone_cat_skin(const CatSkinConfig& skin) { return skin; }

// Reads one record (object form, or the array form in field order); the reader then stands
// after its closing bracket. What surrounds the record is the caller's.
Result<CatSkinConfig> read_cat_skin(TextReader& reader);
Result<std::vector<CatSpot>> read_spot_list(TextReader& reader);
Result<CatSpot> read_cat_spot(TextReader& reader);

// The same record rules on a parsed value; errors carry no position.
Result<CatSkinConfig> read_custom_cat_value(const Json& value);
Result<std::vector<CatSpot>> read_spot_list_value(const Json& value);

// Writers. Fields follow one per-field rule for absence (always written, null, or left out);
// numbers in the shortest form that reads back the same, with ".0" for whole values; a number
// that is not finite is written as null.
void write_cat_skin_compact(const CatSkinConfig& skin, std::string& out);
void write_cat_skin_pretty(const CatSkinConfig& skin, std::string& out, int indent_level);
Json write_cat_skin_value(const CatSkinConfig& skin);
Json write_cat_list_value(const std::vector<CatSkinConfig>& cats);
std::string write_cat_list_json(const std::vector<CatSkinConfig>& cats);    // compact array
std::string write_cat_list_pretty(const std::vector<CatSkinConfig>& cats);  // cats.json bytes

}  // namespace pimbrel::cats
