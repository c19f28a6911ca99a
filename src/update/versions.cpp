#include "update/versions.h"

#include <vector>

#include "core/text.h"

namespace pimbrel::versions {
namespace {
std::string_view strip(std::string_view text) {
  std::string_view s = text::trim(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  return s;
}

// A decimal; false when it is not all digits (or too long to be one).
bool read_number(std::string_view part, std::uint64_t& out) {
  if (part.empty() || part.size() > 19) return false;
  out = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

int cmp(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int compare_identifier(std::string_view a, std::string_view b) {
  std::uint64_t na = 0, nb = 0;
  const bool da = read_number(a, na), db = read_number(b, nb);
  if (da && db) return na != nb ? cmp(na, nb) : cmp(a.size(), b.size());
  if (da != db) return da ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
}  // namespace

std::array<std::uint64_t, 3> parse_version_loose(std::string_view text) {
  std::string_view s = strip(text);
  s = s.substr(0, s.find('-'));
  std::array<std::uint64_t, 3> out{0, 0, 0};
  const auto parts = split(s, '.');
  for (std::size_t i = 0; i < 3 && i < parts.size(); ++i) {
    std::string_view piece = parts[i];
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (!read_number(piece, out[i])) out[i] = 0;
  }
  return out;
}

int compare_versions(std::string_view a, std::string_view b) {
  auto sa = strip(a), sb = strip(b);
  sa = sa.substr(0, sa.find('+'));
  sb = sb.substr(0, sb.find('+'));
  const auto dash_a = sa.find('-'), dash_b = sb.find('-');
  const auto ra = split(sa.substr(0, dash_a), '.'), rb = split(sb.substr(0, dash_b), '.');
  for (std::size_t i = 0; i < std::max(ra.size(), rb.size()); ++i) {
    std::uint64_t na = 0, nb = 0;
    if (i < ra.size() && !read_number(ra[i], na)) na = 0;
    if (i < rb.size() && !read_number(rb[i], nb)) nb = 0;
    if (na != nb) return cmp(na, nb);
  }
  const bool pa = dash_a != std::string_view::npos, pb = dash_b != std::string_view::npos;
  if (!pa || !pb) return pa == pb ? 0 : (pa ? -1 : 1);
  const auto ia = split(sa.substr(dash_a + 1), '.'), ib = split(sb.substr(dash_b + 1), '.');
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i)
    if (int c = compare_identifier(ia[i], ib[i]); c != 0) return c;
  return cmp(ia.size(), ib.size());
}
}  // namespace pimbrel::versions
