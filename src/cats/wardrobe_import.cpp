#include "cats/wardrobe_import.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>

#include "cats/cat_validation.h"
#include "cats/cats.h"
#include "cats/wardrobe_assets.h"
#include "cats/wardrobe_slots.h"
#include "cats/wardrobe_thumbs.h"
#include "core/log.h"
#include "core/text.h"

namespace pimbrel::wardrobe {
namespace {
// Test seam, false in the product: only unit tests allow plain HTTP to loopback. Kept here so the
// link check's callers (share codes, accessory packs) need no extra rule for the tests' sake.
std::atomic<bool> loopback_http_allowed{false};

constexpr std::array<std::string_view, 3> worn_slots{"headTop", "face", "neck"};

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

bool is_link_key(std::string_view key) {
  if (key == "dataUrl" || ends_with(key, "DataUrl")) return false;
  return key == "url" || ends_with(key, "Url") || ends_with(key, "URL");
}
bool is_picture_key(std::string_view key) { return key == "dataUrl" || ends_with(key, "DataUrl") || key == "thumbnail"; }

bool link_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!loopback_http_allowed) return false;
  return url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/") ||
         url.starts_with("http://localhost:") || url.starts_with("http://localhost/");
}

struct Walk {
  const Untrusted& rules;
  std::size_t bytes = 0;
  std::size_t nodes = 0;

  Result<void> visit(const Json& v, std::string_view key) {
    if (++nodes > max_document_nodes) return fail(std::string(rules.too_large));
    bytes += 8 + key.size();
    if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      bytes += s.size();
      if (bytes > rules.max_bytes) return fail(std::string(rules.too_large));
      std::string_view t = text::trim(s);
      if (!t.empty() && is_link_key(key) && !t.starts_with("data:") && !link_allowed(t))
        return fail(fmt::format(fmt::runtime(rules.bad_link), key));
      if (!t.empty() && is_picture_key(key) && t.starts_with("data:image/"))
        if (auto ok = check_image_data_url(t); !ok)
          return fail(fmt::format(fmt::runtime(rules.bad_image), fmt::format("{}: {}", key, ok.error())));
      return {};
    }
    if (bytes > rules.max_bytes) return fail(std::string(rules.too_large));
    if (v.is_object()) {
      if (v.size() > max_container_members) return fail(std::string(rules.too_large));
      for (const auto& [k, child] : v.items())
        if (auto r = visit(child, k); !r) return r;
    } else if (v.is_array()) {
      if (v.size() > max_container_members) return fail(std::string(rules.too_large));
      for (const auto& child : v)
        if (auto r = visit(child, key); !r) return r;
    }
    return {};
  }
};

const Json* member(const Json& obj, std::string_view key) { return object_member(obj, key); }

bool non_empty_text(const Json& obj, std::string_view key) {
  auto t = text_of(obj, key);
  return t && !t->empty();
}
bool non_blank_text(const Json& obj, std::string_view key) {
  auto t = text_of(obj, key);
  return t && !text::trim(*t).empty();
}
bool non_empty_object_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_object() && !v->empty();
}
bool non_empty_array_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_array() && !v->empty();
}

std::string strip_dimension_suffix(std::string s) {
  if (ends_with(s, "-2d") || ends_with(s, "-3d")) s.resize(s.size() - 3);
  return s;
}

// Short codes we make up must never meet another record's: the seconds give order, the random
// part keeps two imports of one second (or 11.6 days apart) apart.
std::string generate_short_code(std::string_view dim, std::uint64_t now, const std::vector<ImportedSkin>& skins) {
  static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  for (;;) {
    std::string code = fmt::format("{}-{}-", dim == "2d" ? "ZQ2D" : "ZQ3D", now % 1000000);
    for (int i = 0; i < 6; ++i) code += alphabet[randombytes_uniform(sizeof(alphabet) - 1)];
    bool taken = std::any_of(skins.begin(), skins.end(), [&](const ImportedSkin& s) { return s.short_code == code; });
    if (!taken) return code;
  }
}

