#include "cats/plaza_links.h"

#include <cctype>
#include <optional>
#include <string>

#include "core/text.h"

namespace pimbrel::wardrobe {
namespace {
struct Origin {
  std::string scheme;  // "http" or "https"
  std::string authority;  // host[:port], lower case
  std::string host;
};

std::optional<Origin> origin_of(std::string_view url) {
  Origin o;
  if (url.starts_with("https://")) o.scheme = "https";
  else if (url.starts_with("http://")) o.scheme = "http";
  else return std::nullopt;  // upper-case schemes too: the test is on the bytes
  std::string_view rest = url.substr(o.scheme.size() + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos ||
      authority.find('\\') != std::string_view::npos)
    return std::nullopt;
  o.authority = text::ascii_lower(authority);
  std::string_view host = o.authority;
  if (host.starts_with('[')) host = host.substr(0, host.find(']') + 1);
  else host = host.substr(0, host.find(':'));
  o.host = std::string(host);
  return o;
}

bool is_loopback(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

bool clean_bytes(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) <= 0xa0) return false;
  }
  return true;
}
}  // namespace

std::string plaza_https_origin(std::string_view plaza_base) {
  auto base = origin_of(text::trim(plaza_base));
  if (!base || base->scheme != "https" || !clean_bytes(text::trim(plaza_base))) return {};
  for (char c : base->authority)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':')) return {};
  return "https://" + base->authority;
}

bool plaza_link_allowed(std::string_view url, std::string_view plaza_base) {
  if (!clean_bytes(url)) return false;
  auto link = origin_of(url);
  auto base = origin_of(text::trim(plaza_base));
  if (!link || !base || link->authority != base->authority) return false;
  if (link->scheme == "https") return true;
  // Plain http only to a plaza that is itself a loopback development server.
  return base->scheme == "http" && is_loopback(base->host);
}
}  // namespace pimbrel::wardrobe
