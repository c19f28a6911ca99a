#include "cats/cat_skin.h"

#include <fmt/format.h>

#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "cats/cat_skin_fields.h"
#include "core/text.h"

namespace pimbrel::cats {
namespace {
// The reader's own words; tests match them.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_comma_object = "expected `,` or `}`";
constexpr std::string_view expected_comma_list = "expected `,` or `]`";
constexpr std::string_view key_not_string = "key must be a string";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view recursion_limit = "recursion limit exceeded";
constexpr int max_depth = 128;

constexpr std::string_view skin_struct = "struct CatSkinConfig";
constexpr std::string_view spot_struct = "struct CatSpot";
constexpr std::string_view want_string = "a string";
constexpr std::string_view want_bool = "a boolean";
constexpr std::string_view want_number = "f64";
constexpr std::string_view want_sequence = "a sequence";

// Outside values quoted in messages are cut short.
constexpr std::size_t echoed_chars = 48;

std::string quote_short(std::string_view s) {
  std::string out;
  bool cut = text::is_valid_utf8(s) && text::char_count(s) > echoed_chars;
  write_json_string(cut ? text::take_chars(s, echoed_chars) : s, out);
  if (cut) out.insert(out.size() - 1, "...");
  return out;
}

std::string describe_integer(std::string_view digits) { return fmt::format("integer `{}`", digits); }
std::string describe_float(double v) {
  std::string n;
  write_json_number(v, n);
  return fmt::format("floating point `{}`", n);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t n, std::string_view what, std::size_t fields) {
  return fmt::format("invalid length {}, expected {} with {} elements", n, what, fields);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the valid UTF-8 sequence starting at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) >= 0xA0))) return 0;
  if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
  return n;
}
// Decimal exponent of the first significant digit of a well-formed JSON number (0 for zero).
long decimal_magnitude(std::string_view lexeme) {
  std::size_t i = lexeme.front() == '-' ? 1 : 0;
  std::size_t e_at = lexeme.find_first_of("eE");
  std::string_view mantissa = lexeme.substr(i, e_at == std::string_view::npos ? std::string_view::npos : e_at - i);
  long exponent = 0;
  if (e_at != std::string_view::npos) {
    std::string_view digits = lexeme.substr(e_at + 1);
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 100000L);
    if (negative) exponent = -exponent;
  }
  std::size_t point = mantissa.find('.');
  std::string_view int_part = mantissa.substr(0, point);
  std::size_t first = int_part.find_first_not_of('0');
  if (first != std::string_view::npos) return static_cast<long>(int_part.size() - first - 1) + exponent;
  if (point == std::string_view::npos) return 0;
  std::string_view frac = mantissa.substr(point + 1);
  std::size_t nz = frac.find_first_not_of('0');
  if (nz == std::string_view::npos) return 0;
  return exponent - static_cast<long>(nz + 1);
}
}  // namespace

std::string_view default_eye_color() { return "#d4f044"; }

std::optional<std::size_t> match_cat_skin_field(std::string_view key) {
  for (std::size_t i = 0; i < fields::table.size(); ++i)
    if (fields::table[i].key == key) return i + 1;
  return std::nullopt;
}

std::optional<std::size_t> match_cat_spot_field(std::string_view key) {
  for (std::size_t i = 0; i < fields::spot_keys.size(); ++i)
    if (fields::spot_keys[i] == key) return i + 1;
  return std::nullopt;
}

std::string_view cat_skin_field_key(std::size_t number) {
  return number >= 1 && number <= fields::table.size() ? fields::table[number - 1].key : std::string_view{};
}

