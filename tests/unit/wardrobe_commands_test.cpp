// The wardrobe's rows in the command catalogue: argument reading and refusals, the replies of
// the read-only commands and the events a change sends through the page bridge's sink.
#include <gtest/gtest.h>

#include "cats/wardrobe.h"
#include "cats/wardrobe_apply.h"
#include "cats/wardrobe_assets.h"
#include "commands/catalogue.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "settings/settings_file.h"
#include "wardrobe_test_support.h"

namespace {
using namespace pimbrel;
using pimbrel::commands::Call;

class WardrobeCommands : public wardrobe_test::ProfileTest {
protected:
  void SetUp() override {
    ProfileTest::SetUp();
    settings_file = std::make_unique<settings::SettingsFile>(dir() / "settings.json");
    settings_file->load();
    runtime.wardrobe = &store;
    runtime.settings = {[this] { return settings_file->current(); },
                        [this](const std::function<void(settings::AppSettings&)>& c) { return settings_file->update(c); },
                        [](const settings::AppSettings&) {}};
    ctx.wardrobe = &runtime;
  }
  Result<commands::Reply> call(const std::string& name, Json args) {
    const commands::Row* row = nullptr;
    for (const auto& r : commands::catalogue())
      if (r.name == name) row = &r;
    if (!row) return fail("no row " + name);
    return commands::run_body(*row, Call(name, "wardrobe", std::move(args)), ctx);
  }
  std::unique_ptr<settings::SettingsFile> settings_file;
  wardrobe::Wardrobe store;
  wardrobe::WardrobeRuntime runtime;
  commands::Context ctx;
};

TEST_F(WardrobeCommands, RowsKeepTheCatalogueOrder) {
  std::vector<std::string> names;
  for (const auto& r : commands::catalogue())
    if (r.name.find("wardrobe") != std::string_view::npos) names.emplace_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "open_wardrobe_window", "close_wardrobe_window", "get_wardrobe_state", "get_wardrobe_skin_assets",
                       "get_wardrobe_accessory_spec", "import_wardrobe_skin", "apply_wardrobe_skin", "delete_wardrobe_skin",
                       "set_active_wardrobe_accessories", "import_wardrobe_accessory", "delete_wardrobe_accessory",
                       "set_wardrobe_keep_open", "get_wardrobe_thumbs", "save_wardrobe_thumb", "delete_wardrobe_thumb_prefix"}));
}

TEST_F(WardrobeCommands, ReadOnlyRepliesAndArgumentErrors) {
  EXPECT_EQ(call("get_wardrobe_skin_assets", {{"id", "never"}})->value, Json::object());
  EXPECT_TRUE(call("get_wardrobe_accessory_spec", {{"id", "never"}})->value.is_null());
  EXPECT_EQ(call("get_wardrobe_state", Json::object())->value, wardrobe::wardrobe_state_json(wardrobe::default_wardrobe_state()));
  auto missing = call("apply_wardrobe_skin", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing required key id"), std::string::npos) << missing.error();
  auto bounds = call("open_wardrobe_window", {{"visualBounds", {{"left", 1}}}});
  ASSERT_FALSE(bounds);
  EXPECT_NE(bounds.error().find("struct VisualHorizontalBounds"), std::string::npos) << bounds.error();
  auto no_window = call("set_wardrobe_keep_open", {{"keep", true}});
  ASSERT_FALSE(no_window);  // no desktop here: the state is not managed
  EXPECT_NE(no_window.error().find("state not managed"), std::string::npos);
}

TEST_F(WardrobeCommands, ThumbnailCommands) {
  EXPECT_TRUE(call("save_wardrobe_thumb", {{"key", "cat-3d-a"}, {"dataUrl", wardrobe_test::png_data_url}})->value.is_null());
  EXPECT_EQ(call("save_wardrobe_thumb", {{"key", "k"}, {"dataUrl", "data:image/gif;base64,AA"}}).error(),
            "缩略图仅支持 data:image/webp 或 data:image/png");
  EXPECT_EQ(call("get_wardrobe_thumbs", {{"keys", {"CAT-3D-A", "none"}}})->value, (Json{{"CAT-3D-A", wardrobe_test::png_data_url}}));
  EXPECT_TRUE(call("delete_wardrobe_thumb_prefix", {{"prefix", "cat-"}})->value.is_null());
  EXPECT_EQ(call("get_wardrobe_thumbs", {{"keys", {"cat-3d-a"}}})->value, Json::object());
}

TEST_F(WardrobeCommands, ChangesReplyTheWholeRecord) {
  auto r = call("import_wardrobe_accessory", {{"payload", {{"slot", "face"}, {"accessoryId", "halo"}}}, {"equip", true}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->value["accessory"]["id"], "acc-2d-face-halo");
  EXPECT_EQ(r->value["wardrobe"]["activeAccessories"]["face"], "halo");
  auto set = call("set_active_wardrobe_accessories", {{"accessories", nullptr}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->value["activeAccessories"], wardrobe::default_active_accessories());
  auto del = call("delete_wardrobe_accessory", {{"id", "acc-2d-face-halo"}});
  ASSERT_TRUE(del);
  EXPECT_EQ(del->value["importedAccessories"].size(), 1u);
  EXPECT_EQ(wardrobe::load_wardrobe_state(), store.copy());
}
}  // namespace
