// Applying, importing and deleting characters with the settings' cat kept in step, and the
// events and replies those commands send.
#include <gtest/gtest.h>

#include <thread>

#include "cats/cats.h"
#include "cats/wardrobe.h"
#include "cats/wardrobe_apply.h"
#include "cats/wardrobe_assets.h"
#include "cats/wardrobe_import.h"
#include "settings/settings_file.h"
#include "wardrobe_test_support.h"

namespace {
using namespace pimbrel::wardrobe;
using pimbrel::Json;
using pimbrel::settings::AppSettings;
using wardrobe_test::skin;

class WardrobeApply : public wardrobe_test::ProfileTest {
protected:
  void SetUp() override {
    ProfileTest::SetUp();
    settings_file = std::make_unique<pimbrel::settings::SettingsFile>(dir() / "settings.json");
    settings_file->load();
    ASSERT_TRUE(settings_file->update([](AppSettings& s) {
      s.cat_breed = "black";
      s.render_mode = "3d";
    }));
  }
  Services services() {
    SettingsAccess access{[this] { return settings_file->current(); },
                          [this](const std::function<void(AppSettings&)>& change) { return settings_file->update(change); },
                          [this](const AppSettings& s) { record("zuno-settings", Json{{"catBreed", s.cat_breed}}); }};
    ApplyHooks hooks{[this] { record("handover-cancelled", nullptr); }, [this] { record("tray-refreshed", nullptr); },
                     [this](const AppSettings&) { record("tray-checks", nullptr); }};
    return Services{wardrobe, std::move(access), [this](std::string_view e, const Json& p) { record(std::string(e), p); },
                    hooks, layered, [] { return std::uint64_t{1'700'000'000}; }};
  }
  void record(const std::string& name, const Json& payload) {
    std::lock_guard g(events_mutex);
    events.emplace_back(name, payload);
  }
  std::vector<std::string> event_names() {
    std::lock_guard g(events_mutex);
    std::vector<std::string> out;
    for (auto& [n, p] : events) out.push_back(n);
    return out;
  }
  // Imports a character straight into the record (no settings change, no events).
  void add_character(const Json& code) {
    auto r = wardrobe.change<ImportedCharacter>([&](WardrobeState& w) { return import_wardrobe_code(w, code, 1); });
    ASSERT_TRUE(r) << r.error();
  }

  std::unique_ptr<pimbrel::settings::SettingsFile> settings_file;
  Wardrobe wardrobe;
  bool layered = false;
  std::mutex events_mutex;
  std::vector<std::pair<std::string, Json>> events;
};

TEST_F(WardrobeApply, AppliesTheSlugAndRepliesSettingsThenWardrobe) {
  auto s = services();
  auto r = apply_wardrobe_skin(s, "  Ragdoll ");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->is_array());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0]["catBreed"], "ragdoll");
  EXPECT_EQ((*r)[0]["renderMode"], "3d");  // no requirement: the mode stays
  EXPECT_TRUE((*r)[1].contains("importedSkins"));
  EXPECT_EQ(settings_file->current().cat_breed, "ragdoll");
  EXPECT_EQ(pimbrel::settings::read_settings_file(dir() / "settings.json").settings.cat_breed, "ragdoll");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"handover-cancelled", "tray-checks", "zuno-wardrobe", "zuno-settings"}));
}

TEST_F(WardrobeApply, CharacterNeedingAnotherDimensionChangesTheModeAndRefreshesTheTray) {
  add_character(Json{{"skin", skin("flat")}, {"preferredMode", "2d"}});
  auto s = services();
  auto r = apply_wardrobe_skin(s, "flat-2d");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["renderMode"], "2d");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"handover-cancelled", "tray-refreshed", "zuno-wardrobe", "zuno-settings"}));
}

