#include "cats/wardrobe_records.h"

#include <fmt/format.h>

#include <limits>

namespace pimbrel::wardrobe {
namespace {
std::string field_error(std::string_view record, std::string_view key, std::string_view what) {
  return fmt::format("{}: field `{}` {}", record, key, what);
}

// Field readers of one record; `record` names it in messages.
struct Fields {
  const Json& obj;
  const char* record;

  const Json* get(std::string_view key) const { return json::member(obj, key); }

  Result<std::string> required_text(std::string_view key) const {
    const Json* v = get(key);
    if (!v) return fail(field_error(record, key, "is missing"));
    if (!v->is_string()) return fail(field_error(record, key, "must be a string"));
    return v->get<std::string>();
  }
  Result<std::string> text(std::string_view key, std::string_view fallback) const {
    const Json* v = get(key);
    if (!v) return std::string(fallback);
    if (!v->is_string()) return fail(field_error(record, key, "must be a string"));
    return v->get<std::string>();
  }
  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    const Json* v = get(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return fail(field_error(record, key, "must be a string or null"));
    return std::optional<std::string>(v->get<std::string>());
  }
  Result<bool> flag(std::string_view key, std::string_view alias = {}) const {
    const Json* v = get(key);
    if (!v && !alias.empty()) v = get(alias);
    if (!v) return false;
    if (!v->is_boolean()) return fail(field_error(record, key, "must be a boolean"));
    return v->get<bool>();
  }
  Result<std::uint64_t> unsigned_number(std::string_view key) const {
    const Json* v = get(key);
    if (!v) return std::uint64_t{0};
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return fail(field_error(record, key, "must be an unsigned integer"));
  }
};

#define WARDROBE_TRY(var, expr)                      \
  auto var##_r = (expr);                             \
  if (!var##_r) return fail(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

OrderedJson to_ordered(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      OrderedJson out = OrderedJson::object();
      for (const auto& [k, v] : value.items()) out[k] = to_ordered(v);
      return out;
    }
    case Json::value_t::array: {
      OrderedJson out = OrderedJson::array();
      for (const auto& v : value) out.push_back(to_ordered(v));
      return out;
    }
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

OrderedJson text_or_null(const std::optional<std::string>& t) { return t ? OrderedJson(*t) : OrderedJson(nullptr); }

OrderedJson skin_value(const cats::CatSkinConfig& skin) {
  std::string text;
  cats::write_cat_skin_compact(skin, text);
  auto parsed = json::parse_strict_ordered(text);
  return parsed ? std::move(*parsed) : OrderedJson(nullptr);
}
}  // namespace

std::string default_plaza_base_url() { return "https://tovuna.net/skins"; }

Json default_active_accessories() {
  return Json{{"face", nullptr}, {"headTop", nullptr}, {"headset", false}, {"neck", nullptr}};
}

WardrobeState default_wardrobe_state() {
  WardrobeState s;
  s.plaza_base_url = default_plaza_base_url();
  s.active_accessories = default_active_accessories();
  return s;
}

Result<ImportedSkin> read_imported_skin(const Json& value) {
  if (!value.is_object()) return fail("imported skin: expected a JSON object");
  Fields f{value, "imported skin"};
  ImportedSkin s;
  WARDROBE_TRY(id, f.required_text("id"));
  WARDROBE_TRY(code, f.required_text("shortCode"));
  WARDROBE_TRY(name, f.required_text("name"));
  WARDROBE_TRY(author, f.text("author", ""));
  WARDROBE_TRY(description, f.text("description", ""));
  WARDROBE_TRY(kind, f.optional_text("characterKind"));
  s.id = std::move(id);
  s.short_code = std::move(code);
  s.name = std::move(name);
  s.author = std::move(author);
  s.description = std::move(description);
  s.character_kind = std::move(kind);
  if (const Json* dims = f.get("dimensions")) {
    if (!dims->is_array()) return fail(field_error(f.record, "dimensions", "must be an array of strings"));
    s.dimensions.clear();
    for (const Json& d : *dims) {
      if (!d.is_string()) return fail(field_error(f.record, "dimensions", "must be an array of strings"));
      s.dimensions.push_back(d.get<std::string>());
    }
  }
  WARDROBE_TRY(mode, f.text("preferredMode", "3d"));
  s.preferred_mode = std::move(mode);
  const Json* skin = f.get("skin");
  if (!skin) return fail(field_error(f.record, "skin", "is missing"));
  auto cat = cats::read_custom_cat_value(*skin);
  if (!cat) return fail(field_error(f.record, "skin", cat.error()));
  s.skin = std::move(*cat);
  if (const Json* acc = f.get("accessories")) s.accessories = *acc;
  else s.accessories = default_active_accessories();
  WARDROBE_TRY(p2, f.flag("hasCustomParts2D", "hasCustomParts2d"));
  WARDROBE_TRY(p3, f.flag("hasCustomParts3D", "hasCustomParts3d"));
  WARDROBE_TRY(sprite, f.flag("hasSprite2D", "hasSprite2d"));
  WARDROBE_TRY(proc, f.flag("hasProcedural3D", "hasProcedural3d"));
  WARDROBE_TRY(glb, f.flag("hasGlb3D", "hasGlb3d"));
  WARDROBE_TRY(pinned, f.flag("pinnedFirst"));
  WARDROBE_TRY(at, f.unsigned_number("importedAt"));
  s.has_custom_parts_2d = p2;
  s.has_custom_parts_3d = p3;
  s.has_sprite_2d = sprite;
  s.has_procedural_3d = proc;
  s.has_glb_3d = glb;
  s.pinned_first = pinned;
  s.imported_at = at;
  return s;
}

Result<ImportedAccessory> read_imported_accessory(const Json& value) {
  if (!value.is_object()) return fail("imported accessory: expected a JSON object");
  Fields f{value, "imported accessory"};
  ImportedAccessory a;
  WARDROBE_TRY(id, f.required_text("id"));
  WARDROBE_TRY(source, f.optional_text("sourceSkinId"));
  WARDROBE_TRY(dim, f.optional_text("dimension"));
  WARDROBE_TRY(slot, f.required_text("slot"));
  WARDROBE_TRY(accessory_id, f.required_text("accessoryId"));
  WARDROBE_TRY(name, f.required_text("name"));
  WARDROBE_TRY(code, f.optional_text("shortCode"));
  WARDROBE_TRY(mode, f.optional_text("communityMode"));
  WARDROBE_TRY(spec, f.flag("hasCommunitySpec"));
  WARDROBE_TRY(color, f.optional_text("color"));
  WARDROBE_TRY(accent, f.optional_text("accent"));
  WARDROBE_TRY(custom, f.flag("hasCustomImage"));
  WARDROBE_TRY(hash, f.optional_text("imageHash"));
  WARDROBE_TRY(at, f.unsigned_number("importedAt"));
  a.id = std::move(id);
  a.source_skin_id = std::move(source);
  a.dimension = std::move(dim);
  a.slot = std::move(slot);
  a.accessory_id = std::move(accessory_id);
  a.name = std::move(name);
  a.short_code = std::move(code);
  a.community_mode = std::move(mode);
  a.has_community_spec = spec;
  a.color = std::move(color);
  a.accent = std::move(accent);
  if (const Json* t = f.get("transform"); t && !t->is_null()) a.transform = *t;
  a.has_custom_image = custom;
  a.image_hash = std::move(hash);
  a.imported_at = at;
  return a;
}

Result<WardrobeState> read_wardrobe_state(const Json& value) {
  if (!value.is_object()) return fail("wardrobe: expected a JSON object");
  Fields f{value, "wardrobe"};
  WardrobeState s = default_wardrobe_state();
  WARDROBE_TRY(plaza, f.text("plazaBaseUrl", default_plaza_base_url()));
  s.plaza_base_url = std::move(plaza);
  if (const Json* acc = f.get("activeAccessories")) s.active_accessories = *acc;
  WARDROBE_TRY(owner, f.optional_text("activeAssetSkinId"));
  s.active_asset_skin_id = std::move(owner);
  if (const Json* m = f.get("skinAccessories")) {
    if (!m->is_object()) return fail(field_error(f.record, "skinAccessories", "must be an object"));
    for (const auto& [k, v] : m->items()) s.skin_accessories[k] = v;
  }
  if (const Json* m = f.get("skinAssetOwners")) {
    if (!m->is_object()) return fail(field_error(f.record, "skinAssetOwners", "must be an object"));
    for (const auto& [k, v] : m->items()) {
      if (!v.is_string()) return fail(field_error(f.record, "skinAssetOwners", "must map keys to strings"));
      s.skin_asset_owners[k] = v.get<std::string>();
    }
  }
  if (const Json* list = f.get("importedSkins")) {
    if (!list->is_array()) return fail(field_error(f.record, "importedSkins", "must be an array"));
    for (const Json& item : *list) {
      WARDROBE_TRY(skin, read_imported_skin(item));
      s.imported_skins.push_back(std::move(skin));
    }
  }
  if (const Json* list = f.get("importedAccessories")) {
    if (!list->is_array()) return fail(field_error(f.record, "importedAccessories", "must be an array"));
    for (const Json& item : *list) {
      WARDROBE_TRY(acc, read_imported_accessory(item));
      s.imported_accessories.push_back(std::move(acc));
    }
  }
  return s;
}

OrderedJson imported_skin_value(const ImportedSkin& s) {
  OrderedJson o = OrderedJson::object();
  o["id"] = s.id;
  o["shortCode"] = s.short_code;
  o["name"] = s.name;
  o["author"] = s.author;
  o["description"] = s.description;
  o["characterKind"] = text_or_null(s.character_kind);
  o["dimensions"] = s.dimensions;
  o["preferredMode"] = s.preferred_mode;
  o["skin"] = skin_value(s.skin);
  o["accessories"] = to_ordered(s.accessories);
  o["hasCustomParts2D"] = s.has_custom_parts_2d;
  o["hasCustomParts3D"] = s.has_custom_parts_3d;
  o["hasSprite2D"] = s.has_sprite_2d;
  o["hasProcedural3D"] = s.has_procedural_3d;
  o["hasGlb3D"] = s.has_glb_3d;
  o["pinnedFirst"] = s.pinned_first;
  o["importedAt"] = s.imported_at;
  return o;
}

OrderedJson imported_accessory_value(const ImportedAccessory& a) {
  OrderedJson o = OrderedJson::object();
  o["id"] = a.id;
  o["sourceSkinId"] = text_or_null(a.source_skin_id);
  o["dimension"] = text_or_null(a.dimension);
  o["slot"] = a.slot;
  o["accessoryId"] = a.accessory_id;
  o["name"] = a.name;
  o["shortCode"] = text_or_null(a.short_code);
  o["communityMode"] = text_or_null(a.community_mode);
  o["hasCommunitySpec"] = a.has_community_spec;
  o["color"] = text_or_null(a.color);
  o["accent"] = text_or_null(a.accent);
  o["transform"] = a.transform ? to_ordered(*a.transform) : OrderedJson(nullptr);
  o["hasCustomImage"] = a.has_custom_image;
  o["imageHash"] = text_or_null(a.image_hash);
  o["importedAt"] = a.imported_at;
  return o;
}

OrderedJson wardrobe_state_value(const WardrobeState& s) {
  OrderedJson o = OrderedJson::object();
  o["plazaBaseUrl"] = s.plaza_base_url;
  o["activeAccessories"] = to_ordered(s.active_accessories);
  o["activeAssetSkinId"] = text_or_null(s.active_asset_skin_id);
  if (!s.skin_accessories.empty()) {
    OrderedJson m = OrderedJson::object();
    for (const auto& [k, v] : s.skin_accessories) m[k] = to_ordered(v);
    o["skinAccessories"] = std::move(m);
  }
  if (!s.skin_asset_owners.empty()) {
    OrderedJson m = OrderedJson::object();
    for (const auto& [k, v] : s.skin_asset_owners) m[k] = v;
    o["skinAssetOwners"] = std::move(m);
  }
  OrderedJson skins = OrderedJson::array();
  for (const auto& sk : s.imported_skins) skins.push_back(imported_skin_value(sk));
  o["importedSkins"] = std::move(skins);
  OrderedJson accs = OrderedJson::array();
  for (const auto& a : s.imported_accessories) accs.push_back(imported_accessory_value(a));
  o["importedAccessories"] = std::move(accs);
  return o;
}

std::string write_imported_skin(const ImportedSkin& skin) { return json::compact(imported_skin_value(skin)); }
std::string write_imported_accessory(const ImportedAccessory& a) { return json::compact(imported_accessory_value(a)); }
std::string wardrobe_state_to_json(const WardrobeState& state) { return json::compact(wardrobe_state_value(state)); }
std::string write_wardrobe_state_pretty(const WardrobeState& state) { return json::pretty(wardrobe_state_value(state)); }

Json to_json_value(const OrderedJson& ordered) {
  switch (ordered.type()) {
    case OrderedJson::value_t::object: {
      Json out = Json::object();
      for (const auto& [k, v] : ordered.items()) out[k] = to_json_value(v);
      return out;
    }
    case OrderedJson::value_t::array: {
      Json out = Json::array();
      for (const auto& v : ordered) out.push_back(to_json_value(v));
      return out;
    }
    case OrderedJson::value_t::string: return ordered.get<std::string>();
    case OrderedJson::value_t::boolean: return ordered.get<bool>();
    case OrderedJson::value_t::number_unsigned: return ordered.get<std::uint64_t>();
    case OrderedJson::value_t::number_integer: return ordered.get<std::int64_t>();
    case OrderedJson::value_t::number_float: return ordered.get<double>();
    default: return nullptr;
  }
}

Json wardrobe_state_json(const WardrobeState& state) { return to_json_value(wardrobe_state_value(state)); }

std::string imported_skin_dimension(const ImportedSkin& s) {
  const std::string kind = s.character_kind.value_or("");
  if (s.has_sprite_2d) return "2d";
  if (kind == "sprite_2d") return "2d";
  if (s.has_procedural_3d || s.has_glb_3d) return "3d";
  if (kind == "procedural_3d" || kind == "glb_3d") return "3d";
  if (s.has_custom_parts_3d && !s.has_custom_parts_2d) return "3d";
  if (s.has_custom_parts_2d && !s.has_custom_parts_3d) return "2d";
  if (s.short_code.starts_with("ZQ2D-")) return "2d";
  if (s.preferred_mode == "2d") return "2d";
  if (s.dimensions.size() == 1 && s.dimensions[0] == "2d") return "2d";
  return "3d";
}

std::string accessory_dimension(const ImportedAccessory& a) { return a.dimension == "2d" ? "2d" : "3d"; }

std::string imported_accessory_key(const ImportedAccessory& a) {
  const std::string d = accessory_dimension(a);
  if (a.has_community_spec) return "community:" + d + ":" + a.slot + ":" + a.accessory_id;
  if (a.has_custom_image && a.image_hash && !a.image_hash->empty())
    return "custom:" + d + ":" + a.slot + ":" + *a.image_hash;
  if (a.has_custom_image) return "custom-name:" + d + ":" + a.slot + ":" + a.name;
  return "builtin:" + d + ":" + a.slot + ":" + a.accessory_id;
}

std::string hash_image_data(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return fmt::format("{:016x}", h);
}

void insert_imported_skin(std::vector<ImportedSkin>& list, std::size_t index, ImportedSkin skin) {
  index = std::min(index, list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(skin));
}

void insert_imported_accessory(std::vector<ImportedAccessory>& list, ImportedAccessory accessory) {
  list.insert(list.begin(), std::move(accessory));
}

std::uint64_t later_than(std::uint64_t now, std::uint64_t previous) {
  if (previous == std::numeric_limits<std::uint64_t>::max()) return previous;
  return std::max(now, previous + 1);
}
}  // namespace pimbrel::wardrobe
