#include "social/invite.h"

#include <array>

#include "core/text.h"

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

std::optional<std::string> find_invite_arg(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (auto code = parse_invite_token(args[i])) return code;
  return std::nullopt;
}
}  // namespace pimbrel::invite
