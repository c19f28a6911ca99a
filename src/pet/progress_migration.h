// The one-time import of game progress that earlier pet pages kept in the web engine's local
// storage. The engine keeps it in SQLite files: "<data dir>/localstorage/pimbrel_app_0.localstorage"
// (one file per origin) and, in the per-origin layout, "<data dir>/storage/.../LocalStorage/
// localstorage.sqlite3". Each candidate is read strictly read-only; every JSON object stored under
// the key that passes the game's field test is folded through its merge, older files first. The
// import never fails: at worst it finds nothing. It writes nothing in the folders it reads.
// Any thread; no state between calls.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pet/progress.h"

namespace pimbrel::progress {
inline constexpr std::uintmax_t max_storage_file_bytes = 32ull * 1024 * 1024;
inline constexpr std::size_t max_value_bytes_utf8 = 64 * 1024;
inline constexpr std::size_t max_value_bytes_utf16 = 128 * 1024;

// Where earlier installs kept their web data: the data folder in effect (when one was set), the
// profile's own "webview" folder, then the elevated and the fixed-runtime folders under the
// per-user data base. Deduplicated by canonical path; folders that do not exist are dropped.
struct StorageRoots {
  std::string data_dir_in_effect;  // "" when none was set
  fs::path profile;
  std::optional<fs::path> data_base;  // the per-user data base (none: its entries are dropped)
};
std::vector<fs::path> webview_storage_roots(const StorageRoots& in);

// The storage files below the roots, in reading order (modified ms, then path).
std::vector<fs::path> storage_files(const std::vector<fs::path>& roots);

// The bytes stored under `key` in one storage file; none when the file cannot be read, is locked
// by a writer past a short wait, or holds no such key.
std::optional<std::string> read_storage_value(const fs::path& file, std::string_view key);
// A stored value as a JSON object: UTF-16LE text (the engine's form) within 128 KiB, else UTF-8
// text within 64 KiB.
std::optional<Json> parse_storage_value(std::string_view bytes);

std::optional<Json> migrate_progress_from_webview_storage(const std::vector<fs::path>& roots, std::string_view key,
                                                          FieldTest test, Merge merge);
}  // namespace pimbrel::progress
