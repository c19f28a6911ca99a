#include "update/release_notes.h"

#include <optional>

#include "core/text.h"
#include "core/utf8.h"

namespace pimbrel::release_notes {
namespace {
using U = std::u32string;
using UV = std::u32string_view;

using text::is_white_space;
U decode(std::string_view s) { return utf8::code_points(s); }
std::string encode(UV s) { return utf8::from_code_points(s); }

UV trim(UV s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

U truncate(UV text, std::size_t max) {
  UV t = trim(text);
  if (t.size() <= max) return U(t);
  U out(t.substr(0, max - 1));
  out.push_back(U'…');
  return out;
}

std::optional<UV> list_item_text(UV s) {
  for (UV marker : {UV(U"- "), UV(U"* "), UV(U"• "), UV(U"-\t"), UV(U"*\t")})
    if (s.starts_with(marker)) return s.substr(marker.size());
  return std::nullopt;
}

void remove_all(U& s, UV what) {
  for (std::size_t at; (at = s.find(what)) != U::npos;) s.erase(at, what.size());
}

U plain(UV text) {
  U out;
  std::size_t i = 0;
  // A link at `open` ("[" ... "](" ... ")"): its text and where it ends.
  auto link_at = [&](std::size_t open) -> std::optional<std::pair<UV, std::size_t>> {
    std::size_t close = text.find(U']', open + 1);
    if (close == UV::npos) return std::nullopt;
    UV label = text.substr(open + 1, close - open - 1);
    if (label.find(U'[') != UV::npos) return std::nullopt;
    if (close + 1 >= text.size() || text[close + 1] != U'(') return std::nullopt;
    std::size_t end = text.find(U')', close + 2);
    if (end == UV::npos) return std::nullopt;
    return std::pair{label, end + 1};
  };
  while (i < text.size()) {
    std::optional<std::pair<UV, std::size_t>> link;
    if (text[i] == U'!' && i + 1 < text.size() && text[i + 1] == U'[') link = link_at(i + 1);
    else if (text[i] == U'[') link = link_at(i);
    if (link) {
      out += link->first;
      i = link->second;
    } else {
      out.push_back(text[i++]);
    }
  }
  remove_all(out, U"**");
  remove_all(out, U"__");
  remove_all(out, U"`");
  U collapsed;
  bool pending_space = false;
  for (char32_t c : out) {
    if (is_white_space(c)) {
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed.push_back(U' ');
    pending_space = false;
    collapsed.push_back(c);
  }
  return collapsed;
}

bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool ascii_alnum(char32_t c) { return ascii_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

U headline(UV text) {
  UV t = trim(text);
  constexpr UV name = U"pimbrel";
  if (t.size() <= name.size()) return U(t);
  for (std::size_t k = 0; k < name.size(); ++k) {
    char32_t c = t[k] >= U'A' && t[k] <= U'Z' ? t[k] + 32 : t[k];
    if (c != name[k]) return U(t);
  }
  if (!is_white_space(t[name.size()])) return U(t);
  std::size_t i = name.size();
  while (i < t.size() && is_white_space(t[i])) ++i;
  if (i < t.size() && (t[i] == U'v' || t[i] == U'V')) ++i;
  if (i >= t.size() || !ascii_digit(t[i])) return U(t);
  while (i < t.size() && (ascii_alnum(t[i]) || t[i] == U'-' || t[i] == U'.')) ++i;
  while (i < t.size() && is_white_space(t[i])) ++i;
  if (i < t.size() && (t[i] == U'—' || t[i] == U'–' || t[i] == U'-' || t[i] == U'：' || t[i] == U':')) {
    UV rest = t.substr(i + 1);
    while (!rest.empty() && is_white_space(rest.front())) rest.remove_prefix(1);
    return U(rest);
  }
  return U(t);
}

bool piece_end(char32_t c) {
  return c == U'。' || c == U'.' || c == U'；' || c == U';' || c == U'，' || c == U',' || c == U'、';
}

std::vector<U> split_summary_pieces(const std::vector<U>& pieces) {
  std::vector<U> out;
  for (const U& p : pieces) {
    UV t = trim(p);
    while (!t.empty() && piece_end(t.back())) t.remove_suffix(1);
    t = trim(t);
    if (t.empty()) continue;
    out.push_back(truncate(t, 72));
    if (out.size() == 4) break;
  }
  return out;
}

std::vector<U> split_on(UV h, const std::vector<UV>& separators) {
  std::vector<U> parts;
  U current;
  for (std::size_t i = 0; i < h.size();) {
    bool matched = false;
    for (UV sep : separators) {
      if (h.substr(i).starts_with(sep)) {
        parts.push_back(current);
        current.clear();
        i += sep.size();
        matched = true;
        break;
      }
    }
    if (!matched) current.push_back(h[i++]);
  }
  parts.push_back(current);
  return parts;
}

std::vector<U> split_enumeration(UV h) {
  std::vector<U> parts;
  U current;
  int depth = 0;
  for (char32_t c : h) {
    if (c == U'(' || c == U'[' || c == U'【' || c == U'（') ++depth;
    if ((c == U')' || c == U']' || c == U'】' || c == U'）') && depth > 0) --depth;
    if (c == U'、' && depth == 0) {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(current);
  if (parts.size() >= 2) {
    U last = parts.back();
    if (auto at = last.find(U"，以及"); at != U::npos) {
      parts.back() = last.substr(0, at);
      parts.push_back(last.substr(at + 3));
    }
  }
  return parts;
}

std::vector<U> notes_from_single_line(UV line) {
  U h = plain(headline(line));
  if (h.empty()) return {};
  if (h.find(U'；') != U::npos || h.find(U';') != U::npos) {
    if (auto p = split_summary_pieces(split_on(h, {U"；", U";"})); p.size() >= 2) return p;
  }
  if (h.find(U" + ") != U::npos) {
    if (auto p = split_summary_pieces(split_on(h, {U" + "})); p.size() >= 2) return p;
  }
  if (h.find(U'、') != U::npos) {
    if (auto p = split_summary_pieces(split_enumeration(h)); p.size() >= 2) return p;
  }
  return {truncate(h, 72)};
}

bool thematic_break(UV trimmed) {
  char32_t mark = 0;
  std::size_t count = 0;
  for (char32_t c : trimmed) {
    if (is_white_space(c)) continue;
    if (c != U'*' && c != U'-' && c != U'_') return false;
    if (mark && c != mark) return false;
    mark = c;
    ++count;
  }
  return count >= 3;
}

std::vector<U> notes_from_body(UV body) {
  std::vector<U> top, nested, paragraphs;
  bool fenced = false;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find(U'\n', start);
    UV line = body.substr(start, end == UV::npos ? UV::npos : end - start);
    start = end == UV::npos ? body.size() + 1 : end + 1;
    while (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
    UV trimmed = trim(line);
    if (trimmed.starts_with(U"```") || trimmed.starts_with(U"~~~")) {
      fenced = !fenced;
      continue;
    }
    if (fenced || trimmed.empty()) continue;
    if (trimmed.front() == U'#' || trimmed.front() == U'>' || trimmed.front() == U'|') continue;
    if (thematic_break(trimmed)) continue;
    if (auto item = list_item_text(line)) {
      if (U p = plain(*item); !p.empty()) top.push_back(truncate(p, 72));
    } else if (auto inner = list_item_text(trimmed)) {
      if (U p = plain(*inner); !p.empty()) nested.push_back(truncate(p, 72));
    } else {
      paragraphs.emplace_back(trimmed);
    }
  }
  auto first_four = [](std::vector<U> v) {
    if (v.size() > 4) v.resize(4);
    return v;
  };
  if (!top.empty()) return first_four(std::move(top));
  if (!nested.empty()) return first_four(std::move(nested));
  if (paragraphs.size() == 1) return notes_from_single_line(paragraphs.front());
  std::vector<U> notes;
  for (std::size_t i = 0; i < paragraphs.size() && notes.size() < 4; ++i) {
    U p = plain(i == 0 ? UV(headline(paragraphs[i])) : UV(paragraphs[i]));
    if (!p.empty()) notes.push_back(truncate(p, 72));
  }
  return notes;
}
}  // namespace

std::string truncate_chars(std::string_view text, std::size_t max) { return encode(truncate(decode(text), max)); }
std::string markdown_to_plain_text(std::string_view text) { return encode(plain(decode(text))); }
std::string release_headline(std::string_view text) { return encode(headline(decode(text))); }

Summary summarize_release_notes(const std::vector<std::string>& highlights, std::string_view body) {
  std::vector<U> notes;
  for (const auto& h : highlights) {
    U p = plain(decode(h));
    if (p.empty()) continue;
    notes.push_back(truncate(p, 72));
    if (notes.size() == 4) break;
  }
  if (notes.empty()) notes = notes_from_body(decode(body));
  Summary out;
  U joined;
  for (const U& n : notes) {
    if (!joined.empty()) joined += U" · ";
    joined += n;
    out.notes.push_back(encode(n));
  }
  out.summary = encode(truncate(joined, 180));
  return out;
}
}  // namespace pimbrel::release_notes