// Everything a failed import may have to put back.
struct Undo {
  std::optional<cats::CatSkinConfig> previous_cat;
  std::optional<std::string> upserted_id;
  std::vector<FileSnapshot> files;

  void snapshot(const fs::path& path) {
    for (const auto& f : files)
      if (f.path == path) return;
    files.push_back(snapshot_file(path));
  }
  void run() {
    for (auto it = files.rbegin(); it != files.rend(); ++it) restore_file(*it);
    if (upserted_id) {
      if (previous_cat) {
        if (auto back = cats::upsert_custom_cat(*previous_cat); !back) log::line("wardrobe import undo", back.error());
      } else if (auto gone = cats::delete_custom_cat(*upserted_id); !gone) {
        log::line("wardrobe import undo", gone.error());
      }
    }
  }
};

Json object_or_empty(const Json* v) { return v && v->is_object() ? *v : Json::object(); }
}  // namespace

void set_allow_loopback_http_for_tests(bool allow) { loopback_http_allowed = allow; }

Result<void> check_untrusted(const Json& document, const Untrusted& rules) {
  Walk walk{rules};
  return walk.visit(document, "");
}

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

bool needs_3d_renderer(const Json& payload) {
  auto kind = text_of(payload, "characterKind");
  if (kind == "procedural_3d" || kind == "glb_3d") return true;
  if (const Json* p = member(payload, "procedural3d"); p && non_empty_array_member(*p, "primitives")) return true;
  if (const Json* g = member(payload, "glb3d"); g && g->is_object() && (non_empty_text(*g, "dataUrl") || non_empty_text(*g, "url")))
    return true;
  return false;
}