// ---- The text reader ------------------------------------------------------------------------
//
// NOTE: a tokenizer of our own rather than the JSON library's event (SAX) interface, which would
// give the repeated keys (one key event each) and the byte offset of a fault, but not the rest
// this reader owes its callers:
//  - its words: the library says "syntax error while parsing value - unexpected ']'" where
//    cats.json's readers have always said "trailing comma", and "invalid literal" for what is
//    "expected ident" here; matching them would mean lexing the text again at the fault;
//  - where a record ends: the event parser hands back no position when it succeeds, while
//    read_cat_skin() reads one record inside a larger document and leaves the reader after it
//    (the cat list, the wardrobe file), and skip_value() steps over what it does not read.

std::string TextReader::error_at(std::string_view message, std::size_t pos) const {
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < pos && i < text_.size(); ++i)
    if (text_[i] == '\n') ++line, line_start = i + 1;
  return fmt::format("{} at line {} column {}", message, line, pos - line_start);
}

std::string TextReader::error(std::string_view message) const { return error_at(message, pos_); }

std::optional<char> TextReader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

Result<void> TextReader::expect(char c, std::string_view what) {
  auto next = peek();
  if (!next) return fail(error(eof_value));
  if (*next != c) {
    ++pos_;
    return fail(error(what));
  }
  ++pos_;
  return {};
}

Result<bool> TextReader::next_element(bool first) {
  auto next = peek();
  if (!next) return fail(error(eof_list));
  if (*next == ']') {
    ++pos_;
    return false;
  }
  if (first) return true;
  if (*next != ',') {
    ++pos_;
    return fail(error(expected_comma_list));
  }
  ++pos_;
  auto after = peek();
  if (!after) return fail(error(eof_value));
  if (*after == ']') {
    ++pos_;
    return fail(error(trailing_comma));
  }
  return true;
}

Result<void> TextReader::finish() {
  if (peek()) {
    ++pos_;
    return fail(error(trailing_characters));
  }
  return {};
}

// The building blocks the record readers share.
struct TextReaderAccess {
  TextReader& r;

  std::string_view rest() const { return r.text_.substr(r.pos_); }
  bool at_end() const { return r.pos_ >= r.text_.size(); }
  void step() { ++r.pos_; }
  char cur() const { return r.text_[r.pos_]; }
  std::string err(std::string_view m) const { return r.error(m); }

  Result<void> enter() {
    if (++r.depth_ > max_depth) return fail(err(recursion_limit));
    return {};
  }
  void leave() { --r.depth_; }