TEST_F(WardrobeApply, RefusalsChangeNothing) {
  add_character(Json{{"skin", skin("model")}, {"characterKind", "glb_3d"}});
  const WardrobeState before = wardrobe.copy();
  struct Case { const char* id; bool layered; std::string message; };
  const Case cases[] = {
      {"nobody", false, "未找到预设猫咪：nobody"},
      {"rarov", true, "奶蛙角色仅支持 3D 模式（Windows 7 兼容模式为 2D 渲染）"},
      {"model-3d", true, "该 3D 开放角色仅支持 3D 模式（Windows 7 兼容模式为 2D 渲染）"},
  };
  for (const Case& c : cases) {
    layered = c.layered;
    auto s = services();
    auto r = apply_wardrobe_skin(s, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_EQ(settings_file->current().cat_breed, "black");
  EXPECT_EQ(wardrobe.copy(), before);
  EXPECT_TRUE(event_names().empty());
  layered = false;
  auto s = services();
  EXPECT_TRUE(apply_wardrobe_skin(s, "model-3d"));
}

TEST_F(WardrobeApply, FailedWardrobeSaveIsAFailureAndTheSettingsStay) {
  add_character(Json{{"skin", skin("mia")}});
  const WardrobeState before = wardrobe.copy();
  set_save_fault_for_tests([](std::string_view step) -> pimbrel::Result<void> {
    if (step == "wardrobe-write") return pimbrel::fail("disk full");
    return {};
  });
  auto s = services();
  auto r = apply_wardrobe_skin(s, "mia-3d");
  set_save_fault_for_tests(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write wardrobe: disk full");
  EXPECT_EQ(settings_file->current().cat_breed, "black");
  EXPECT_EQ(wardrobe.copy(), before);
  EXPECT_TRUE(event_names().empty());
}

TEST_F(WardrobeApply, ImportMakesTheCharacterActiveAndBroadcastsInOrder) {
  auto s = services();
  auto r = import_wardrobe_skin(s, Json{{"skin", skin("mia")}, {"sprite2d", {{"layers", {{"a", 1}}}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["skin"]["id"], "mia-2d");
  EXPECT_EQ((*r)["wardrobe"]["activeAssetSkinId"], "mia-2d");
  EXPECT_EQ(settings_file->current().cat_breed, "mia-2d");
  EXPECT_EQ(settings_file->current().render_mode, "2d");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"handover-cancelled", "tray-checks", "zuno-cats", "zuno-wardrobe", "zuno-settings"}));
  layered = true;
  auto s7 = services();
  auto refused = import_wardrobe_skin(s7, Json{{"skin", skin("p")}, {"procedural3d", {{"primitives", {1}}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), win7_3d_character);
  EXPECT_TRUE(import_wardrobe_skin(s7, Json{{"skin", skin("g")}, {"glb3d", {{"assetId", "x"}}}}));
}

TEST_F(WardrobeApply, DeletingTheActiveCharacterFallsBackToBlack) {
  ASSERT_TRUE(settings_file->update([](AppSettings& a) { a.cat_breed = "mia-3d"; }));
  add_character(Json{{"skin", skin("mia")}, {"accessories", {{"customSlotAccessories", {{"face", {{"dataUrl", wardrobe_test::png_data_url}}}}}}}});
  ImportedAccessory kept;
  kept.id = "acc-3d-face-halo";
  kept.slot = "face";
  kept.accessory_id = "halo";
  kept.name = "halo";
  kept.source_skin_id = "mia-3d";
  (void)wardrobe.change<bool>([&](WardrobeState& w) -> pimbrel::Result<bool> {
    w.imported_accessories.push_back(kept);
    w.skin_accessories["3d:black"] = Json{{"face", "halo"}};
    return true;
  });
  auto s = services();
  auto r = delete_wardrobe_skin(s, "MIA-3D");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["catBreed"], "black");
  EXPECT_TRUE((*r)[1]["importedSkins"].empty());
  ASSERT_EQ((*r)[1]["importedAccessories"].size(), 1u);  // the custom image went, the built-in one stays
  EXPECT_EQ((*r)[1]["importedAccessories"][0]["id"], "acc-3d-face-halo");
  EXPECT_EQ((*r)[1]["activeAccessories"], (Json{{"face", "halo"}}));  // dressed for black again
  EXPECT_FALSE(pimbrel::cats::cat_id_exists("mia-3d"));
  EXPECT_FALSE(fs::exists(skin_assets_path("mia-3d")));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"tray-checks", "zuno-cats", "zuno-wardrobe", "zuno-settings"}));
}

TEST_F(WardrobeApply, DeletingABuiltInCatIsRefusedAndLeavesTheActiveCat) {
  ASSERT_TRUE(settings_file->update([](AppSettings& a) { a.cat_breed = "ragdoll"; }));
  auto s = services();
  auto r = delete_wardrobe_skin(s, "ragdoll");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "客户端初始预设不可删除");
  EXPECT_EQ(settings_file->current().cat_breed, "ragdoll");
  EXPECT_TRUE(event_names().empty());
  auto unknown = delete_wardrobe_skin(s, "nobody-here");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"tray-checks", "zuno-cats", "zuno-wardrobe", "zuno-settings"}));
}

