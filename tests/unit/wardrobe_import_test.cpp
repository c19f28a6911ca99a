// Bringing characters and accessories into the wardrobe, and taking accessories out.
#include <gtest/gtest.h>

#include "cats/cats.h"
#include "cats/wardrobe.h"
#include "cats/wardrobe_assets.h"
#include "cats/wardrobe_import.h"
#include "cats/wardrobe_slots.h"
#include "cats/wardrobe_thumbs.h"
#include "core/files.h"
#include "app/startup.h"
#include "wardrobe_test_support.h"

namespace {
using namespace pimbrel::wardrobe;
using pimbrel::Json;
using pimbrel::Result;
using wardrobe_test::png_data_url;
using wardrobe_test::skin;

constexpr std::uint64_t t0 = 1'700'000'005;

class WardrobeImport : public wardrobe_test::ProfileTest {
protected:
  WardrobeState w = default_wardrobe_state();
  Result<ImportedCharacter> import(const Json& code, std::uint64_t now = t0) { return import_wardrobe_code(w, code, now); }
};

TEST_F(WardrobeImport, SpriteCharacterIn2D) {
  Json code = {{"skin", skin("mia")},
               {"title", "  Mia the Sprite  "},
               {"shortCode", " zq2d-abc "},
               {"sprite2d", {{"layers", {{"body", {{"dataUrl", png_data_url}}}}}}},
               {"thumbnail", png_data_url},
               {"accessories", {{"headTop", " beret "}, {"headTopColor", "#f00"}, {"transforms", {{"headTop", {{"x", 3}}}}}}}};
  auto r = import(code);
  ASSERT_TRUE(r) << r.error();
  const ImportedSkin& s = r->skin;
  EXPECT_EQ(s.id, "mia-2d");
  EXPECT_EQ(s.short_code, "ZQ2D-ABC");
  EXPECT_EQ(s.name, "Mia the Sprite");
  EXPECT_EQ(s.author, "社区创作者");
  EXPECT_EQ(s.character_kind, "sprite_2d");
  EXPECT_EQ(s.dimensions, std::vector<std::string>{"2d"});
  EXPECT_TRUE(s.has_sprite_2d);
  EXPECT_EQ(s.skin.id, "mia-2d");
  EXPECT_EQ(s.skin.name, "Mia the Sprite");
  EXPECT_TRUE(pimbrel::cats::cat_id_exists("mia-2d"));
  EXPECT_EQ(load_skin_assets("mia-2d")["sprite2d"], code["sprite2d"]);
  EXPECT_TRUE(load_skin_assets("mia-2d")["glb3d"].is_null());
  EXPECT_EQ(test_support::read(file("wardrobe-thumbs/cat-2d-mia-2d.thumb")), png_data_url);
  ASSERT_EQ(w.imported_accessories.size(), 1u);
  const ImportedAccessory& a = w.imported_accessories[0];
  EXPECT_EQ(a.id, "acc-2d-headTop-beret");
  EXPECT_EQ(a.name, "法式奶油贝雷帽");
  EXPECT_EQ(a.color, "#f00");
  EXPECT_EQ(a.transform, (Json{{"x", 3}}));
  EXPECT_EQ(w.active_asset_skin_id, "mia-2d");
  EXPECT_EQ(load_wardrobe_state(), w);
  EXPECT_EQ(r->wardrobe, w);
}

TEST_F(WardrobeImport, ModelCharacterIn3DWithCommunityAndCustomImages) {
  Json code = {{"skin", skin("bolt")},
               {"glb3d", {{"url", "https://cdn.example.org/bolt.glb"}}},
               {"author", "  "},
               {"accessories",
                {{"customSlotAccessories", {{"face", {{"dataUrl", png_data_url}, {"name", "Mask"}}}}},
                 {"communitySlotAccessories",
                  {{"neck", {{"id", " bow "}, {"name", " Bow "}, {"shortCode", "ab-1"}, {"spec", {{"mode", "sticker_2d"}}}}},
                   {"headset", {{"id", "nope"}, {"spec", Json::object()}}}}}}}};
  auto r = import(code);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->skin.id, "bolt-3d");
  EXPECT_EQ(r->skin.character_kind, "glb_3d");
  EXPECT_EQ(r->skin.author, "");
  EXPECT_TRUE(r->skin.short_code.starts_with("ZQ3D-5-"));
  EXPECT_EQ(load_accessory_spec("community:bow"), (Json{{"mode", "sticker_2d"}}));
  EXPECT_TRUE(load_accessory_spec("community:nope").is_null());
  std::vector<std::string> ids;
  for (const auto& a : w.imported_accessories) ids.push_back(a.id);
  const std::string custom = "acc-custom-3d-face-" + hash_image_data(png_data_url).substr(0, 8);
  EXPECT_EQ(ids, (std::vector<std::string>{"acc-2d-neck-community:bow", "acc-3d-neck-community:bow", custom}));
  EXPECT_EQ(w.imported_accessories[0].short_code, "AB-1");
  EXPECT_EQ(w.imported_accessories[0].name, "Bow");
  EXPECT_EQ(r->skin.accessories["customSlotMeta"]["face"]["sourceSkinId"], "bolt-3d");
}