  Result<std::uint32_t> hex4() {
    if (r.text_.size() - r.pos_ < 4) {
      r.pos_ = r.text_.size();
      return fail(err(eof_string));
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = r.text_[r.pos_++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return fail(err(invalid_escape));
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
  }

  // After the opening quote; stands after the closing one.
  Result<std::string> string_body() {
    std::string out;
    for (;;) {
      if (at_end()) return fail(err(eof_string));
      char c = r.text_[r.pos_];
      auto uc = static_cast<unsigned char>(c);
      if (c == '"') {
        ++r.pos_;
        return out;
      }
      if (uc < 0x20) {
        ++r.pos_;
        return fail(err(control_character));
      }
      if (uc >= 0x80) {
        std::size_t n = utf8_length(r.text_, r.pos_);
        if (n == 0) {
          ++r.pos_;
          return fail(err(invalid_code_point));
        }
        out.append(r.text_.substr(r.pos_, n));
        r.pos_ += n;
        continue;
      }
      ++r.pos_;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) return fail(err(eof_string));
      char e = r.text_[r.pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return fail(hi.error());
          char32_t cp = *hi;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(err(invalid_code_point));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (rest().substr(0, 2) != "\\u") return fail(err(invalid_code_point));
            r.pos_ += 2;
            auto lo = hex4();
            if (!lo) return fail(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail(err(invalid_code_point));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return fail(err(invalid_escape));
      }
    }
  }

  Result<TextReader::Number> number() {
    std::size_t start = r.pos_;
    auto digit = [&] { return !at_end() && cur() >= '0' && cur() <= '9'; };
    auto bad = [&]() -> Result<TextReader::Number> {
      if (!at_end()) ++r.pos_;
      return fail(err(invalid_number));
    };
    bool integer = true;
    if (!at_end() && cur() == '-') ++r.pos_;
    if (!digit()) return bad();
    if (cur() == '0') {
      ++r.pos_;
    } else {
      while (digit()) ++r.pos_;
    }
    if (!at_end() && cur() == '.') {
      integer = false;
      ++r.pos_;
      if (!digit()) return bad();
      while (digit()) ++r.pos_;
    }
    if (!at_end() && (cur() == 'e' || cur() == 'E')) {
      integer = false;
      ++r.pos_;
      if (!at_end() && (cur() == '+' || cur() == '-')) ++r.pos_;
      if (!digit()) return bad();
      while (digit()) ++r.pos_;
    }
    std::string_view lexeme = r.text_.substr(start, r.pos_ - start);
    TextReader::Number n{integer, std::string(lexeme), 0};
    if (integer) {
      // Integers that fit are described exactly; larger ones are read as doubles.
      std::int64_t i = 0;
      std::uint64_t u = 0;
      const char* end = lexeme.data() + lexeme.size();
      if (std::from_chars(lexeme.data(), end, i).ec == std::errc{}) {
        n.value = static_cast<double>(i);
        n.text = std::to_string(i);
        return n;
      }
      if (std::from_chars(lexeme.data(), end, u).ec == std::errc{}) {
        n.value = static_cast<double>(u);
        n.text = std::to_string(u);
        return n;
      }
      n.integer = false;
    }
    auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), n.value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      // Too small to hold reads as (signed) zero; too large is an error.
      if (decimal_magnitude(lexeme) > 0) return fail(err(number_out_of_range));
      n.value = lexeme.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc{} || !std::isfinite(n.value)) {
      return fail(err(number_out_of_range));
    }
    return n;
  }

