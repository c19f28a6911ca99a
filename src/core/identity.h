// Who the program is: the names and version every mode reports (the agent protocol's server
// info, the tray, the version command, the desktop's application id). Constant data; any thread.
#pragma once
#include <string_view>

namespace pimbrel::identity {
inline constexpr std::string_view product_name = "Tovuna";
inline constexpr std::string_view version = "0.6.3";
inline constexpr std::string_view identifier = "net.tovuna.pet";
inline constexpr std::string_view package_name = "tovuna-pet";
inline constexpr std::string_view package_authors = "The Tovuna developers";
inline constexpr std::string_view package_description = "A desktop cat that keeps you company while you work";
}  // namespace pimbrel::identity