Result<ImportedCharacter> import_wardrobe_code(WardrobeState& wardrobe, const Json& code, std::uint64_t now) {
  if (!code.is_object()) return fail(std::string(code_not_object));
  const Json* skin_value = member(code, "skin");
  if (!skin_value) return fail(std::string(code_without_skin));
  if (auto safe = check_untrusted(code, share_code_rules); !safe) return fail(safe.error());
  auto skin = cats::read_custom_cat_value(*skin_value);
  if (!skin) return fail(std::string(code_bad_skin) + skin.error());

  const Json* raw_member = member(code, "accessories");
  const Json raw = raw_member ? *raw_member : default_active_accessories();
  Json normalised = normalize_accessory_slots(raw);

  // What counts, and what follows from it.
  const Json parts2 = object_or_empty(member(code, "customParts2D"));
  const Json parts3 = object_or_empty(member(code, "customParts3D"));
  const bool counts2 = has_cropped_part(parts2), counts3 = has_cropped_part(parts3);
  const Json* sprite = member(code, "sprite2d");
  const Json* procedural = member(code, "procedural3d");
  const Json* glb = member(code, "glb3d");
  const bool counts_sprite = sprite && sprite->is_object() && non_empty_object_member(*sprite, "layers");
  const bool counts_procedural = procedural && procedural->is_object() && non_empty_array_member(*procedural, "primitives");
  const bool counts_glb = glb && glb->is_object() &&
                          (non_blank_text(*glb, "dataUrl") || non_blank_text(*glb, "url") || non_blank_text(*glb, "assetId"));

  std::optional<std::string> kind;
  if (counts_sprite) kind = "sprite_2d";
  else if (counts_procedural) kind = "procedural_3d";
  else if (counts_glb) kind = "glb_3d";
  else {
    const Json* declared = member(code, "characterKind");
    if (!declared) declared = member(code, "kind");
    if (declared && declared->is_string()) {
      std::string k = declared->get<std::string>();
      if (k == "parametric_cat" || k == "sprite_2d" || k == "procedural_3d" || k == "glb_3d") kind = k;
    }
  }

  std::string code_text = upper_ascii(text::trim(text_of(code, "shortCode").value_or("")));
  std::optional<std::string> code_dim;
  if (code_text.starts_with("ZQ2D-")) code_dim = "2d";
  else if (code_text.starts_with("ZQ3D-")) code_dim = "3d";

  std::vector<std::string> counted;
  if (const Json* dims = member(code, "dimensions"); dims && dims->is_array())
    for (const Json& d : *dims)
      if (d.is_string() && (d.get<std::string>() == "2d" || d.get<std::string>() == "3d")) counted.push_back(d.get<std::string>());

  const Json* raw_images = member(raw, "customSlotAccessories");
  const Json* sticker = member(raw, "customSticker");
  bool any_image = false;
  if (raw_images && raw_images->is_object())
    for (const auto& [slot, entry] : raw_images->items())
      if (non_empty_text(entry, "dataUrl")) any_image = true;
  const bool counts_sticker = sticker && non_empty_text(*sticker, "dataUrl");
  const bool custom_assets = counts_sprite || counts_procedural || counts_glb || counts2 || counts3 || any_image || counts_sticker;

  std::string dim;
  auto preferred = text_of(code, "preferredMode");
  if (counts_sprite) dim = "2d";
  else if (counts_procedural || counts_glb) dim = "3d";
  else if (counts3 && !counts2) dim = "3d";
  else if (counts2 && !counts3) dim = "2d";
  else if (preferred == "2d" || preferred == "3d") dim = *preferred;
  else if (code_dim) dim = *code_dim;
  else if (std::find(counted.begin(), counted.end(), "3d") != counted.end()) dim = "3d";
  else if (!counted.empty()) dim = counted.front();
  else dim = "3d";

  const std::string short_code = !code_text.empty() ? code_text : generate_short_code(dim, now, wardrobe.imported_skins);

  std::string source;
  if (auto wished = text_of(code, "id"); wished && !text::trim(*wished).empty()) source = *wished;
  else source = skin->id;
  std::string base = strip_dimension_suffix(cats::cat_id_slug(source));
  std::string id;
  if (base.empty() || cats::is_builtin_cat_id(base))
    id = cats::cat_id_slug("plaza-" + strip_dimension_suffix(cats::cat_id_slug(short_code)) + "-" + dim);
  else
    id = cats::cat_id_slug(base + "-" + dim);

  std::string title;
  if (auto t = text_of(code, "title"); t && !text::trim(*t).empty()) title = trimmed(*t);
  else if (!text::trim(skin->name).empty()) title = trimmed(skin->name);
  else title = "导入小猫";
  title = std::string(text::take_chars(title, 32));

  // From here on the disk changes; every step can be undone.
  Undo undo;
  for (const auto& c : cats::load_custom_cats())
    if (c.id == id) undo.previous_cat = c;
  skin->id = id;
  skin->name = title;
  auto stored = cats::upsert_custom_cat(std::move(*skin));
  if (!stored) return fail(stored.error());
  undo.upserted_id = id;

  if (const Json* meta = member(normalised, "customSlotMeta"); meta && meta->is_object())
    for (auto& [slot, entry] : normalised["customSlotMeta"].items())
      if (entry.is_object() && !non_blank_text(entry, "sourceSkinId")) entry["sourceSkinId"] = id;

  if (const Json* community = member(raw, "communitySlotAccessories"); community && community->is_object()) {
    for (const auto& [slot, entry] : community->items()) {
      if (std::find(worn_slots.begin(), worn_slots.end(), slot) == worn_slots.end()) continue;
      const Json* spec = member(entry, "spec");
      if (!entry.is_object() || !non_blank_text(entry, "id") || !spec || !spec->is_object()) continue;
      std::string community_id = to_community_accessory_id(text::trim(*text_of(entry, "id")));
      undo.snapshot(accessory_spec_path(community_id));
      if (auto saved = save_accessory_spec(community_id, *spec); !saved) {
        undo.run();
        return fail(saved.error());
      }
    }
  }

  undo.snapshot(skin_assets_path(id));
  if (custom_assets) {
    Json assets = Json::object();
    assets["customParts2D"] = counts2 ? parts2 : Json::object();
    assets["customParts3D"] = counts3 ? parts3 : Json::object();
    assets["customSlotAccessories"] = any_image ? *raw_images : Json::object();
    assets["customSticker"] = counts_sticker ? *sticker : Json(nullptr);
    assets["sprite2d"] = counts_sprite ? *sprite : Json(nullptr);
    assets["procedural3d"] = counts_procedural ? *procedural : Json(nullptr);
    assets["glb3d"] = counts_glb ? *glb : Json(nullptr);
    if (auto saved = save_skin_assets(id, assets); !saved) {
      undo.run();
      return fail(saved.error());
    }
  } else {
    delete_skin_assets(id);
  }

  ImportedSkin record;
  record.id = id;
  record.short_code = short_code;
  record.name = title;
  if (auto a = text_of(code, "author")) record.author = std::string(text::take_chars(text::trim(*a), 24));
  else record.author = "社区创作者";
  if (auto d = text_of(code, "description")) record.description = std::string(text::take_chars(text::trim(*d), 160));
  record.character_kind = kind;
  record.dimensions = counted.empty() ? std::vector<std::string>{dim} : counted;
  record.preferred_mode = dim;
  record.skin = *stored;
  record.accessories = normalised;
  record.has_custom_parts_2d = counts2;
  record.has_custom_parts_3d = counts3;
  record.has_sprite_2d = counts_sprite;
  record.has_procedural_3d = counts_procedural;
  record.has_glb_3d = counts_glb;
  const Json* pinned = member(code, "pinnedFirst");
  record.pinned_first = pinned && pinned->is_boolean() && pinned->get<bool>();
  record.imported_at = now;

  WardrobeState work = wardrobe;
  auto& skins = work.imported_skins;
  auto same = std::find_if(skins.begin(), skins.end(),
                           [&](const ImportedSkin& s) { return s.id == id || s.short_code == short_code; });
  if (same != skins.end()) {
    record.imported_at = later_than(now, same->imported_at);
    if (record.pinned_first && same != skins.begin()) {
      skins.erase(same);
      insert_imported_skin(skins, 0, record);
    } else {
      *same = record;
    }
  } else if (record.pinned_first) {
    insert_imported_skin(skins, 0, record);
  } else {
    auto first_unpinned = std::find_if(skins.begin(), skins.end(), [](const ImportedSkin& s) { return !s.pinned_first; });
    insert_imported_skin(skins, static_cast<std::size_t>(first_unpinned - skins.begin()), record);
  }

  if (raw.is_object()) {
    auto& list = work.imported_accessories;
    const Json* transforms = member(raw, "transforms");
    auto transform_of = [&](std::string_view slot) -> std::optional<Json> {
      if (!transforms || !transforms->is_object()) return std::nullopt;
      const Json* t = member(*transforms, slot);
      if (!t || t->is_null()) return std::nullopt;
      return *t;
    };
    for (std::string_view slot : worn_slots) {
      auto value = text_of(raw, slot);
      if (!value || text::trim(*value).empty()) continue;
      std::string accessory = trimmed(*value);
      bool known = std::any_of(list.begin(), list.end(), [&](const ImportedAccessory& a) {
        return !a.has_custom_image && accessory_dimension(a) == dim && a.slot == slot && a.accessory_id == accessory;
      });
      if (known) continue;
      ImportedAccessory a;
      a.id = fmt::format("acc-{}-{}-{}", dim, slot, accessory);
      a.source_skin_id = id;
      a.dimension = dim;
      a.slot = std::string(slot);
      a.accessory_id = accessory;
      a.name = builtin_accessory_name(accessory);
      if (slot == "headTop") {
        a.color = text_of(raw, "headTopColor");
        a.accent = text_of(raw, "headTopAccent");
      } else if (slot == "neck") {
        a.color = text_of(raw, "neckColor");
        a.accent = text_of(raw, "neckAccent");
      }
      a.transform = transform_of(slot);
      a.imported_at = now;
      insert_imported_accessory(list, std::move(a));
    }
    if (raw_images && raw_images->is_object()) {
      for (const auto& [slot, entry] : raw_images->items()) {
        auto data = text_of(entry, "dataUrl");
        if (!entry.is_object() || !data || data->empty()) continue;
        std::string name = text_of(entry, "name").value_or(std::string(default_custom_name));
        std::string hash = hash_image_data(*data);
        auto match = std::find_if(list.begin(), list.end(), [&](const ImportedAccessory& a) {
          return a.has_custom_image && accessory_dimension(a) == dim && a.slot == slot &&
                 (a.image_hash == hash || (!a.image_hash && a.name == name));
        });
        if (match != list.end()) {
          match->name = name;
          if (!match->image_hash) match->image_hash = hash;
          if (auto t = transform_of(slot)) match->transform = *t;
          std::error_code ec;
          if (!match->source_skin_id || !fs::is_regular_file(skin_assets_path(*match->source_skin_id), ec))
            match->source_skin_id = id;
          match->imported_at = later_than(now, match->imported_at);
          continue;
        }
        ImportedAccessory a;
        a.id = fmt::format("acc-custom-{}-{}-{}", dim, slot, hash.substr(0, 8));
        a.source_skin_id = id;
        a.dimension = dim;
        a.slot = slot;
        a.accessory_id = "custom";
        a.name = name;
        a.image_hash = hash;
        a.transform = transform_of(slot);
        a.has_custom_image = true;
        a.imported_at = now;
        insert_imported_accessory(list, std::move(a));
      }
    }
    if (const Json* community = member(raw, "communitySlotAccessories"); community && community->is_object()) {
      for (const auto& [slot, entry] : community->items()) {
        if (std::find(worn_slots.begin(), worn_slots.end(), slot) == worn_slots.end()) continue;
        const Json* spec = member(entry, "spec");
        if (!entry.is_object() || !non_blank_text(entry, "id") || !spec || !spec->is_object()) continue;
        std::string community_id = to_community_accessory_id(text::trim(*text_of(entry, "id")));
        std::string mode = trimmed(text_of(*spec, "mode").value_or(""));
        if (mode != "procedural_3d" && mode != "sticker_2d" && mode != "glb_3d") mode = "procedural_3d";
        std::string name = non_blank_text(entry, "name") ? trimmed(*text_of(entry, "name")) : std::string(default_community_name);
        std::optional<std::string> pack_code;
        if (auto c = text_of(entry, "shortCode"); c && !text::trim(*c).empty()) pack_code = upper_ascii(text::trim(*c));
        std::vector<std::string> dims = mode == "sticker_2d" ? std::vector<std::string>{"3d", "2d"} : std::vector<std::string>{"3d"};
        for (const std::string& e : dims) {
          auto match = std::find_if(list.begin(), list.end(), [&](const ImportedAccessory& a) {
            return a.has_community_spec && accessory_dimension(a) == e && a.slot == slot && a.accessory_id == community_id;
          });
          if (match != list.end()) {
            match->name = name;
            if (pack_code) match->short_code = pack_code;
            match->community_mode = mode;
            if (auto t = transform_of(slot)) match->transform = *t;
            match->imported_at = later_than(now, match->imported_at);
            continue;
          }
          ImportedAccessory a;
          a.id = fmt::format("acc-{}-{}-{}", e, slot, community_id);
          a.source_skin_id = id;
          a.dimension = e;
          a.slot = slot;
          a.accessory_id = community_id;
          a.name = name;
          a.short_code = pack_code;
          a.community_mode = mode;
          a.transform = transform_of(slot);
          a.has_community_spec = true;
          a.imported_at = now;
          insert_imported_accessory(list, std::move(a));
        }
      }
    }
  }

  // The start repairs each character's accessories against what is imported for its dimension
  // (a community item that exists only in 3D is not worn by a 2D character). Store that form
  // now, so the record returned and the pet's dress are what the next start reads back.
  (void)normalize_wardrobe_accessories(work);
  for (const ImportedSkin& s : work.imported_skins)
    if (s.id == id) {
      work.active_accessories = s.accessories;
      break;
    }
  if (custom_assets) work.active_asset_skin_id = id;
  else work.active_asset_skin_id.reset();

  if (auto saved = save_wardrobe_state(work); !saved) {
    undo.run();
    return fail(saved.error());
  }
  wardrobe = std::move(work);

  // Previews are a cache the page fills again: their failures never fail the import.
  delete_thumb_key("cat-3d-" + id);
  delete_thumb_key("cat-2d-" + id);
  if (auto thumb = text_of(code, "thumbnail")) (void)write_wardrobe_thumb("cat-" + dim + "-" + id, *thumb);

  ImportedSkin stored_record;
  for (const auto& s : wardrobe.imported_skins)
    if (s.id == id) {
      stored_record = s;
      break;
    }
  return ImportedCharacter{std::move(stored_record), wardrobe};
}