  Result<void> literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return fail(err(eof_value));
      if (cur() != c) {
        ++r.pos_;
        return fail(err(expected_ident));
      }
      ++r.pos_;
    }
    return {};
  }

  Result<void> skip() {
    auto c = r.peek();
    if (!c) return fail(err(eof_value));
    switch (*c) {
      case '"': {
        ++r.pos_;
        auto s = string_body();
        if (!s) return fail(s.error());
        return {};
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '{': {
        ++r.pos_;
        if (auto e = enter(); !e) return e;
        bool first = true;
        for (;;) {
          auto k = r.peek();
          if (!k) return fail(err(eof_object));
          if (*k == '}') {
            if (!first) {
              ++r.pos_;
              return fail(err(trailing_comma));
            }
            ++r.pos_;
            break;
          }
          if (*k != '"') {
            ++r.pos_;
            return fail(err(key_not_string));
          }
          ++r.pos_;
          if (auto key = string_body(); !key) return fail(key.error());
          if (auto e = colon(); !e) return e;
          if (auto e = skip(); !e) return e;
          auto more = object_comma();
          if (!more) return fail(more.error());
          if (!*more) break;
          first = false;
        }
        leave();
        return {};
      }
      case '[': {
        ++r.pos_;
        if (auto e = enter(); !e) return e;
        for (bool first = true;; first = false) {
          auto more = r.next_element(first);
          if (!more) return fail(more.error());
          if (!*more) break;
          if (auto e = skip(); !e) return e;
        }
        leave();
        return {};
      }
      default:
        if (*c == '-' || (*c >= '0' && *c <= '9')) {
          auto n = number();
          if (!n) return fail(n.error());
          return {};
        }
        ++r.pos_;
        return fail(err(expected_value));
    }
  }

  Result<void> colon() {
    auto c = r.peek();
    if (!c) return fail(err(eof_object));
    ++r.pos_;
    if (*c != ':') return fail(err(expected_colon));
    return {};
  }

  // After a member: true when another follows ("," consumed), false at "}" (consumed).
  Result<bool> object_comma() {
    auto c = r.peek();
    if (!c) return fail(err(eof_object));
    ++r.pos_;
    if (*c == '}') return false;
    if (*c != ',') return fail(err(expected_comma_object));
    return true;
  }

  // Next key of an object whose "{" was consumed; nullopt at "}" (consumed).
  Result<std::optional<std::string>> key(bool first) {
    auto c = r.peek();
    if (!c) return fail(err(eof_object));
    if (*c == '}') {
      ++r.pos_;
      if (!first) return fail(err(trailing_comma));
      return std::optional<std::string>{};
    }
    ++r.pos_;
    if (*c != '"') return fail(err(key_not_string));
    auto k = string_body();
    if (!k) return fail(k.error());
    return std::optional<std::string>{std::move(*k)};
  }

  // Consumes a value of the wrong type and says what it was.
  Result<std::string> describe_next() {
    auto c = r.peek();
    if (!c) return fail(err(eof_value));
    switch (*c) {
      case '"': {
        ++r.pos_;
        auto s = string_body();
        if (!s) return fail(s.error());
        return "string " + quote_short(*s);
      }
      case 't':
      case 'f': {
        bool t = *c == 't';
        if (auto e = literal(t ? "true" : "false"); !e) return fail(e.error());
        return std::string(t ? "boolean `true`" : "boolean `false`");
      }
      case 'n':
        if (auto e = literal("null"); !e) return fail(e.error());
        return std::string("null");
      case '{': ++r.pos_; return std::string("map");
      case '[': ++r.pos_; return std::string("sequence");
      default:
        if (*c == '-' || (*c >= '0' && *c <= '9')) {
          auto n = number();
          if (!n) return fail(n.error());
          return n->integer ? describe_integer(n->text) : describe_float(n->value);
        }
        ++r.pos_;
        return fail(err(expected_value));
    }
  }

  Result<std::string> wrong(std::string_view expected) {
    auto found = describe_next();
    if (!found) return fail(found.error());
    return fail(err(invalid_type(*found, expected)));
  }

  // ---- Values by kind ----
  Result<std::string> text_value() {
    auto c = r.peek();
    if (c && *c == '"') {
      ++r.pos_;
      return string_body();
    }
    return wrong(want_string);
  }
  Result<std::optional<std::string>> opt_text_value() {
    auto c = r.peek();
    if (c && *c == 'n') {
      if (auto e = literal("null"); !e) return fail(e.error());
      return std::optional<std::string>{};
    }
    auto t = text_value();
    if (!t) return fail(t.error());
    return std::optional<std::string>{std::move(*t)};
  }
  Result<bool> flag_value() {
    auto c = r.peek();
    if (c && (*c == 't' || *c == 'f')) {
      if (auto e = literal(*c == 't' ? "true" : "false"); !e) return fail(e.error());
      return *c == 't';
    }
    auto w = wrong(want_bool);
    return fail(w.error());
  }
  Result<std::optional<bool>> opt_flag_value() {
    auto c = r.peek();
    if (c && *c == 'n') {
      if (auto e = literal("null"); !e) return fail(e.error());
      return std::optional<bool>{};
    }
    auto f = flag_value();
    if (!f) return fail(f.error());
    return std::optional<bool>{*f};
  }
  Result<double> number_value() {
    auto c = r.peek();
    if (c && (*c == '-' || (*c >= '0' && *c <= '9'))) {
      auto n = number();
      if (!n) return fail(n.error());
      return n->value;
    }
    auto w = wrong(want_number);
    return fail(w.error());
  }
  Result<std::optional<double>> opt_number_value() {
    auto c = r.peek();
    if (c && *c == 'n') {
      if (auto e = literal("null"); !e) return fail(e.error());
      return std::optional<double>{};
    }
    auto n = number_value();
    if (!n) return fail(n.error());
    return std::optional<double>{*n};
  }

  Result<void> field(CatSkinConfig& skin, const fields::Field& f) {
    return std::visit(
        [&](auto member) -> Result<void> {
          using M = decltype(member);
          if constexpr (std::is_same_v<M, fields::Text>) {
            auto v = text_value();
            if (!v) return fail(v.error());
            skin.*member = std::move(*v);
          } else if constexpr (std::is_same_v<M, fields::OptText>) {
            auto v = opt_text_value();
            if (!v) return fail(v.error());
            skin.*member = std::move(*v);
          } else if constexpr (std::is_same_v<M, fields::Flag>) {
            auto v = flag_value();
            if (!v) return fail(v.error());
            skin.*member = *v;
          } else if constexpr (std::is_same_v<M, fields::OptFlag>) {
            auto v = opt_flag_value();
            if (!v) return fail(v.error());
            skin.*member = *v;
          } else if constexpr (std::is_same_v<M, fields::OptNumber>) {
            auto v = opt_number_value();
            if (!v) return fail(v.error());
            skin.*member = *v;
          } else {
            auto v = read_spot_list(r);
            if (!v) return fail(v.error());
            skin.*member = std::move(*v);
          }
          return {};
        },
        f.member);
  }

  Result<void> spot_field(CatSpot& spot, std::size_t index) {
    if (index == 0 || index == 6) {
      auto v = text_value();
      if (!v) return fail(v.error());
      (index == 0 ? spot.part : spot.color) = std::move(*v);
      return {};
    }
    auto v = number_value();
    if (!v) return fail(v.error());
    double* slots[] = {nullptr, &spot.x, &spot.y, &spot.rx, &spot.ry, &spot.rotation, nullptr, &spot.opacity};
    *slots[index] = *v;
    return {};
  }
};

