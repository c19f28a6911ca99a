// Version texts of the update service. parse_version_loose reads the lenient triple the newer-than
// tests of releases and skills use; compare_versions is the full order (with pre-release parts) that
// keeps bundles, catalogs and packs from going backwards: 0.6.3-hot.4 > 0.6.3-hot.1 > 0.6.3-hot
// and 0.6.3 > 0.6.3-hot.9, which the triple cannot tell apart. Pure; any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace pimbrel::versions {
// Blanks trimmed, leading "v"/"V" dropped, the text before the first "-" split at ".", the first
// three parts as unsigned decimals (a leading "+" allowed); a missing or unreadable part counts 0.
std::array<std::uint64_t, 3> parse_version_loose(std::string_view text);

// <0, 0, >0. Leading "v"/"V" and blanks ignored; the release part is compared number by number
// (missing parts 0), a version without pre-release part ranks above the same with one, pre-release
// identifiers compare numerically when both are digits, numbers rank below words, a longer list
// above its own prefix. Build metadata after "+" is ignored. A non-numeric release part counts 0.
int compare_versions(std::string_view a, std::string_view b);
inline bool is_newer(std::string_view candidate, std::string_view than) { return compare_versions(candidate, than) > 0; }
}  // namespace pimbrel::versions