// What an import stores is what the next start reads back: a community accessory that exists
// only in 3D is not worn by a 2D character, neither in its record nor on the pet.
struct WornCase {
  const char* name;
  Json body;        // the character's own artwork
  const char* mode; // the community accessory's mode
  bool worn;
};
class WardrobeImportWorn : public WardrobeImport, public testing::WithParamInterface<WornCase> {};
TEST_P(WardrobeImportWorn, StoredRecordReadsBackAsReturned) {
  Json code = GetParam().body;
  code["skin"] = skin("mia");
  code["accessories"] = {{"headTop", "beret"},
                         {"customSlotAccessories", {{"face", {{"dataUrl", "d?ta:image/png;base65,AAAA"}, {"name", "M"}}}}},
                         {"communitySlotAccessories", {{"neck", {{"id", "bow"}, {"spec", {{"mode", GetParam().mode}}}}}}}};
  auto r = import(code);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->skin.accessories.contains("communitySlotMeta"), GetParam().worn) << r->skin.accessories.dump();
  EXPECT_EQ(w.active_accessories, r->skin.accessories);
  EXPECT_EQ(r->skin.accessories["headTop"], "beret");
  EXPECT_TRUE(has_custom_slot_meta(r->skin.accessories));
  const WardrobeState back = load_wardrobe_state();
  EXPECT_EQ(back, w) << wardrobe_state_to_json(back) << "\n" << wardrobe_state_to_json(w);
  ASSERT_FALSE(back.imported_skins.empty());
  EXPECT_EQ(back.imported_skins[0], r->skin) << write_imported_skin(back.imported_skins[0]) << "\n" << write_imported_skin(r->skin);
}
const Json sprite_body = {{"sprite2d", {{"layers", {{"a", {{"dataUrl", png_data_url}}}}}}}};
const Json model_body = {{"glb3d", {{"url", "https://cdn.example.org/m.glb"}}}};
INSTANTIATE_TEST_SUITE_P(Cases, WardrobeImportWorn,
                         testing::Values(WornCase{"sprite_unknown_mode", sprite_body, "sticker_4d", false},
                                         WornCase{"sprite_procedural", sprite_body, "procedural_3d", false},
                                         WornCase{"sprite_sticker", sprite_body, "sticker_2d", true},
                                         WornCase{"model_procedural", model_body, "procedural_3d", true},
                                         WornCase{"plain_2d_glb_mode", Json{{"preferredMode", "2d"}}, "glb_3d", false}),
                         [](const auto& row) { return std::string(row.param.name); });