Result<void> TextReader::skip_value() { return TextReaderAccess{*this}.skip(); }

// ---- Records from text ----------------------------------------------------------------------

namespace {
// The first required field an array form of `count` elements does not reach, if any.
std::optional<std::size_t> short_array(std::size_t count, std::span<const std::size_t> required) {
  for (std::size_t index : required)
    if (count <= index) return index;
  return std::nullopt;
}
constexpr std::size_t skin_required[] = {fields::id_index, fields::name_index, fields::fur_color_index};
constexpr std::size_t spot_required_list[] = {0, 1, 2, 3, 4, 6};
}  // namespace

namespace {
// What the one record reader needs of a record type (its field count is the reader's Count): how
// a key matches a field, the key of a field, the required fields (zero-based, ascending), its name
// in messages, and how one field is read into it.
template <class Record>
struct RecordTable {
  std::optional<std::size_t> (*match)(std::string_view key);  // 1-based
  std::string_view (*key_of)(std::size_t index);              // 0-based
  std::span<const std::size_t> required;
  std::string_view name;
  Result<void> (*field)(TextReaderAccess& a, Record& record, std::size_t index);
};

// One record in its object form (keys in any order, unknown ones skipped, none twice, the
// required ones present) or its array form (the fields in order, up to the required ones).
template <class Record, std::size_t Count>
Result<Record> read_record(TextReader& reader, Record record, const RecordTable<Record>& t) {
  TextReaderAccess a{reader};
  auto c = reader.peek();
  if (!c) return fail(reader.error(eof_value));
  if (*c == '{') {
    a.step();
    if (auto e = a.enter(); !e) return fail(e.error());
    std::bitset<Count> seen;
    for (bool first = true;; first = false) {
      auto key = a.key(first);
      if (!key) return fail(key.error());
      if (!*key) break;
      auto number = t.match(**key);
      if (number && seen[*number - 1]) return fail(reader.error(duplicate_field(**key)));
      if (auto e = a.colon(); !e) return fail(e.error());
      if (number) {
        seen[*number - 1] = true;
        if (auto e = t.field(a, record, *number - 1); !e) return fail(e.error());
      } else if (auto e = reader.skip_value(); !e) {
        return fail(e.error());
      }
      auto more = a.object_comma();
      if (!more) return fail(more.error());
      if (!*more) break;
    }
    a.leave();
    for (std::size_t index : t.required)
      if (!seen[index]) return fail(reader.error(missing_field(t.key_of(index))));
    return record;
  }
  if (*c == '[') {
    a.step();
    if (auto e = a.enter(); !e) return fail(e.error());
    std::size_t count = 0;
    for (bool first = true;; first = false) {
      auto more = reader.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      if (count == Count) return fail(reader.error(trailing_characters));
      if (auto e = t.field(a, record, count); !e) return fail(e.error());
      ++count;
    }
    a.leave();
    if (auto missing = short_array(count, t.required))
      return fail(reader.error(invalid_length(*missing, t.name, Count)));
    return record;
  }
  auto w = a.wrong(t.name);
  return fail(w.error());
}

const RecordTable<CatSkinConfig> skin_table{
    match_cat_skin_field, [](std::size_t i) { return fields::table[i].key; }, skin_required,
    skin_struct, [](TextReaderAccess& a, CatSkinConfig& skin, std::size_t i) { return a.field(skin, fields::table[i]); }};
const RecordTable<CatSpot> spot_table{
    match_cat_spot_field, [](std::size_t i) { return fields::spot_keys[i]; }, spot_required_list,
    spot_struct, [](TextReaderAccess& a, CatSpot& spot, std::size_t i) { return a.spot_field(spot, i); }};
}  // namespace

