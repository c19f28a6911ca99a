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
#include "core/result.h"

namespace pimbrel::cats {

std::string_view default_eye_color();  // "#d4f044"

// The field number (1..74, 1..8) of an exact, case-sensitive key, or nullopt for unknown keys.
std::optional<std::size_t> match_cat_skin_field(std::string_view key);
std::optional<std::size_t> match_cat_spot_field(std::string_view key);
std::string_view cat_skin_field_key(std::size_t number);  // 1..74

// The records own all their texts; a copy shares nothing with its source.
inline CatSkinConfig clone_cat_skin(const CatSkinConfig& skin) { return skin; }

// A strict JSON text reader over one document, for records nested in larger files. Each error
// names what went wrong and where (" at line L column C", column counted in bytes read on the
// line). Nesting is capped at 128 levels.
class TextReader {
public:
  explicit TextReader(std::string_view text) : text_(text) {}
  std::size_t offset() const { return pos_; }
  // nullopt at end of input; skips white space first.
  std::optional<char> peek();
  // Helpers for the documents that hold records (an array of cats, a wardrobe file).
  Result<void> expect(char c, std::string_view what);  // e.g. '[' and "expected `[`"
  Result<bool> next_element(bool first);               // in an array: false at "]" (consumed)
  Result<void> finish();                               // only white space may follow
  Result<void> skip_value();                           // any well-formed value
  std::string error(std::string_view message) const;  // message + " at line L column C"
private:
  friend struct TextReaderAccess;  // the record readers' building blocks, in cat_skin.cpp
  std::string error_at(std::string_view message, std::size_t pos) const;
  struct Number {
    bool integer;
    std::string text;  // integers: as described in messages
    double value;
  };
  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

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

// Number and string forms of the writers, shared with the error messages.
void write_json_number(double value, std::string& out);
void write_json_string(std::string_view text, std::string& out);
}  // namespace pimbrel::cats
