// The accessory slot object (what one cat wears: "headTop", "face", "neck", "headset", colours,
// placements, and the meta of custom-image and community accessories), its normal form, the
// repair of references to accessories that are no longer imported, and the memory of what each
// character wore. Objects are sorted-key JSON. Pure apart from reading asset files; callers
// hold the wardrobe lock or own the state.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cats/wardrobe_records.h"
#include "core/json.h"

namespace pimbrel::wardrobe {
inline constexpr std::array<std::string_view, 4> wardrobe_slots{"headTop", "face", "neck", "headset"};
inline constexpr std::string_view default_custom_name = "自定义饰品";
inline constexpr std::string_view default_community_name = "社区饰品";

using Accessories = std::vector<ImportedAccessory>;
using OptText = std::optional<std::string>;

Json normalize_accessory_slots(const Json& input);
std::vector<std::string> normalize_wardrobe_accessories(WardrobeState& state);
OptText merge_custom_slot_meta(const Accessories& list, std::string_view dim, const Json& obj);
bool has_custom_slot_meta(const Json& obj);
bool has_any_accessory(const Json& obj);
bool is_known_builtin_accessory(const Accessories& list, const OptText& dim, std::string_view slot, std::string_view id);
bool is_known_community_accessory(const Accessories& list, const OptText& dim, std::string_view slot, const OptText& id);
bool is_known_custom_slot_accessory(const Accessories& list, const OptText& dim, std::string_view slot, const OptText& id,
                                    const OptText& hash, const OptText& source);
bool clear_slot_accessory(Json& obj, std::string_view slot, std::string_view id);
bool clear_custom_slot_meta(Json& obj, std::string_view slot, const OptText& id, const OptText& hash, bool force);
bool clear_community_slot_meta(Json& obj, std::string_view slot, const OptText& id, bool force);
void remove_slot_transform(Json& obj, std::string_view slot);
void store_skin_accessories(WardrobeState& state, std::string_view character_id, std::string_view render_mode,
                            bool persist_to_skin);

// Small JSON helpers the wardrobe modules share: a member's text, or nullopt for absent and
// wrong-typed members.
OptText text_of(const Json& obj, std::string_view key);
const Json* object_member(const Json& obj, std::string_view key);
}  // namespace pimbrel::wardrobe