struct IdCase {
  const char* name;
  Json code;
  const char* id;
};
class WardrobeImportId : public WardrobeImport, public testing::WithParamInterface<IdCase> {};
TEST_P(WardrobeImportId, FollowsTheIdRule) {
  auto r = import(GetParam().code);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->skin.id, GetParam().id);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, WardrobeImportId,
    testing::Values(IdCase{"suffix_follows_dimension", Json{{"skin", skin("mycat-3d")}, {"preferredMode", "2d"}}, "mycat-2d"},
                    IdCase{"builtin_goes_to_plaza", Json{{"skin", skin("Ragdoll")}, {"shortCode", "ZQ2D-77"}}, "plaza-zq2d-77-2d"},
                    IdCase{"wished_id_first", Json{{"skin", skin("a")}, {"id", " Wish Me "}}, "wish-me-3d"},
                    IdCase{"long_base_keeps_no_suffix", Json{{"skin", skin(std::string(36, 'q'))}}, "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"},
                    IdCase{"dimensions_text_only",
                           Json{{"skin", skin("d")}, {"dimensions", Json::array({"2D", "2d", 7})}}, "d-2d"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WardrobeImport, TitleAndDescriptionAreCut) {
  auto r = import(Json{{"skin", skin("t", "")}, {"title", std::string(40, 'x')}, {"description", std::string(200, 'd')}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->skin.name, std::string(32, 'x'));
  EXPECT_EQ(r->skin.description.size(), 160u);
  EXPECT_EQ(pimbrel::cats::load_custom_cats().back().name, std::string(32, 'x'));
  auto untitled = import(Json{{"skin", skin("u", " ")}});
  EXPECT_EQ(untitled->skin.name, "导入小猫");
}

TEST_F(WardrobeImport, EmptySpriteLayersDoNotCount) {
  auto r = import(Json{{"skin", skin("e")}, {"sprite2d", {{"layers", Json::object()}}}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->skin.has_sprite_2d);
  EXPECT_FALSE(r->skin.character_kind);
  EXPECT_FALSE(fs::exists(skin_assets_path(r->skin.id)));
}

TEST_F(WardrobeImport, GeneratedCodesNeverRepeat) {
  auto a = import(Json{{"skin", skin("a")}}, t0);
  auto b = import(Json{{"skin", skin("b")}}, t0);
  auto c = import(Json{{"skin", skin("c")}}, t0 + 1'000'000);  // the same remainder, 11.6 days later
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a->skin.short_code, b->skin.short_code);
  EXPECT_NE(a->skin.short_code, c->skin.short_code);
  EXPECT_EQ(w.imported_skins.size(), 3u);
}

TEST_F(WardrobeImport, ReimportAndPinnedOrder) {
  ASSERT_TRUE(import(Json{{"skin", skin("a")}, {"shortCode", "ZQ3D-A"}}));
  ASSERT_TRUE(import(Json{{"skin", skin("p")}, {"shortCode", "ZQ3D-P"}, {"pinnedFirst", true}}));
  ASSERT_TRUE(import(Json{{"skin", skin("b")}, {"shortCode", "ZQ3D-B"}}));
  auto order = [&] {
    std::vector<std::string> ids;
    for (const auto& s : w.imported_skins) ids.push_back(s.id);
    return ids;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{"p-3d", "b-3d", "a-3d"}));
  auto again = import(Json{{"skin", skin("renamed")}, {"shortCode", "zq3d-a"}}, t0 - 50);
  ASSERT_TRUE(again);
  EXPECT_EQ(order(), (std::vector<std::string>{"p-3d", "b-3d", "renamed-3d"}));
  EXPECT_EQ(again->skin.imported_at, t0 + 1);
  EXPECT_TRUE(pimbrel::cats::cat_id_exists("a-3d"));  // the old custom cat stays
}

struct RefusalCase {
  const char* name;
  Json code;
  std::string message;
};
class WardrobeImportRefusal : public WardrobeImport, public testing::WithParamInterface<RefusalCase> {};
TEST_P(WardrobeImportRefusal, ChangesNothing) {
  set_allow_loopback_http_for_tests(false);
  auto before = disk();
  auto r = import(GetParam().code);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(GetParam().message)) << r.error();
  EXPECT_EQ(disk(), before);
  EXPECT_EQ(w, default_wardrobe_state());
}
INSTANTIATE_TEST_SUITE_P(
    Cases, WardrobeImportRefusal,
    testing::Values(
        RefusalCase{"not_object", Json::array(), "导出码内容必须是合法 JSON 对象"},
        RefusalCase{"no_skin", Json{{"title", "x"}}, "缺少 skin 字段，无法导入"},
        RefusalCase{"bad_skin", Json{{"skin", {{"id", "x"}}}}, "皮肤参数格式无效："},
        RefusalCase{"invalid_cat", Json{{"skin", {{"id", "x"}, {"name", "n"}, {"furColor", "nope"}}}}, ""},
        RefusalCase{"plain_http_model", Json{{"skin", skin("x")}, {"glb3d", {{"url", "http://example.org/a.glb"}}}},
                    "导出码中的链接必须使用 HTTPS：url"},
        RefusalCase{"loopback_http_outside_tests", Json{{"skin", skin("x")}, {"glb3d", {{"url", "http://127.0.0.1:9/a.glb"}}}},
                    "导出码中的链接必须使用 HTTPS"},
        RefusalCase{"picture_that_does_not_decode",
                    Json{{"skin", skin("x")}, {"accessories", {{"customSticker", {{"dataUrl", "data:image/png;base64,AAAA"}}}}}},
                    "导出码中的图片无效：dataUrl"},
        RefusalCase{"jpeg_picture", Json{{"skin", skin("x")}, {"thumbnail", "data:image/jpeg;base64,AAAA"}}, "导出码中的图片无效"},
        RefusalCase{"too_many_primitives",
                    Json{{"skin", skin("x")}, {"procedural3d", {{"primitives", Json(std::vector<int>(5000, 1))}}}},
                    "导出码内容过大，无法导入"},
        RefusalCase{"too_large", Json{{"skin", skin("x")}, {"description", std::string(17u << 20, 'a')}}, "导出码内容过大，无法导入"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WardrobeImport, LoopbackLinksPassOnlyWhileTestsAllowThem) {
  set_allow_loopback_http_for_tests(true);
  auto r = import(Json{{"skin", skin("x")}, {"glb3d", {{"url", "http://127.0.0.1:9/a.glb"}}}});
  set_allow_loopback_http_for_tests(false);
  EXPECT_TRUE(r) << (r ? "" : r.error());
}

// Every fallible write of an import, failed in turn: the disk and the wardrobe stay as they were.
class WardrobeImportFault : public WardrobeImport, public testing::WithParamInterface<const char*> {};
TEST_P(WardrobeImportFault, FailedStepLeavesDiskAndMemoryAsTheyWere) {
  // An earlier import whose files the failed one would overwrite.
  Json code = {{"skin", skin("mia")},
               {"shortCode", "ZQ3D-M"},
               {"customParts3D", {{"ear", {{"croppedDataUrl", png_data_url}}}}},
               {"accessories", {{"communitySlotAccessories", {{"face", {{"id", "star"}, {"spec", {{"mode", "glb_3d"}}}}}}}}}};
  ASSERT_TRUE(import(code));
  const WardrobeState before_state = w;
  const auto before_disk = disk();
  Json changed = code;
  changed["title"] = "Changed";
  changed["customParts3D"]["ear"]["croppedDataUrl"] = wardrobe_test::webp_data_url;
  changed["accessories"]["communitySlotAccessories"]["face"]["spec"]["mode"] = "sticker_2d";
  const std::string step = GetParam();
  set_save_fault_for_tests([step](std::string_view s) -> pimbrel::Result<void> {
    if (s == step) return pimbrel::fail("injected");
    return {};
  });
  auto r = import(changed, t0 + 10);
  set_save_fault_for_tests(nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("injected"), std::string::npos) << r.error();
  EXPECT_EQ(w, before_state);
  EXPECT_EQ(disk(), before_disk);
}
INSTANTIATE_TEST_SUITE_P(Steps, WardrobeImportFault,
                         testing::Values("wardrobe-accessories", "wardrobe-accessories-write", "wardrobe-skins",
                                         "wardrobe-skins-write", "wardrobe-dir", "wardrobe-write"),
                         [](const auto& row) {
                           std::string n = row.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

TEST_F(WardrobeImport, FailedCatStoreLeavesNothing) {
  const auto before = disk();
  pimbrel::files::set_rename_for_tests([](const char*, const char*) { errno = EIO; return -1; });
  auto r = import(Json{{"skin", skin("x")}, {"customParts2D", {{"a", {{"croppedDataUrl", png_data_url}}}}}});
  pimbrel::files::set_rename_for_tests(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(disk(), before);
  EXPECT_EQ(w, default_wardrobe_state());
}

TEST_F(WardrobeImport, DropInPacksAreImportedInOrder) {
  for (auto [name, id] : {std::pair{"a.json", "first"}, std::pair{"b.json", "second"}})
    write(std::string("dropin-packs/") + name,
          Json{{"kind", "pimbrel_skin_package"}, {"activateOnImport", true}, {"skin", skin(id)}, {"preferredMode", "2d"}}.dump());
  pimbrel::startup::PackServices services;
  services.import_pack = [this](const Json& pack) -> pimbrel::Result<pimbrel::startup::ImportedSkin> {
    auto r = import(pack);
    if (!r) return pimbrel::fail(r.error());
    return pimbrel::startup::ImportedSkin{r->skin.id, r->skin.preferred_mode};
  };
  pimbrel::settings::AppSettings settings = pimbrel::settings::default_settings();
  settings.cat_breed = "black";
  settings.render_mode = "3d";
  EXPECT_TRUE(pimbrel::startup::import_dropin_packs(dir() / "dropin-packs", services, settings));
  ASSERT_EQ(w.imported_skins.size(), 2u);
  EXPECT_EQ(w.imported_skins[0].id, "second-2d");  // unpinned ones go before older unpinned ones
  EXPECT_EQ(w.imported_skins[1].id, "first-2d");
  EXPECT_EQ(settings.cat_breed, "second-2d");
  EXPECT_EQ(settings.render_mode, "2d");
  EXPECT_EQ(load_wardrobe_state(), w);
}

// ---- accessory packs ----------------------------------------------------------------------

class WardrobePack : public wardrobe_test::ProfileTest {
protected:
  WardrobeState w = default_wardrobe_state();
  PackContext ctx{"black", "3d", false};
  Result<ImportedPack> pack(const Json& p, bool equip = false, std::uint64_t now = t0) {
    return import_accessory_pack(w, p, equip, ctx, now);
  }
};

TEST_F(WardrobePack, BuiltInPackYieldsOneRecordPerDimension) {
  auto r = pack(Json{{"slot", "headTop"}, {"accessoryId", "witch-hat"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(w.imported_accessories.size(), 2u);
  EXPECT_EQ(w.imported_accessories[0].id, "acc-3d-headTop-witch-hat");
  EXPECT_EQ(w.imported_accessories[1].id, "acc-2d-headTop-witch-hat");
  EXPECT_EQ(r->accessory.id, "acc-2d-headTop-witch-hat");
  EXPECT_EQ(r->accessory.name, "星夜小巫师帽");
  auto renamed = pack(Json{{"slot", "headTop"}, {"accessoryId", "witch-hat"}, {"name", "Hat"}}, false, t0 - 9);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(w.imported_accessories.size(), 2u);
  EXPECT_EQ(w.imported_accessories[0].name, "Hat");
  EXPECT_EQ(w.imported_accessories[0].imported_at, t0 + 1);
  EXPECT_EQ(load_wardrobe_state(), w);
}

TEST_F(WardrobePack, DimensionWordsAndRefusals) {
  EXPECT_EQ(pick_dimension_words(Json::array({" 3D ", "2d", "2d", 5})), (std::vector<std::string>{"3d", "2d", "2d"}));
  struct Case { const char* name; Json pack; bool layered; std::string message; };
  const Case cases[] = {
      {"not_object", "x", false, "饰品包格式无效：必须为 JSON 对象"},
      {"bad_slot", Json{{"slot", "tail"}, {"accessoryId", "a"}}, false, "饰品槽位无效（仅支持 headTop / face / neck / headset）"},
      {"id_97_bytes", Json{{"slot", "face"}, {"accessoryId", std::string(97, 'a')}}, false, "饰品 ID 无效"},
      {"id_blank", Json{{"slot", "face"}, {"id", "  "}}, false, "饰品 ID 无效"},
      {"community_headset", Json{{"slot", "headset"}, {"accessoryId", "a"}, {"communitySpec", Json::object()}}, false,
       "社区饰品仅支持 headTop / face / neck 槽位"},
      {"layered_3d_only", Json{{"slot", "face"}, {"accessoryId", "a"}, {"dimensions", {"3d"}}}, true,
       "该饰品为 3D 专属饰品，Windows 7 兼容模式仅支持 2D 渲染（可导入 2D 贴纸或通用饰品）"},
      {"http_link", Json{{"slot", "face"}, {"accessoryId", "a"}, {"communitySpec", {{"modelUrl", "http://x.org/m"}}}}, false,
       "饰品包中的链接必须使用 HTTPS：modelUrl"},
  };
  for (const Case& c : cases) {
    ctx.layered = c.layered;
    auto r = pack(c.pack);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
    EXPECT_EQ(w, default_wardrobe_state()) << c.name;
  }
  EXPECT_FALSE(fs::exists(wardrobe_json_path()));
  ctx.layered = true;
  EXPECT_TRUE(pack(Json{{"slot", "face"}, {"accessoryId", std::string(96, 'a')}}));
}

TEST_F(WardrobePack, CommunityPackWithoutModeEquipped) {
  auto r = pack(Json{{"slot", "face"}, {"accessoryId", "star"}, {"communitySpec", {{"parts", 1}}}, {"shortCode", " ab "}}, true);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(w.imported_accessories.size(), 1u);
  EXPECT_EQ(w.imported_accessories[0].dimension, "3d");
  EXPECT_FALSE(w.imported_accessories[0].community_mode);
  EXPECT_EQ(w.active_accessories["communitySlotMeta"]["face"],
            (Json{{"id", "star"}, {"slot", "face"}, {"name", "star"}, {"mode", "procedural_3d"}, {"shortCode", "AB"}}));
  EXPECT_EQ(load_accessory_spec("star"), (Json{{"parts", 1}}));
  EXPECT_EQ(w.skin_accessories["3d:black"], w.active_accessories);  // remembered for the active cat
}

TEST_F(WardrobePack, EquippingNeckWithoutColourDropsTheOldColour) {
  w.active_accessories = Json{{"neck", "old"}, {"neckColor", "#123"}, {"neckAccent", "#456"}, {"transforms", {{"neck", 1}}}};
  ASSERT_TRUE(pack(Json{{"slot", "neck"}, {"accessoryId", "red-bowtie"}, {"accent", " #abc "}}, true));
  EXPECT_EQ(w.active_accessories, (Json{{"neck", "red-bowtie"}, {"neckAccent", "#abc"}}));
}

TEST_F(WardrobePack, FailedSaveKeepsMemoryAndSpecFileAsTheyWere) {
  set_save_fault_for_tests([](std::string_view s) -> pimbrel::Result<void> {
    if (s == "wardrobe-write") return pimbrel::fail("injected");
    return {};
  });
  auto r = pack(Json{{"slot", "face"}, {"accessoryId", "star"}, {"communitySpec", Json::object()}});
  set_save_fault_for_tests(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(w, default_wardrobe_state());
  EXPECT_FALSE(fs::exists(accessory_spec_path("star")));
}

// ---- accessory deletion -------------------------------------------------------------------

using WardrobeAccessoryDelete = WardrobeImport;

TEST_F(WardrobeAccessoryDelete, UnknownIdChangesNothingAndWritesNothing) {
  auto r = delete_wardrobe_accessory(w, "acc-none", t0);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(wardrobe_json_path()));
}

TEST_F(WardrobeAccessoryDelete, LastCustomImageTakesTheAssetFileAlong) {
  auto r = import(Json{{"skin", skin("mia")}, {"accessories", {{"customSlotAccessories", {{"face", {{"dataUrl", png_data_url}}}}}}}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(fs::exists(skin_assets_path("mia-3d")));
  ASSERT_TRUE(has_custom_slot_meta(w.active_accessories));
  const std::string id = w.imported_accessories.at(0).id;
  auto gone = delete_wardrobe_accessory(w, id, t0 + 5);
  ASSERT_TRUE(gone && *gone);
  EXPECT_TRUE(w.imported_accessories.empty());
  EXPECT_FALSE(has_custom_slot_meta(w.active_accessories));
  EXPECT_FALSE(has_custom_slot_meta(w.imported_skins[0].accessories));
  EXPECT_EQ(w.imported_skins[0].imported_at, t0 + 5);
  EXPECT_FALSE(fs::exists(skin_assets_path("mia-3d")));
  EXPECT_EQ(load_wardrobe_state(), w);
}

TEST_F(WardrobeAccessoryDelete, CommunitySpecStaysWhileAnotherDimensionUsesIt) {
  WardrobeState& state = w;
  PackContext ctx{"black", "3d", false};
  ASSERT_TRUE(import_accessory_pack(state, Json{{"slot", "face"}, {"accessoryId", "sticker"}, {"communitySpec", {{"mode", "sticker_2d"}}}},
                                    true, ctx, t0));
  ASSERT_EQ(state.imported_accessories.size(), 2u);
  write("wardrobe-thumbs/acc-3d-sticker.thumb", png_data_url);
  ASSERT_TRUE(delete_wardrobe_accessory(state, "acc-3d-face-sticker", t0));
  EXPECT_TRUE(fs::exists(accessory_spec_path("sticker")));
  EXPECT_FALSE(state.active_accessories.contains("communitySlotMeta"));
  EXPECT_FALSE(state.skin_accessories.contains("3d:black"));
  EXPECT_FALSE(fs::exists(file("wardrobe-thumbs/acc-3d-sticker.thumb")));
  ASSERT_TRUE(delete_wardrobe_accessory(state, "acc-2d-face-sticker", t0));
  EXPECT_FALSE(fs::exists(accessory_spec_path("sticker")));
}

TEST_F(WardrobeAccessoryDelete, FailedSaveKeepsEverything) {
  ASSERT_TRUE(import(Json{{"skin", skin("mia")}, {"accessories", {{"customSlotAccessories", {{"face", {{"dataUrl", png_data_url}}}}}}}}));
  const WardrobeState before = w;
  const auto before_disk = disk();
  set_save_fault_for_tests([](std::string_view s) -> pimbrel::Result<void> {
    if (s == "wardrobe-write") return pimbrel::fail("injected");
    return {};
  });
  auto r = delete_wardrobe_accessory(w, w.imported_accessories.at(0).id, t0);
  set_save_fault_for_tests(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(w, before);
  EXPECT_EQ(disk(), before_disk);
}
}  // namespace
