#include "social/invite.h"

#include <array>

#include "core/text.h"
#include "social/social_config.h"

namespace pimbrel::invite {
bool is_invite_code(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace {
std::optional<std::string> code_if_valid(std::string_view s) {
  if (is_invite_code(s)) return std::string(s);
  return std::nullopt;
}

// The path of a web link: after "://", after the host's "/", before "?"; "#" already cut.
std::string_view link_path(std::string_view before_hash) {
  auto scheme = before_hash.find("://");
  if (scheme != std::string_view::npos) before_hash.remove_prefix(scheme + 3);
  auto slash = before_hash.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view path = before_hash.substr(slash + 1);
  if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  return path;
}
}  // namespace

std::optional<std::string> parse_invite_token(std::string_view raw) {
  std::string_view t = text::trim(raw);
  if (auto code = code_if_valid(t)) return code;
  for (std::string_view scheme : {"tovuna://", "tessalune://"}) {
    std::string query = std::string(scheme) + "invite?token=";
    if (t.starts_with(query)) {
      std::string_view rest = t.substr(query.size());
      while (rest.ends_with('/')) rest.remove_suffix(1);
      if (auto code = code_if_valid(rest)) return code;
    }
  }
  for (std::string_view scheme : {"tovuna://", "tessalune://"}) {
    std::string query = std::string(scheme) + "invite/?token=";
    if (t.starts_with(query))
      if (auto code = code_if_valid(t.substr(query.size()))) return code;
  }
  if (t.starts_with("https://") || t.starts_with("http://")) {
    auto hash = t.find('#');
    if (hash != std::string_view::npos) {
      std::string_view path = link_path(t.substr(0, hash));
      if (path.ends_with("invite") || path.ends_with("invite/") || path.ends_with("invite.html"))
        if (auto code = code_if_valid(t.substr(hash + 1))) return code;
    }
  }
  return std::nullopt;
}

bool is_invite_trim_char(char32_t c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case ';': case '<': case '>': case '`':
    case 0x3002: case 0x3010: case 0x3011: case 0xFF08: case 0xFF09:
      return true;
    default:
      return false;
  }
}

namespace {
// The scalar value that starts at s[i] (ASCII, or a 3-byte form: the trim set holds no others).
char32_t leading_char(std::string_view s, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  len = 1;
  if (b(0) < 0x80) return b(0);
  if ((b(0) & 0xF0) == 0xE0 && s.size() >= 3 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    len = 3;
    return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | char32_t(b(2) & 0x3F);
  }
  return 0xFFFD;
}

std::string_view strip_trim_chars(std::string_view w) {
  while (!w.empty()) {
    std::size_t len = 0;
    if (!is_invite_trim_char(leading_char(w, len))) break;
    w.remove_prefix(len);
  }
  while (!w.empty()) {
    std::size_t back = std::min<std::size_t>(w.size(), 3);
    if (static_cast<unsigned char>(w.back()) < 0x80) back = 1;
    std::size_t len = 0;
    char32_t c = leading_char(w.substr(w.size() - back), len);
    if (len != back || !is_invite_trim_char(c)) break;
    w.remove_suffix(back);
  }
  return w;
}
}  // namespace

std::optional<std::string> find_invite_in_text(std::string_view raw, std::string_view extra_prefix) {
  std::string_view t = text::trim(raw);
  if (t.empty() || t.size() > max_invite_text_bytes) return std::nullopt;
  std::string extra = text::ascii_lower(extra_prefix);
  for (std::string_view word : text::split_white_space(t)) {
    std::string w = text::ascii_lower(strip_trim_chars(word));
    bool known = w.starts_with("tovuna://invite") || w.starts_with("tessalune://invite") ||
                 (!extra.empty() && w.starts_with(extra));
    for (const std::string& prefix : social::builtin_invite_prefixes()) known = known || w.starts_with(prefix);
    if (!known) continue;
    if (auto code = parse_invite_token(w)) return code;
  }
  return std::nullopt;
}

std::optional<std::string> find_invite_arg(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (auto code = parse_invite_token(args[i])) return code;
  return std::nullopt;
}
}  // namespace pimbrel::invite
