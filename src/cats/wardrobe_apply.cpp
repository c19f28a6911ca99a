#include "cats/wardrobe_apply.h"

#include <algorithm>

#include "cats/cats.h"
#include "cats/wardrobe_assets.h"
#include "cats/wardrobe_import.h"
#include "cats/wardrobe_slots.h"
#include "cats/wardrobe_thumbs.h"
#include "core/log.h"
#include "core/text.h"
#include "settings/settings_apply.h"
#include "settings/settings_file.h"

namespace pimbrel::wardrobe {
namespace {
std::uint64_t now_of(const Services& s) { return s.now ? s.now() : unix_now(); }

void call(const std::function<void()>& f) {
  if (f) f();
}

Json pair_reply(const settings::AppSettings& st, const WardrobeState& w) {
  return Json::array({settings::write_app_settings_value(st), wardrobe_state_json(w)});
}

void emit(Services& s, std::string_view event, const Json& payload) {
  if (s.emit) s.emit(event, payload);
}

// Changes the settings' cat (and render mode) inside a wardrobe change. The wardrobe save and
// this one stand or fall together: the caller undoes its own save when this fails.
Result<settings::AppSettings> set_settings_cat(Services& s, const std::string& breed, const std::optional<std::string>& mode) {
  if (!s.settings.update) return fail("settings: no store");
  return s.settings.update([&](settings::AppSettings& st) {
    st.cat_breed = breed;
    if (mode) st.render_mode = *mode;
  });
}

settings::AppSettings current_settings(const SettingsAccess& a) {
  return a.current ? a.current() : settings::default_settings();
}

struct Dressed {
  settings::AppSettings settings;
  WardrobeState wardrobe;
  bool mode_changed = false;
};
}  // namespace

SettingsAccess settings_access(settings::SettingsService& service) {
  return {[&service] { return service.current(); },
          [&service](const std::function<void(settings::AppSettings&)>& change) { return service.file().update(change); },
          [&service](const settings::AppSettings& st) { service.emit_settings(st); }};
}

bool imported_skin_needs_3d(const WardrobeState& state, std::string_view id) {
  for (const auto& s : state.imported_skins) {
    if (s.id != id) continue;
    const std::string kind = s.character_kind.value_or("");
    if (s.has_procedural_3d || s.has_glb_3d || kind == "procedural_3d" || kind == "glb_3d") return true;
  }
  return false;
}

bool keeps_accessory_on_skin_delete(const ImportedAccessory& a, std::string_view slug) {
  return !(a.has_custom_image && a.source_skin_id && *a.source_skin_id == slug);
}

Result<Json> apply_wardrobe_skin(Services& s, std::string_view id) {
  const std::string slug = cats::cat_id_slug(id);
  if (!cats::cat_id_exists(slug)) return fail(std::string(cat_not_found) + slug);
  if (s.layered) {
    if (slug == "rarov") return fail(std::string(win7_rarov));
    if (imported_skin_needs_3d(s.wardrobe.copy(), slug)) return fail(std::string(win7_3d_open_character));
  }
  auto done = s.wardrobe.change<Dressed>([&](WardrobeState& w) -> Result<Dressed> {
    const WardrobeState before = w;
    const settings::AppSettings current = current_settings(s.settings);
    auto required = switch_wardrobe_to_skin(w, slug, current.render_mode);
    if (auto saved = save_wardrobe_state(w); !saved) return fail(saved.error());
    auto stored = set_settings_cat(s, slug, required);
    if (!stored) {
      if (auto back = save_wardrobe_state(before); !back) log::line("apply_wardrobe_skin", back.error());
      return fail(stored.error());
    }
    return Dressed{*stored, w, stored->render_mode != current.render_mode};
  });
  if (!done) return fail(done.error());
  call(s.hooks.cancel_handover_stage);
  if (done->mode_changed) call(s.hooks.refresh_tray_menu);
  else if (s.hooks.sync_tray_menu_checks) s.hooks.sync_tray_menu_checks(done->settings);
  emit(s, "zuno-wardrobe", wardrobe_state_json(done->wardrobe));
  if (s.settings.emit) s.settings.emit(done->settings);
  return pair_reply(done->settings, done->wardrobe);
}

Result<Json> import_wardrobe_skin(Services& s, const Json& payload) {
  if (s.layered && needs_3d_renderer(payload)) return fail(std::string(win7_3d_character));
  struct Imported {
    ImportedCharacter character;
    settings::AppSettings settings;
    std::optional<std::string> activation_error;
  };
  auto done = s.wardrobe.change<Imported>([&](WardrobeState& w) -> Result<Imported> {
    const settings::AppSettings previous = current_settings(s.settings);
    auto imported = import_wardrobe_code(w, payload, now_of(s));
    if (!imported) return fail(imported.error());
    const ImportedSkin& skin = imported->skin;
    const bool two_d = skin.has_sprite_2d || (skin.has_custom_parts_2d && !skin.has_custom_parts_3d) || skin.preferred_mode == "2d";
    auto stored = set_settings_cat(s, skin.id, two_d ? "2d" : "3d");
    if (!stored) {
      // The character stays imported; the pet keeps wearing the cat the settings still name.
      (void)switch_wardrobe_to_skin(w, previous.cat_breed, previous.render_mode);
      if (auto back = save_wardrobe_state(w); !back) log::line("import_wardrobe_skin", back.error());
      imported->wardrobe = w;
      return Imported{std::move(*imported), previous, stored.error()};
    }
    return Imported{std::move(*imported), *stored, std::nullopt};
  });
  if (!done) return fail(done.error());
  if (done->activation_error) {
    emit(s, "zuno-cats", cats::write_cat_list_value(cats::list_all_cats()));
    emit(s, "zuno-wardrobe", wardrobe_state_json(done->character.wardrobe));
    return fail(*done->activation_error);
  }
  call(s.hooks.cancel_handover_stage);
  if (s.hooks.sync_tray_menu_checks) s.hooks.sync_tray_menu_checks(done->settings);
  emit(s, "zuno-cats", cats::write_cat_list_value(cats::list_all_cats()));
  emit(s, "zuno-wardrobe", wardrobe_state_json(done->character.wardrobe));
  if (s.settings.emit) s.settings.emit(done->settings);
  return Json{{"skin", to_json_value(imported_skin_value(done->character.skin))},
              {"wardrobe", wardrobe_state_json(done->character.wardrobe)}};
}

Result<Json> delete_wardrobe_skin(Services& s, std::string_view id) {
  const std::string slug = cats::cat_id_slug(id);
  // A refused deletion changes nothing, the active cat included.
  if (cats::is_builtin_cat_id(slug)) return fail(std::string(builtin_not_deletable));
  auto done = s.wardrobe.change<Dressed>([&](WardrobeState& w) -> Result<Dressed> {
    const settings::AppSettings current = current_settings(s.settings);
    const bool was_active = current.cat_breed == slug;
    std::erase_if(w.imported_skins, [&](const ImportedSkin& sk) { return sk.id == slug; });
    std::erase_if(w.imported_accessories, [&](const ImportedAccessory& a) { return !keeps_accessory_on_skin_delete(a, slug); });
    (void)normalize_wardrobe_accessories(w);
    if (w.active_asset_skin_id == slug) {
      w.active_asset_skin_id.reset();
      w.active_accessories = default_active_accessories();
    }
    settings::AppSettings after = current;
    if (was_active) {
      auto stored = set_settings_cat(s, "black", std::nullopt);
      if (!stored) return fail(stored.error());
      after = *stored;
      (void)switch_wardrobe_to_skin(w, after.cat_breed, after.render_mode);
    }
    if (auto saved = save_wardrobe_state(w); !saved) {
      if (was_active)
        if (auto back = set_settings_cat(s, current.cat_breed, std::nullopt); !back) log::line("delete_wardrobe_skin", back.error());
      return fail(saved.error());
    }
    // What belonged to the character goes once the record no longer names it.
    (void)cats::delete_custom_cat(slug);
    delete_skin_assets(slug);
    delete_thumb_key("cat-3d-" + slug);
    delete_thumb_key("cat-2d-" + slug);
    return Dressed{after, w, false};
  });
  if (!done) return fail(done.error());
  if (s.hooks.sync_tray_menu_checks) s.hooks.sync_tray_menu_checks(done->settings);
  emit(s, "zuno-cats", cats::write_cat_list_value(cats::list_all_cats()));
  emit(s, "zuno-wardrobe", wardrobe_state_json(done->wardrobe));
  if (s.settings.emit) s.settings.emit(done->settings);
  return pair_reply(done->settings, done->wardrobe);
}

Result<Json> set_active_wardrobe_accessories(Services& s, const Json& accessories,
                                             const std::optional<std::string>& asset_skin_id, bool persist_to_skin) {
  auto done = s.wardrobe.change<WardrobeState>([&](WardrobeState& w) -> Result<WardrobeState> {
    const settings::AppSettings current = current_settings(s.settings);
    const std::string& breed = current.cat_breed;
    w.active_accessories = normalize_accessory_slots(accessories);
    bool owned = false;
    for (const auto& sk : w.imported_skins)
      if (sk.id == breed) {
        owned = sk.has_custom_parts_2d || sk.has_custom_parts_3d || sk.has_sprite_2d || sk.has_procedural_3d || sk.has_glb_3d;
        break;
      }
    if (has_custom_slot_meta(w.active_accessories)) {
      std::string wished = asset_skin_id ? std::string(text::trim(*asset_skin_id)) : std::string();
      if (!wished.empty()) w.active_asset_skin_id = wished;
      else if (auto owner = merge_custom_slot_meta(w.imported_accessories, current.render_mode, w.active_accessories))
        w.active_asset_skin_id = owner;
      else if (owned) w.active_asset_skin_id = breed;
    } else {
      w.active_asset_skin_id = owned ? std::optional<std::string>(breed) : std::nullopt;
    }
    store_skin_accessories(w, breed, current.render_mode, persist_to_skin);
    if (auto saved = save_wardrobe_state(w); !saved) return fail(saved.error());
    return w;
  });
  if (!done) return fail(done.error());
  Json value = wardrobe_state_json(*done);
  emit(s, "zuno-wardrobe", value);
  return value;
}

Result<Json> import_wardrobe_accessory(Services& s, const Json& payload, bool equip) {
  auto done = s.wardrobe.change<ImportedPack>([&](WardrobeState& w) -> Result<ImportedPack> {
    const settings::AppSettings current = current_settings(s.settings);
    return import_accessory_pack(w, payload, equip, PackContext{current.cat_breed, current.render_mode, s.layered}, now_of(s));
  });
  if (!done) return fail(done.error());
  Json wardrobe = wardrobe_state_json(done->wardrobe);
  emit(s, "zuno-wardrobe", wardrobe);
  return Json{{"accessory", to_json_value(imported_accessory_value(done->accessory))}, {"wardrobe", wardrobe}};
}

Result<Json> remove_wardrobe_accessory(Services& s, std::string_view id) {
  auto done = s.wardrobe.change<WardrobeState>([&](WardrobeState& w) -> Result<WardrobeState> {
    auto removed = delete_wardrobe_accessory(w, id, now_of(s));
    if (!removed) return fail(removed.error());
    return w;
  });
  if (!done) return fail(done.error());
  Json value = wardrobe_state_json(*done);
  emit(s, "zuno-wardrobe", value);
  return value;
}

std::optional<Json> follow_settings(Wardrobe& wardrobe, const SettingsAccess& settings, bool breed_changed) {
  auto done = wardrobe.change<std::optional<Json>>([&](WardrobeState& w) -> Result<std::optional<Json>> {
    const settings::AppSettings current = current_settings(settings);
    if (!breed_changed && std::any_of(w.imported_skins.begin(), w.imported_skins.end(),
                                      [&](const ImportedSkin& sk) { return sk.id == current.cat_breed; }))
      return std::optional<Json>();
    (void)switch_wardrobe_to_skin(w, current.cat_breed, current.render_mode);
    if (auto saved = save_wardrobe_state(w); !saved) return fail(saved.error());
    return std::optional<Json>(wardrobe_state_json(w));
  });
  if (!done) {
    log::line("wardrobe follow", done.error());
    return std::nullopt;
  }
  return *done;
}
}  // namespace pimbrel::wardrobe
