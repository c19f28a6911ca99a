#include "cats/wardrobe.h"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "cats/cats.h"
#include "cats/wardrobe_assets.h"
#include "cats/wardrobe_slots.h"
#include "cats/wardrobe_thumbs.h"
#include "core/log.h"
#include "core/text.h"
#include "process/profile.h"

namespace pimbrel::wardrobe {
namespace {
// Set when the file existed but did not read: the next save moves it aside first. A mark on the
// file, kept here because the wardrobe file is read and saved through free functions from the
// imports, the apply steps and the store alike; it moves into the Wardrobe store once every save
// goes through it.
std::atomic<bool> keep_aside_pending{false};

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }
}  // namespace

std::optional<std::string> switch_wardrobe_to_skin(WardrobeState& state, std::string_view id, std::string_view current_mode) {
  const std::string slug = cats::cat_id_slug(id);
  std::error_code ec;
  const bool assets_exist = fs::is_regular_file(skin_assets_path(slug), ec);
  (void)normalize_wardrobe_accessories(state);

  for (const ImportedSkin& s : state.imported_skins) {
    if (s.id != slug) continue;
    const std::string dim = imported_skin_dimension(s);
    state.active_accessories = s.accessories;
    if (s.has_custom_parts_2d || s.has_custom_parts_3d || s.has_sprite_2d || s.has_procedural_3d || s.has_glb_3d ||
        assets_exist) {
      state.active_asset_skin_id = s.id;
    } else if (has_custom_slot_meta(s.accessories)) {
      auto owner = merge_custom_slot_meta(state.imported_accessories, dim, s.accessories);
      state.active_asset_skin_id = owner ? *owner : s.id;
    } else {
      state.active_asset_skin_id.reset();
    }
    const std::string kind = s.character_kind.value_or("");
    if (s.has_sprite_2d || kind == "sprite_2d") return "2d";
    if (s.has_custom_parts_2d && !s.has_custom_parts_3d) return "2d";
    if (s.preferred_mode == "2d") return "2d";
    if (s.has_procedural_3d || s.has_glb_3d || kind == "procedural_3d" || kind == "glb_3d") return "3d";
    if (s.preferred_mode == "3d") return "3d";
    if (s.dimensions.size() == 1 && (s.dimensions[0] == "2d" || s.dimensions[0] == "3d")) return s.dimensions[0];
    return std::nullopt;
  }

  const std::string key_dim = slug == "rarov" ? "3d" : slug == "pelunar" ? "2d" : current_mode == "2d" ? "2d" : "3d";
  const std::string key = key_dim + ":" + slug;
  auto entry = state.skin_accessories.find(key);
  if (entry == state.skin_accessories.end()) {
    state.active_accessories = default_active_accessories();
    state.active_asset_skin_id.reset();
  } else {
    state.active_accessories = entry->second;
    if (has_custom_slot_meta(entry->second)) {
      auto owner = state.skin_asset_owners.find(key);
      if (owner != state.skin_asset_owners.end()) state.active_asset_skin_id = owner->second;
      else state.active_asset_skin_id = merge_custom_slot_meta(state.imported_accessories, key_dim, entry->second);
    } else {
      state.active_asset_skin_id.reset();
    }
  }
  if (slug == "rarov") return "3d";
  return std::nullopt;
}

fs::path wardrobe_json_path() { return profile::profile_dir() / "wardrobe.json"; }

std::vector<std::string> repair_loaded_state(WardrobeState& state) {
  std::string_view plaza = text::trim(state.plaza_base_url);
  while (plaza.ends_with('/')) plaza.remove_suffix(1);
  if (plaza.empty() || plaza == "http://127.0.0.1:5179") state.plaza_base_url = default_plaza_base_url();

  if (!state.active_accessories.is_object()) state.active_accessories = default_active_accessories();

  std::map<std::string, std::string> modes;
  for (const ImportedSkin& s : state.imported_skins) modes[s.id] = s.preferred_mode;
  for (ImportedAccessory& a : state.imported_accessories) {
    if (a.dimension) continue;
    if (a.source_skin_id) {
      if (auto m = modes.find(*a.source_skin_id); m != modes.end()) {
        a.dimension = m->second;
        continue;
      }
      if (ends_with(*a.source_skin_id, "-2d")) {
        a.dimension = "2d";
        continue;
      }
      if (ends_with(*a.source_skin_id, "-3d")) {
        a.dimension = "3d";
        continue;
      }
    }
    a.dimension = "3d";
  }

  std::set<std::string> seen;
  std::vector<ImportedAccessory> kept;
  kept.reserve(state.imported_accessories.size());
  for (ImportedAccessory& a : state.imported_accessories)
    if (seen.insert(imported_accessory_key(a)).second) kept.push_back(std::move(a));
  state.imported_accessories = std::move(kept);

  return normalize_wardrobe_accessories(state);
}

WardrobeState load_wardrobe_state() {
  const fs::path path = wardrobe_json_path();
  auto bytes = files::read_capped(path, max_wardrobe_file_bytes);
  if (bytes && !*bytes) return default_wardrobe_state();
  if (!bytes || !text::is_valid_utf8(**bytes)) {
    keep_aside_pending = true;
    return default_wardrobe_state();
  }
  WardrobeState state = default_wardrobe_state();
  auto parsed = json::parse_strict(**bytes);
  if (parsed) {
    auto read = read_wardrobe_state(*parsed);
    if (read) state = std::move(*read);
    else keep_aside_pending = true;
  } else {
    keep_aside_pending = true;
  }
  auto changed = repair_loaded_state(state);
  if (!changed.empty()) {
    for (const std::string& id : changed) {
      delete_thumb_key("cat-3d-" + id);
      delete_thumb_key("cat-2d-" + id);
    }
    files::FileLock across_processes(path);
    if (auto saved = save_wardrobe_state(state); !saved) log::line("load_wardrobe_state", saved.error());
  }
  return state;
}

Result<void> save_wardrobe_state(const WardrobeState& state) {
  const fs::path path = wardrobe_json_path();
  std::error_code ec;
  if (auto f = check_fault("wardrobe-dir"); !f) return fail("Failed to create wardrobe dir: " + f.error());
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("Failed to create wardrobe dir: " + ec.message());
  }
  std::string text;
  try {
    text = write_wardrobe_state_pretty(state);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize wardrobe: ") + e.what());
  }
  if (auto f = check_fault("wardrobe-write"); !f) return fail("Failed to write wardrobe: " + f.error());
  if (keep_aside_pending.exchange(false)) files::keep_aside(path, "wardrobe");
  if (auto saved = files::atomic_write(path, text); !saved) return fail("Failed to write wardrobe: " + saved.error());
  return {};
}

WardrobeState Wardrobe::copy() const {
  std::lock_guard guard(mutex_);
  return state_;
}
}  // namespace pimbrel::wardrobe
