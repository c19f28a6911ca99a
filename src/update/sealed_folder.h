// Sealed folders of the hot-update root: a finished folder (an interface slot, an installed
// plugin) is fsynced file by file and folder by folder, then a completion marker listing every
// file with its size and SHA-256 is written last. A folder is used only while its marker holds;
// one that goes is first renamed into the root's trash, so no half-removed folder keeps its name.
// Functions touch only the paths they are given; any thread.
#pragma once
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace pimbrel::hot_update {
namespace fs = std::filesystem;

inline constexpr std::string_view completion_marker = ".slot-complete.json";

// A version names a folder only when the sanitiser leaves it as it is ("1.0.0+a" would become
// "1.0.0a", the folder of another version).
bool version_names_folder(std::string_view version);

// Seals a finished staging folder: fsyncs every file and folder, then writes the marker last.
// Refuses anything that is not a plain file or a folder.
Result<void> seal_folder(const fs::path& folder);
// The marker is there, names index_file, and every listed file has its size (and, when
// check_digests, its SHA-256). Links anywhere in the folder fail it.
Result<void> check_sealed(const fs::path& folder, std::string_view index_file, bool check_digests);

// Moves a folder into root/trash under a fresh name, then removes it; failures are ignored.
void discard_folder(const fs::path& root, const fs::path& folder);

// fsync of a folder, after a rename into it; false when it could not be done.
bool fsync_folder(const fs::path& folder);
}  // namespace pimbrel::hot_update
