// One JSON document per toolbox plugin, kept in "<hot-update>/plugin-data/<id>.json" for the
// plugins of the companion panel (their storage.load and storage.save). A file is at most
// max_bytes; it is read capped before it is parsed, replaced atomically and durably, and a file
// that cannot be read is moved aside before the next save over it rather than overwritten.
// Any thread: load-modify-save runs under the store's lock.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace pimbrel::plugin_kv {
inline constexpr std::size_t max_bytes = 131072;  // 128 KiB of compact JSON

// Trimmed of blanks; 2..40 bytes; a-z or 0-9 first; then only a-z, 0-9, "-" and "_". The
// error names the id as it was sent. The checked id names the file, so it never leaves the folder.
Result<std::string> validate_plugin_id(std::string_view id);

class Store {
public:
  explicit Store(std::filesystem::path folder);  // no I/O here
  // The stored value, or null when the plugin never stored anything.
  Result<Json> get(std::string_view plugin_id);
  // Refuses a value whose compact text exceeds max_bytes and leaves the file as it was.
  Result<void> set(std::string_view plugin_id, const Json& value);
  std::filesystem::path path_of(std::string_view checked_id) const;
private:
  std::mutex mutex_;
  std::filesystem::path folder_;
};
}  // namespace pimbrel::plugin_kv