Result<CatSkinConfig> read_cat_skin(TextReader& reader) {
  CatSkinConfig skin;
  skin.eye_color_top = default_eye_color();
  return read_record<CatSkinConfig, cat_skin_field_count>(reader, std::move(skin), skin_table);
}

Result<std::vector<CatSpot>> read_spot_list(TextReader& reader) {
  TextReaderAccess a{reader};
  auto c = reader.peek();
  if (!c || *c != '[') {
    auto w = a.wrong(want_sequence);
    return fail(w.error());
  }
  a.step();
  if (auto e = a.enter(); !e) return fail(e.error());
  std::vector<CatSpot> spots;
  for (bool first = true;; first = false) {
    auto more = reader.next_element(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    auto spot = read_cat_spot(reader);
    if (!spot) return fail(spot.error());
    spots.push_back(std::move(*spot));
  }
  a.leave();
  return spots;
}

Result<CatSpot> read_cat_spot(TextReader& reader) {
  return read_record<CatSpot, cat_spot_field_count>(reader, CatSpot{}, spot_table);
}

// ---- Records from parsed values -------------------------------------------------------------

namespace {
std::string describe_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::string: return "string " + quote_short(v.get_ref<const std::string&>());
    case Json::value_t::number_integer: return describe_integer(std::to_string(v.get<std::int64_t>()));
    case Json::value_t::number_unsigned: return describe_integer(std::to_string(v.get<std::uint64_t>()));
    case Json::value_t::number_float: return describe_float(v.get<double>());
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "unknown";
  }
}

Result<std::string> text_of(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(describe_value(v), want_string));
  return v.get<std::string>();
}
Result<double> number_of(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(describe_value(v), want_number));
  return v.get<double>();
}