std::vector<std::string> pick_dimension_words(const Json& dimensions) {
  std::vector<std::string> out;
  if (!dimensions.is_array()) return out;
  for (const Json& d : dimensions) {
    if (!d.is_string()) continue;
    std::string w = text::fold(d.get<std::string>());
    if (w == "2d" || w == "3d") out.push_back(w);
  }
  return out;
}

Result<ImportedPack> import_accessory_pack(WardrobeState& wardrobe, const Json& pack, bool equip, const PackContext& ctx,
                                           std::uint64_t now) {
  if (ctx.layered) {
    bool only_3d = false;
    if (const Json* spec = member(pack, "communitySpec"))
      if (auto m = text_of(*spec, "mode"); m == "procedural_3d" || m == "glb_3d") only_3d = true;
    if (const Json* dims = member(pack, "dimensions"); dims && dims->is_array())
      if (std::none_of(dims->begin(), dims->end(), [](const Json& d) { return d.is_string() && d.get<std::string>() == "2d"; }))
        only_3d = true;
    if (only_3d) return fail(std::string(win7_3d_accessory));
  }
  if (!pack.is_object()) return fail(std::string(pack_not_object));
  std::string slot = trimmed(text_of(pack, "slot").value_or(""));
  if (std::find(wardrobe_slots.begin(), wardrobe_slots.end(), slot) == wardrobe_slots.end()) return fail(std::string(pack_bad_slot));
  const Json* id_value = member(pack, "accessoryId");
  if (!id_value) id_value = member(pack, "id");
  if (!id_value || !id_value->is_string()) return fail(std::string(pack_bad_id));
  std::string accessory_id = trimmed(id_value->get<std::string>());
  if (accessory_id.empty() || accessory_id.size() > 96) return fail(std::string(pack_bad_id));
  const Json* spec = member(pack, "communitySpec");
  const bool community = spec && spec->is_object();
  if (community && slot == "headset") return fail(std::string(pack_community_headset));
  if (auto safe = check_untrusted(pack, accessory_pack_rules); !safe) return fail(safe.error());

  std::optional<std::string> mode;
  if (community)
    if (auto m = text_of(*spec, "mode")) {
      std::string t = trimmed(*m);
      if (t == "procedural_3d" || t == "sticker_2d" || t == "glb_3d") mode = t;
    }
  std::optional<std::string> short_code;
  if (auto c = text_of(pack, "shortCode"); c && !text::trim(*c).empty()) short_code = upper_ascii(text::trim(*c));
  std::string name = non_blank_text(pack, "name") ? trimmed(*text_of(pack, "name")) : builtin_accessory_name(accessory_id);
  std::optional<std::string> color, accent;
  if (non_blank_text(pack, "color")) color = trimmed(*text_of(pack, "color"));
  if (non_blank_text(pack, "accent")) accent = trimmed(*text_of(pack, "accent"));
  std::optional<Json> transform;
  if (const Json* t = member(pack, "transform"); t && t->is_object()) transform = *t;
  std::vector<std::string> dims;
  if (const Json* d = member(pack, "dimensions")) dims = pick_dimension_words(*d);
  if (dims.empty()) dims = community && mode != "sticker_2d" ? std::vector<std::string>{"3d"} : std::vector<std::string>{"3d", "2d"};
  std::sort(dims.begin(), dims.end());
  dims.erase(std::unique(dims.begin(), dims.end()), dims.end());

  WardrobeState work = wardrobe;
  auto& list = work.imported_accessories;
  std::string first_id;
  for (const std::string& d : dims) {
    auto match = std::find_if(list.begin(), list.end(), [&](const ImportedAccessory& a) {
      return !a.has_custom_image && a.has_community_spec == community && accessory_dimension(a) == d && a.slot == slot &&
             a.accessory_id == accessory_id;
    });
    if (match != list.end()) {
      match->name = name;
      if (short_code) match->short_code = short_code;
      if (mode) match->community_mode = mode;
      if (color) match->color = color;
      if (accent) match->accent = accent;
      if (transform) match->transform = transform;
      match->imported_at = later_than(now, match->imported_at);
      if (first_id.empty()) first_id = match->id;
      continue;
    }
    ImportedAccessory a;
    a.id = fmt::format("acc-{}-{}-{}", d, slot, accessory_id);
    a.dimension = d;
    a.slot = slot;
    a.accessory_id = accessory_id;
    a.name = name;
    a.short_code = short_code;
    a.community_mode = mode;
    a.color = color;
    a.accent = accent;
    a.transform = transform;
    a.has_community_spec = community;
    a.imported_at = now;
    if (first_id.empty()) first_id = a.id;
    insert_imported_accessory(list, std::move(a));
  }

  if (equip) {
    Json& active = work.active_accessories;
    if (!active.is_object()) active = default_active_accessories();
    auto drop_meta = [&](const char* map) {
      auto it = active.find(map);
      if (it == active.end() || !it->is_object()) return;
      it->erase(slot);
      if (it->empty()) active.erase(it);
    };
    auto set_or_erase = [&](const char* key, const std::optional<std::string>& v) {
      if (v) active[key] = *v;
      else active.erase(key);
    };
    if (community) {
      active[slot] = nullptr;
      if (slot == "headTop") active.erase("headTopColor"), active.erase("headTopAccent");
      if (slot == "neck") active.erase("neckColor"), active.erase("neckAccent");
      drop_meta("customSlotMeta");
      Json meta = {{"id", accessory_id}, {"slot", slot}, {"name", name}, {"mode", mode.value_or("procedural_3d")}};
      if (short_code) meta["shortCode"] = *short_code;
      auto it = active.find("communitySlotMeta");
      if (it == active.end()) active["communitySlotMeta"] = Json{{slot, meta}};
      else if (it->is_object()) (*it)[slot] = meta;
    } else if (slot == "headset") {
      active["headset"] = true;
      drop_meta("customSlotMeta");
    } else {
      active[slot] = accessory_id;
      if (slot == "headTop") set_or_erase("headTopColor", color), set_or_erase("headTopAccent", accent);
      if (slot == "neck") set_or_erase("neckColor", color), set_or_erase("neckAccent", accent);
      drop_meta("communitySlotMeta");
      drop_meta("customSlotMeta");
    }
    if (transform) {
      auto it = active.find("transforms");
      if (it == active.end()) active["transforms"] = Json{{slot, *transform}};
      else if (it->is_object()) (*it)[slot] = *transform;
    } else {
      remove_slot_transform(active, slot);
    }
    store_skin_accessories(work, ctx.cat_breed, ctx.render_mode, true);
  }

  Undo undo;
  if (community) {
    undo.snapshot(accessory_spec_path(accessory_id));
    if (auto saved = save_accessory_spec(accessory_id, *spec); !saved) return fail(saved.error());
  }
  if (auto saved = save_wardrobe_state(work); !saved) {
    undo.run();
    return fail(saved.error());
  }
  wardrobe = std::move(work);
  ImportedAccessory first;
  for (const auto& a : wardrobe.imported_accessories)
    if (a.id == first_id) {
      first = a;
      break;
    }
  return ImportedPack{std::move(first), wardrobe};
}

