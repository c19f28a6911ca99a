#include "update/plugin_kv.h"

#include <fmt/format.h>

#include "core/files.h"

namespace pimbrel::plugin_kv {
namespace fs = std::filesystem;
namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The one read both calls share: nullopt for no file, the parsed value, or the page's text.
Result<std::optional<Json>> read_value(const fs::path& path) {
  // One byte over the cap is enough to know the file is not one we wrote.
  auto bytes = files::read_capped(path, max_bytes + 1);
  if (!bytes) return std::unexpected(fmt::format("读取插件存档失败: {}", bytes.error()));
  if (!*bytes) return std::optional<Json>{};
  if ((*bytes)->size() > max_bytes) return std::unexpected("读取插件存档失败: 文件超过 128 KiB 安全上限");
  auto parsed = json::parse_strict(**bytes);
  if (!parsed) return std::unexpected(fmt::format("解析插件存档失败: {}", parsed.error()));
  return std::optional<Json>{std::move(*parsed)};
}
}  // namespace

Result<std::string> validate_plugin_id(std::string_view id) {
  std::string_view t = id;
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
  if (t.size() < 2 || t.size() > 40) return std::unexpected("插件 ID 长度须在 2~40 字符之间");
  if (!lower_or_digit(t.front())) return std::unexpected(fmt::format("非法插件 ID: {}", id));
  for (char c : t) {
    if (!lower_or_digit(c) && c != '-' && c != '_') {
      return std::unexpected(fmt::format("插件 ID 仅允许小写字母、数字、- 和 _: {}", id));
    }
  }
  return std::string(t);
}

Store::Store(fs::path folder) : folder_(std::move(folder)) {}

fs::path Store::path_of(std::string_view checked_id) const { return folder_ / fmt::format("{}.json", checked_id); }

Result<Json> Store::get(std::string_view plugin_id) {
  auto id = validate_plugin_id(plugin_id);
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(mutex_);
  auto value = read_value(path_of(*id));
  if (!value) return std::unexpected(value.error());
  return value->value_or(Json());
}

Result<void> Store::set(std::string_view plugin_id, const Json& value) {
  auto id = validate_plugin_id(plugin_id);
  if (!id) return std::unexpected(id.error());
  std::string text = json::compact(value);
  if (text.size() > max_bytes) return std::unexpected("插件本地数据超过 128 KiB 安全上限");
  std::lock_guard lock(mutex_);
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return std::unexpected(fmt::format("创建插件存档目录失败: {}", ec.message()));
  const fs::path path = path_of(*id);
  // A file we cannot read may still hold the user's only copy: keep it before replacing it.
  if (auto old = read_value(path); !old) files::keep_aside(path, "plugin_kv");
  // Renamed over the old file (never deleted first: a crash in between would lose both).
  auto written = files::atomic_write(path, text, {.keep_backup = false, .create_parent = false});
  if (!written) {
    const bool renaming = written.error().starts_with("rename");
    return std::unexpected(fmt::format("{}: {}", renaming ? "提交插件存档失败" : "写入插件存档失败", written.error()));
  }
  return {};
}
}  // namespace pimbrel::plugin_kv
