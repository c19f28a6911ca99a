#include "cats/wardrobe_assets.h"

#include <array>
#include <utility>

#include "cats/cats.h"
#include "cats/wardrobe_faults.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "process/profile.h"

namespace pimbrel::wardrobe {
namespace {
struct Store {
  const char* folder;
  const char* dir_error;
  const char* serialize_error;
  const char* write_error;
};
constexpr Store skins{"wardrobe-skins", "Failed to create wardrobe-skins dir: ", "Failed to serialize skin assets: ",
                      "Failed to write skin assets: "};
constexpr Store specs{"wardrobe-accessories", "Failed to create wardrobe-accessories dir: ",
                      "Failed to serialize accessory spec: ", "Failed to write accessory spec: "};

Result<void> save_in(const Store& store, const fs::path& dir, const fs::path& path, const Json& value) {
  std::error_code ec;
  if (auto f = check_fault(store.folder); !f) return fail(store.dir_error + f.error());
  fs::create_directories(dir, ec);
  if (ec) return fail(store.dir_error + ec.message());
  std::string text;
  try {
    text = json::compact(value);
  } catch (const std::exception& e) {
    return fail(store.serialize_error + std::string(e.what()));
  }
  if (auto f = check_fault(std::string(store.folder) + "-write"); !f) return fail(store.write_error + f.error());
  if (auto saved = files::atomic_write(path, text); !saved) return fail(store.write_error + saved.error());
  return {};
}

std::optional<Json> load_from(const fs::path& path) {
  auto bytes = files::read_capped(path, max_asset_file_bytes);
  if (!bytes || !*bytes || !text::is_valid_utf8(**bytes)) return std::nullopt;
  auto parsed = json::parse_strict(**bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> builtin_names{{
    {"witch-hat", "星夜小巫师帽"},
    {"beret", "法式奶油贝雷帽"},
    {"sprout", "幸运小发芽"},
    {"halo", "浮空天使光环"},
    {"straw-hat", "夏日海风草帽"},
    {"fish-clip", "招财小鱼发卡"},
    {"chef-hat", "小主厨高帽"},
    {"bucket-hat", "软萌奶酪渔夫帽"},
    {"pixel-shades", "大佬像素黑超墨镜"},
    {"round-glasses", "学霸金丝圆框眼镜"},
    {"heart-blush", "星光爱心腮红贴"},
    {"red-bowtie", "绅士丝绒蝴蝶领结"},
    {"headset", "Pimbrel 霓虹电竞耳机"},
}};
}  // namespace

fs::path wardrobe_skins_dir() { return profile::profile_dir() / skins.folder; }
fs::path skin_assets_path(std::string_view id) { return wardrobe_skins_dir() / (cats::cat_id_slug(id) + ".json"); }
Result<void> save_skin_assets(std::string_view id, const Json& value) {
  return save_in(skins, wardrobe_skins_dir(), skin_assets_path(id), value);
}
Json load_skin_assets(std::string_view id) { return load_from(skin_assets_path(id)).value_or(Json::object()); }
void delete_skin_assets(std::string_view id) {
  std::error_code ec;
  fs::remove(skin_assets_path(id), ec);
}

fs::path wardrobe_accessories_dir() { return profile::profile_dir() / specs.folder; }
fs::path accessory_spec_path(std::string_view id) { return wardrobe_accessories_dir() / (cats::cat_id_slug(id) + ".json"); }
Result<void> save_accessory_spec(std::string_view id, const Json& value) {
  return save_in(specs, wardrobe_accessories_dir(), accessory_spec_path(id), value);
}
Json load_accessory_spec(std::string_view id) { return load_from(accessory_spec_path(id)).value_or(Json(nullptr)); }

std::string to_community_accessory_id(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.starts_with("community:")) return std::string(t);
  return "community:" + std::string(t);
}

std::string builtin_accessory_name(std::string_view id) {
  for (const auto& [key, name] : builtin_names)
    if (key == id) return std::string(name);
  return std::string(id);
}

bool has_cropped_part(const Json& value) {
  if (!value.is_object()) return false;
  for (const auto& [key, part] : value.items()) {
    if (!part.is_object()) continue;
    auto it = part.find("croppedDataUrl");
    if (it != part.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return true;
  }
  return false;
}

FileSnapshot snapshot_file(const fs::path& path) {
  FileSnapshot s{path, std::nullopt};
  auto bytes = files::read_capped(path, max_asset_file_bytes);
  if (bytes && *bytes) s.bytes = std::move(**bytes);
  return s;
}

void restore_file(const FileSnapshot& snapshot) {
  std::error_code ec;
  if (!snapshot.bytes) {
    fs::remove(snapshot.path, ec);
    return;
  }
  if (auto put = files::atomic_write(snapshot.path, *snapshot.bytes); !put)
    log::line("wardrobe restore", snapshot.path.filename().string() + ": " + put.error());
}
}  // namespace pimbrel::wardrobe