void cleanup_accessory_images(std::string_view character_id, std::string_view slot) {
  std::error_code ec;
  if (!fs::is_regular_file(skin_assets_path(character_id), ec)) return;
  Json assets = load_skin_assets(character_id);
  if (!assets.is_object()) return;
  auto images = assets.find("customSlotAccessories");
  if (images == assets.end() || !images->is_object() || images->erase(std::string(slot)) == 0) return;
  auto nonempty_obj = [&](const char* k) { return non_empty_object_member(assets, k); };
  bool still = nonempty_obj("customParts2D") || nonempty_obj("customParts3D") || nonempty_obj("customSlotAccessories");
  if (const Json* s = member(assets, "customSticker"); s && non_empty_text(*s, "dataUrl")) still = true;
  if (const Json* s = member(assets, "sprite2d"); s && non_empty_object_member(*s, "layers")) still = true;
  if (const Json* p = member(assets, "procedural3d"); p && non_empty_array_member(*p, "primitives")) still = true;
  if (const Json* g = member(assets, "glb3d"); g && (non_empty_text(*g, "dataUrl") || non_empty_text(*g, "url"))) still = true;
  if (still) (void)save_skin_assets(character_id, assets);
  else delete_skin_assets(character_id);
}

Result<bool> delete_wardrobe_accessory(WardrobeState& wardrobe, std::string_view id, std::uint64_t now) {
  auto found = std::find_if(wardrobe.imported_accessories.begin(), wardrobe.imported_accessories.end(),
                            [&](const ImportedAccessory& a) { return a.id == id; });
  if (found == wardrobe.imported_accessories.end()) return false;
  WardrobeState work = wardrobe;
  const ImportedAccessory removed = *found;
  const std::string dim = accessory_dimension(removed);
  enum class Kind { community, custom, builtin };
  const Kind kind = removed.has_community_spec ? Kind::community : removed.has_custom_image ? Kind::custom : Kind::builtin;
  std::erase_if(work.imported_accessories, [&](const ImportedAccessory& a) { return a.id == removed.id; });

  auto clear = [&](Json& obj, bool force_custom) -> bool {
    switch (kind) {
      case Kind::community: return clear_community_slot_meta(obj, removed.slot, removed.accessory_id, false);
      case Kind::custom: return clear_custom_slot_meta(obj, removed.slot, removed.id, removed.image_hash, force_custom);
      case Kind::builtin: return clear_slot_accessory(obj, removed.slot, removed.accessory_id);
    }
    return false;
  };
  clear(work.active_accessories, removed.source_skin_id && removed.source_skin_id == work.active_asset_skin_id);

  std::vector<std::string> noted;
  for (ImportedSkin& s : work.imported_skins) {
    if (imported_skin_dimension(s) != dim) continue;
    if (!clear(s.accessories, removed.source_skin_id == s.id)) continue;
    if (kind != Kind::builtin) s.imported_at = later_than(now, s.imported_at);
    noted.push_back(s.id);
  }

  std::vector<std::string> empty_keys;
  for (auto& [key, value] : work.skin_accessories) {
    if (!key.starts_with(dim + ":")) continue;
    auto owner = work.skin_asset_owners.find(key);
    bool force = owner != work.skin_asset_owners.end() && removed.source_skin_id == owner->second;
    clear(value, force);
    if (!has_custom_slot_meta(value)) work.skin_asset_owners.erase(key);
    if (!has_any_accessory(value)) empty_keys.push_back(key);
  }
  for (const auto& key : empty_keys) {
    work.skin_accessories.erase(key);
    work.skin_asset_owners.erase(key);
  }

  if (auto saved = save_wardrobe_state(work); !saved) return fail(saved.error());
  wardrobe = std::move(work);

  // Files follow the saved record; their failures are not the command's.
  std::error_code ec;
  if (kind == Kind::community) {
    bool still_used = std::any_of(wardrobe.imported_accessories.begin(), wardrobe.imported_accessories.end(),
                                  [&](const ImportedAccessory& a) { return a.has_community_spec && a.accessory_id == removed.accessory_id; });
    if (!still_used) fs::remove(accessory_spec_path(removed.accessory_id), ec);
    delete_thumb_key("acc-3d-" + cats::cat_id_slug(removed.accessory_id));
  } else if (kind == Kind::custom) {
    if (auto path = thumb_file_path("acc-custom-" + removed.id)) fs::remove(*path, ec);
    if (removed.source_skin_id) cleanup_accessory_images(*removed.source_skin_id, removed.slot);
    for (const auto& s : noted)
      if (s != removed.source_skin_id) cleanup_accessory_images(s, removed.slot);
  }
  for (const auto& s : noted) {
    delete_thumb_key("cat-3d-" + s);
    delete_thumb_key("cat-2d-" + s);
  }
  return true;
}
}  // namespace pimbrel::wardrobe
