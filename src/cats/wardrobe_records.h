// The wardrobe's records: what the pet wears now, what each character wore last, and the
// characters and accessories imported from share codes and packs; their JSON forms and the rules
// that give an imported item its render dimension and identity. Pure; the store that keeps them
// is wardrobe.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cats/cat_skin.h"
#include "core/json.h"
#include "core/result.h"

namespace pimbrel::wardrobe {
// Larger files are not read (kept aside before the next save); far beyond any real wardrobe.
inline constexpr std::size_t max_wardrobe_file_bytes = 16u << 20;
inline constexpr std::size_t max_imported_skins = 512;
inline constexpr std::size_t max_imported_accessories = 2048;

struct ImportedSkin {
  std::string id;
  std::string short_code;
  std::string name;
  std::string author;
  std::string description;
  std::optional<std::string> character_kind;
  std::vector<std::string> dimensions{"3d", "2d"};
  std::string preferred_mode = "3d";
  cats::CatSkinConfig skin;
  Json accessories;  // a slot object (wardrobe_slots.h); may be any value as read
  bool has_custom_parts_2d = false;
  bool has_custom_parts_3d = false;
  bool has_sprite_2d = false;
  bool has_procedural_3d = false;
  bool has_glb_3d = false;
  bool pinned_first = false;
  std::uint64_t imported_at = 0;
  bool operator==(const ImportedSkin&) const = default;
};

struct ImportedAccessory {
  std::string id;
  std::optional<std::string> source_skin_id;
  std::optional<std::string> dimension;
  std::string slot;
  std::string accessory_id;
  std::string name;
  std::optional<std::string> short_code;
  std::optional<std::string> community_mode;
  bool has_community_spec = false;
  std::optional<std::string> color;
  std::optional<std::string> accent;
  std::optional<Json> transform;  // JSON null reads as absent
  bool has_custom_image = false;
  std::optional<std::string> image_hash;
  std::uint64_t imported_at = 0;
  bool operator==(const ImportedAccessory&) const = default;
};

struct WardrobeState {
  std::string plaza_base_url;
  Json active_accessories;
  std::optional<std::string> active_asset_skin_id;
  std::map<std::string, Json> skin_accessories;
  std::map<std::string, std::string> skin_asset_owners;
  std::vector<ImportedSkin> imported_skins;
  std::vector<ImportedAccessory> imported_accessories;
  bool operator==(const WardrobeState&) const = default;
};

std::string default_plaza_base_url();
Json default_active_accessories();
WardrobeState default_wardrobe_state();

// Readers of the object form: unknown keys ignored, a wrong type or a missing required field
// fails the whole record. Duplicate keys are refused by the text parser before this.
Result<ImportedSkin> read_imported_skin(const Json& value);
Result<ImportedAccessory> read_imported_accessory(const Json& value);
Result<WardrobeState> read_wardrobe_state(const Json& value);

// Writers: field order; absent optional texts and transform as null; empty maps left out.
OrderedJson imported_skin_value(const ImportedSkin& skin);
OrderedJson imported_accessory_value(const ImportedAccessory& accessory);
OrderedJson wardrobe_state_value(const WardrobeState& state);
std::string write_imported_skin(const ImportedSkin& skin);            // compact
std::string write_imported_accessory(const ImportedAccessory& accessory);  // compact
std::string wardrobe_state_to_json(const WardrobeState& state);       // compact
std::string write_wardrobe_state_pretty(const WardrobeState& state);  // the file's bytes
// The sorted-key value trees the bridge and the dispatcher send (same members).
Json to_json_value(const OrderedJson& ordered);
Json wardrobe_state_json(const WardrobeState& state);

// Rules.
std::string imported_skin_dimension(const ImportedSkin& skin);
std::string accessory_dimension(const ImportedAccessory& accessory);
std::string imported_accessory_key(const ImportedAccessory& accessory);
std::string hash_image_data(std::string_view bytes);  // 64-bit FNV-1a, 16 lower-case hex digits
void insert_imported_skin(std::vector<ImportedSkin>& list, std::size_t index, ImportedSkin skin);
void insert_imported_accessory(std::vector<ImportedAccessory>& list, ImportedAccessory accessory);
// max(now, previous + 1) without wrapping past the largest value.
std::uint64_t later_than(std::uint64_t now, std::uint64_t previous);
}  // namespace pimbrel::wardrobe
