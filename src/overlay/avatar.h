// The built-in finned character's 3D model: a binary glTF 2.0 file shipped beside the program
// (models/pelunar-body.glb in the resource folder), handed to the overlay's browser sources and
// to the program's own pages. One reader checks the file before any byte is sent; it keeps
// nothing in memory between calls. Any thread.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace pimbrel::avatar {

inline constexpr std::size_t min_model_bytes = 20;
inline constexpr std::size_t max_model_bytes = 25165824;  // 24 MiB bounds what one request allocates
inline constexpr std::string_view model_relative_path = "models/pelunar-body.glb";

// The folder that holds data files shipped beside the program: share/pimbrel next to the
// executable's bin folder. nullopt when the executable's path cannot be read.
std::optional<std::filesystem::path> resource_dir();

// The model's bytes when the file is 20 bytes to 24 MiB long, reads whole and starts with
// "glTF" and the little-endian version 2; nothing otherwise (nothing is logged).
std::optional<std::string> read_whale_model(const std::optional<std::filesystem::path>& resource_folder);

// The model this program ships: a rounded body with fins and a tail fluke, built as a mesh
// here (positions, normals, indices, one material) and written as binary glTF 2.0.
std::string build_whale_model();
}  // namespace pimbrel::avatar