Result<void> field_of(CatSkinConfig& skin, const fields::Field& f, const Json& v) {
  return std::visit(
      [&](auto member) -> Result<void> {
        using M = decltype(member);
        if constexpr (std::is_same_v<M, fields::Text>) {
          auto t = text_of(v);
          if (!t) return fail(t.error());
          skin.*member = std::move(*t);
        } else if constexpr (std::is_same_v<M, fields::OptText>) {
          if (v.is_null()) {
            (skin.*member).reset();
            return {};
          }
          auto t = text_of(v);
          if (!t) return fail(t.error());
          skin.*member = std::move(*t);
        } else if constexpr (std::is_same_v<M, fields::Flag> || std::is_same_v<M, fields::OptFlag>) {
          if constexpr (std::is_same_v<M, fields::OptFlag>) {
            if (v.is_null()) {
              (skin.*member).reset();
              return {};
            }
          }
          if (!v.is_boolean()) return fail(invalid_type(describe_value(v), want_bool));
          skin.*member = v.get<bool>();
        } else if constexpr (std::is_same_v<M, fields::OptNumber>) {
          if (v.is_null()) {
            (skin.*member).reset();
            return {};
          }
          auto n = number_of(v);
          if (!n) return fail(n.error());
          skin.*member = *n;
        } else {
          auto spots = read_spot_list_value(v);
          if (!spots) return fail(spots.error());
          skin.*member = std::move(*spots);
        }
        return {};
      },
      f.member);
}

Result<void> spot_field_of(CatSpot& spot, std::size_t index, const Json& v) {
  if (index == 0 || index == 6) {
    auto t = text_of(v);
    if (!t) return fail(t.error());
    (index == 0 ? spot.part : spot.color) = std::move(*t);
    return {};
  }
  auto n = number_of(v);
  if (!n) return fail(n.error());
  double* slots[] = {nullptr, &spot.x, &spot.y, &spot.rx, &spot.ry, &spot.rotation, nullptr, &spot.opacity};
  *slots[index] = *n;
  return {};
}

Result<CatSpot> spot_of(const Json& v) {
  CatSpot spot;
  if (v.is_object()) {
    std::bitset<cat_spot_field_count> seen;
    for (const auto& [key, member] : v.items()) {
      auto number = match_cat_spot_field(key);
      if (!number) continue;
      seen[*number - 1] = true;
      if (auto e = spot_field_of(spot, *number - 1, member); !e) return fail(e.error());
    }
    for (std::size_t index : spot_required_list)
      if (!seen[index]) return fail(missing_field(fields::spot_keys[index]));
    return spot;
  }
  if (v.is_array()) {
    if (v.size() > cat_spot_field_count) return fail(invalid_length(v.size(), spot_struct, cat_spot_field_count));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto e = spot_field_of(spot, i, v[i]); !e) return fail(e.error());
    for (std::size_t index : spot_required_list)
      if (v.size() <= index) return fail(invalid_length(index, spot_struct, cat_spot_field_count));
    return spot;
  }
  return fail(invalid_type(describe_value(v), spot_struct));
}
}  // namespace

Result<std::vector<CatSpot>> read_spot_list_value(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(describe_value(value), want_sequence));
  std::vector<CatSpot> spots;
  spots.reserve(value.size());
  for (const auto& element : value) {
    auto spot = spot_of(element);
    if (!spot) return fail(spot.error());
    spots.push_back(std::move(*spot));
  }
  return spots;
}

Result<CatSkinConfig> read_custom_cat_value(const Json& value) {
  CatSkinConfig skin;
  skin.eye_color_top = default_eye_color();
  if (value.is_object()) {
    std::bitset<cat_skin_field_count> seen;
    for (const auto& [key, member] : value.items()) {
      auto number = match_cat_skin_field(key);
      if (!number) continue;
      seen[*number - 1] = true;
      if (auto e = field_of(skin, fields::table[*number - 1], member); !e) return fail(e.error());
    }
    for (std::size_t index : skin_required)
      if (!seen[index]) return fail(missing_field(fields::table[index].key));
    return skin;
  }
  if (value.is_array()) {
    if (value.size() > cat_skin_field_count)
      return fail(invalid_length(value.size(), skin_struct, cat_skin_field_count));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto e = field_of(skin, fields::table[i], value[i]); !e) return fail(e.error());
    if (auto missing = short_array(value.size(), skin_required))
      return fail(invalid_length(*missing, skin_struct, cat_skin_field_count));
    return skin;
  }
  return fail(invalid_type(describe_value(value), skin_struct));
}
}  // namespace pimbrel::cats
