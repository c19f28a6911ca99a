#include "core/json_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/text.h"
#include "core/utf8.h"

namespace pimbrel::json_text {
using namespace words;
namespace {
// Outside values quoted in messages are cut short.
constexpr std::size_t echoed_chars = 48;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

namespace words {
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
}  // namespace words

void write_json_number(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.5e+16", "0e+00".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (negative) out.push_back('-');
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out.push_back('.');
        out += digits.substr(int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out.push_back(digits.front());
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  out += std::to_string(std::abs(exponent));
}

void write_json_string(std::string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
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

// ---- The building blocks ----------------------------------------------------------------------

std::string_view TextCursor::rest() const { return r.text_.substr(r.pos_); }

bool TextCursor::at_end() const { return r.pos_ >= r.text_.size(); }

void TextCursor::step() { ++r.pos_; }

char TextCursor::cur() const { return r.text_[r.pos_]; }

std::string TextCursor::err(std::string_view m) const { return r.error(m); }

Result<void> TextCursor::enter() {
  if (++r.depth_ > max_depth) return fail(err(recursion_limit));
  return {};
}

void TextCursor::leave() { --r.depth_; }

Result<std::uint32_t> TextCursor::hex4() {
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
Result<std::string> TextCursor::string_body() {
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
        utf8::append(out, cp);
        break;
      }
      default: return fail(err(invalid_escape));
    }
  }
}

Result<TextReader::Number> TextCursor::number() {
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

Result<void> TextCursor::literal(std::string_view word) {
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

Result<void> TextCursor::skip() {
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

Result<void> TextCursor::colon() {
  auto c = r.peek();
  if (!c) return fail(err(eof_object));
  ++r.pos_;
  if (*c != ':') return fail(err(expected_colon));
  return {};
}

// After a member: true when another follows ("," consumed), false at "}" (consumed).
Result<bool> TextCursor::object_comma() {
  auto c = r.peek();
  if (!c) return fail(err(eof_object));
  ++r.pos_;
  if (*c == '}') return false;
  if (*c != ',') return fail(err(expected_comma_object));
  return true;
}

// Next key of an object whose "{" was consumed; nullopt at "}" (consumed).
Result<std::optional<std::string>> TextCursor::key(bool first) {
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
Result<std::string> TextCursor::describe_next() {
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

Result<std::string> TextCursor::wrong(std::string_view expected) {
  auto found = describe_next();
  if (!found) return fail(found.error());
  return fail(err(invalid_type(*found, expected)));
}

// ---- Values by kind ----
Result<std::string> TextCursor::text_value() {
  auto c = r.peek();
  if (c && *c == '"') {
    ++r.pos_;
    return string_body();
  }
  return wrong(want_string);
}

namespace {
// A value of one kind, or null for "not set".
template <class T>
Result<std::optional<T>> value_or_null(TextCursor& c, Result<T> (TextCursor::*read)()) {
  auto next = c.r.peek();
  if (next && *next == 'n') {
    if (auto e = c.literal("null"); !e) return fail(e.error());
    return std::optional<T>{};
  }
  auto v = (c.*read)();
  if (!v) return fail(v.error());
  return std::optional<T>{std::move(*v)};
}
}  // namespace

Result<std::optional<std::string>> TextCursor::opt_text_value() { return value_or_null(*this, &TextCursor::text_value); }

Result<bool> TextCursor::flag_value() {
  auto c = r.peek();
  if (c && (*c == 't' || *c == 'f')) {
    if (auto e = literal(*c == 't' ? "true" : "false"); !e) return fail(e.error());
    return *c == 't';
  }
  auto w = wrong(want_bool);
  return fail(w.error());
}

Result<std::optional<bool>> TextCursor::opt_flag_value() { return value_or_null(*this, &TextCursor::flag_value); }

Result<double> TextCursor::number_value() {
  auto c = r.peek();
  if (c && (*c == '-' || (*c >= '0' && *c <= '9'))) {
    auto n = number();
    if (!n) return fail(n.error());
    return n->value;
  }
  auto w = wrong(want_number);
  return fail(w.error());
}

Result<std::optional<double>> TextCursor::opt_number_value() {
  return value_or_null(*this, &TextCursor::number_value);
}

Result<void> TextReader::skip_value() { return TextCursor{*this}.skip(); }
}  // namespace pimbrel::json_text