TEST_F(WardrobeApply, SetActiveAccessoriesPicksTheAssetOwner) {
  add_character(Json{{"skin", skin("mia")}, {"customParts3D", {{"a", {{"croppedDataUrl", wardrobe_test::png_data_url}}}}}});
  ASSERT_TRUE(settings_file->update([](AppSettings& a) { a.cat_breed = "mia-3d"; }));
  auto s = services();
  Json worn = {{"customSlotMeta", {{"face", {{"id", "x"}, {"imageHash", "h"}}}}}};
  auto r = set_active_wardrobe_accessories(s, worn, std::string("   "), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["activeAssetSkinId"], "mia-3d");  // blanks fall through to the owned character
  auto plain = set_active_wardrobe_accessories(s, Json{{"customSlotMeta", Json::object()}}, std::string("other"), false);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["activeAssetSkinId"], "mia-3d");  // an empty meta is no meta: owned character
  EXPECT_EQ(event_names(), (std::vector<std::string>{"zuno-wardrobe", "zuno-wardrobe"}));
}

// The settings' cat changed by another path (the tray, an agent, the settings page) while the
// wardrobe applies characters: afterwards both name the same cat.
TEST_F(WardrobeApply, ConcurrentApplyAndSetActiveEndNamingTheSameCat) {
  const std::vector<std::string> cats = {"black", "tuxedo", "calico", "siamese"};
  (void)wardrobe.change<bool>([&](WardrobeState& w) -> pimbrel::Result<bool> {
    for (const auto& c : cats) {
      ImportedAccessory a;
      a.id = "acc-3d-face-" + c;
      a.dimension = "3d";
      a.slot = "face";
      a.accessory_id = c + "-glasses";
      a.name = c;
      w.imported_accessories.push_back(a);
      w.skin_accessories["3d:" + c] = Json{{"face", c + "-glasses"}};
    }
    return true;
  });
  auto s = services();
  std::thread applier([&] {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(apply_wardrobe_skin(s, cats[i % 2]));
  });
  std::thread setter([&] {
    for (int i = 0; i < 40; ++i) {
      const std::string breed = cats[2 + i % 2];
      ASSERT_TRUE(settings_file->update([&](AppSettings& a) { a.cat_breed = breed; }));
      (void)follow_settings(wardrobe, s.settings, true);
    }
  });
  applier.join();
  setter.join();
  const std::string breed = settings_file->current().cat_breed;
  EXPECT_EQ(wardrobe.copy().active_accessories, (Json{{"face", breed + "-glasses"}})) << breed;
  EXPECT_EQ(load_wardrobe_state().active_accessories, (Json{{"face", breed + "-glasses"}}));
}
}  // namespace
