// A strict JSON text reader over one document, for records nested in larger files, with the
// building blocks that record readers share, the words of its messages, and the number and string
// forms of hand-written JSON texts. Pure; a reader belongs to one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pimbrel::json_text {
// Numbers in the shortest form that reads back the same, with ".0" for whole values; a number
// that is not finite is written as null. Strings quoted with the escapes JSON needs.
void write_json_number(double value, std::string& out);
void write_json_string(std::string_view text, std::string& out);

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
  friend struct TextCursor;  // the record readers' building blocks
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

// The building blocks of a record reader over a TextReader: the position, nesting, tokens and
// values by kind, each failing with the reader's words and position.
struct TextCursor {
  TextReader& r;
  std::string_view rest() const;
  bool at_end() const;
  void step();
  char cur() const;
  std::string err(std::string_view m) const;
  Result<void> enter();
  void leave();
  Result<std::uint32_t> hex4();
  // After the opening quote; stands after the closing one.
  Result<std::string> string_body();
  Result<TextReader::Number> number();
  Result<void> literal(std::string_view word);
  Result<void> skip();
  Result<void> colon();
  // After a member: true when another follows ("," consumed), false at "}" (consumed).
  Result<bool> object_comma();
  // Next key of an object whose "{" was consumed; nullopt at "}" (consumed).
  Result<std::optional<std::string>> key(bool first);
  // Consumes a value of the wrong type and says what it was.
  Result<std::string> describe_next();
  Result<std::string> wrong(std::string_view expected);
  // ---- Values by kind ----
  Result<std::string> text_value();
  Result<std::optional<std::string>> opt_text_value();
  Result<bool> flag_value();
  Result<std::optional<bool>> opt_flag_value();
  Result<double> number_value();
  Result<std::optional<double>> opt_number_value();
};

// The reader's own words; tests match them.
namespace words {
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_comma_object = "expected `,` or `}`";
inline constexpr std::string_view expected_comma_list = "expected `,` or `]`";
inline constexpr std::string_view key_not_string = "key must be a string";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
inline constexpr int max_depth = 128;
inline constexpr std::string_view want_string = "a string";
inline constexpr std::string_view want_bool = "a boolean";
inline constexpr std::string_view want_number = "f64";
inline constexpr std::string_view want_sequence = "a sequence";

std::string quote_short(std::string_view s);
std::string describe_integer(std::string_view digits);
std::string describe_float(double v);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view what, std::size_t fields);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
}  // namespace words
}  // namespace pimbrel::json_text
