// The wardrobe's rows in the command catalogue: argument reading and refusals, the replies of
// the read-only commands and the events a change sends through the page bridge's sink.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "cats/wardrobe.h"
#include "cats/wardrobe_apply.h"
#include "cats/wardrobe_assets.h"
#include "commands/catalogue.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "cats/plaza_links.h"
#include "core/messages.h"
#include "platform/fake/fake_url_opener.h"
#include "settings/settings_file.h"
#include "counted_dispatch.h"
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
  // open_plaza_url names no "wardrobe" but sits right after them.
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

// A window sends its wardrobe changes back to back (a few quick clicks in the wardrobe): each
// change is the whole worn set, so the one clicked last must be the one worn and stored,
// whatever the worker pool's timing. Then two windows at once, each on its own
// kind of change (the wardrobe importing accessories, the panel's quick picks putting them on):
// every import stays, and the file ends as memory holds it. Thumbnails likewise keep their order.
TEST_F(WardrobeCommands, ChangesSentBackToBackLandInTheOrderSent) {
  test_support::CountedDispatch pages(ctx);
  constexpr int clicks = 30;
  for (int i = 0; i < clicks; ++i)
    ASSERT_TRUE(call("import_wardrobe_accessory", {{"payload", {{"slot", "face"}, {"accessoryId", "f" + std::to_string(i)}}}, {"equip", false}}));
  auto worn = [](int i) { return Json{{"face", "f" + std::to_string(i)}}; };
  for (int i = 0; i < clicks; ++i)
    pages.send("set_active_wardrobe_accessories", "wardrobe", {{"accessories", worn(i)}});
  ASSERT_TRUE(pages.replied(clicks));
  EXPECT_EQ(pages.failures.load(), 0);
  EXPECT_EQ(store.copy().active_accessories["face"], worn(clicks - 1)["face"]);
  EXPECT_EQ(wardrobe::load_wardrobe_state(), store.copy());

  constexpr int imports = 12;
  std::jthread wardrobe_window([&] {
    for (int i = 0; i < imports; ++i)
      pages.send("import_wardrobe_accessory", "wardrobe",
                 {{"payload", {{"slot", "headTop"}, {"accessoryId", "h" + std::to_string(i)}}}, {"equip", false}});
  });
  std::jthread panel([&] {
    for (int i = 0; i < clicks; ++i)
      pages.send("set_active_wardrobe_accessories", "menu", {{"accessories", worn(clicks - 1 - i)}});
  });
  wardrobe_window.join();
  panel.join();
  ASSERT_TRUE(pages.replied(imports + clicks));
  EXPECT_EQ(pages.failures.load(), 0);
  wardrobe::WardrobeState now = store.copy();
  std::set<std::string> kept;
  for (const auto& a : now.imported_accessories) kept.insert(a.accessory_id);
  for (int i = 0; i < imports; ++i) EXPECT_TRUE(kept.contains("h" + std::to_string(i))) << i;
  EXPECT_EQ(now.active_accessories["face"], worn(0)["face"]);
  EXPECT_EQ(wardrobe::load_wardrobe_state(), now);

  // A look changed: its pictures are dropped right after a save of the old one was sent. The
  // removal comes last, so no old picture is left to show.
  constexpr int looks = 20;
  Json keys = Json::array();
  for (int i = 0; i < looks; ++i) {
    const std::string key = "cat-3d-look" + std::to_string(i);
    keys.push_back(key + "-front");
    pages.send("save_wardrobe_thumb", "wardrobe", {{"key", key + "-front"}, {"dataUrl", wardrobe_test::png_data_url}});
    pages.send("delete_wardrobe_thumb_prefix", "wardrobe", {{"prefix", key}});
  }
  ASSERT_TRUE(pages.replied(2 * looks));
  EXPECT_EQ(pages.failures.load(), 0);
  EXPECT_EQ(call("get_wardrobe_thumbs", {{"keys", keys}})->value, Json::object());
}
}  // namespace

namespace {
// Links a page hands to open_plaza_url: only the plaza's own pages open, and a loopback
// development plaza is the one place plain http is allowed.
TEST_F(WardrobeCommands, PlazaLinksOpenOnlyOnThePlazaHost) {
  fake::ShellOpen opener;
  ctx.shell_open = &opener;
  struct Row {
    const char* base;
    std::string url;
    const char* opened;  // nullptr: refused
  };
  const Row rows[] = {
      {"https://plaza.example.org/skins", "https://plaza.example.org/skins/?edit=42", "https://plaza.example.org/skins/?edit=42"},
      {"https://plaza.example.org/skins", "  https://plaza.example.org/#edit-b64=ZQAT1-x \t", "https://plaza.example.org/#edit-b64=ZQAT1-x"},
      {"https://plaza.example.org/skins", "https://PLAZA.example.org/", "https://PLAZA.example.org/"},
      {"https://plaza.example.org/skins", "https://evil.example.org/skins", nullptr},
      {"https://plaza.example.org/skins", "https://plaza.example.org.evil.test/", nullptr},
      {"https://plaza.example.org/skins", "https://plaza.example.org@evil.test/", nullptr},
      {"https://plaza.example.org/skins", "https://plaza.example.org:8443/", nullptr},
      {"https://plaza.example.org/skins", "http://plaza.example.org/skins", nullptr},
      {"https://plaza.example.org/skins", "HTTPS://plaza.example.org/skins", nullptr},
      {"https://plaza.example.org/skins", "https://plaza.example.org/a\nb", nullptr},
      {"https://plaza.example.org/skins", std::string("https://plaza.example.org/a\xc2\x85" "b"), nullptr},
      {"https://plaza.example.org/skins", "https://plaza.example.org/a b", nullptr},
      {"https://plaza.example.org/skins", "file:///etc/passwd", nullptr},
      {"https://plaza.example.org/skins", "", nullptr},
      {"https://plaza.example.org/skins", "http://127.0.0.1:40111/", nullptr},
      {"http://127.0.0.1:40111", "http://127.0.0.1:40111/?edit=1", "http://127.0.0.1:40111/?edit=1"},
      {"http://127.0.0.1:40111", "http://127.0.0.1:27520/api", nullptr},
      {"http://localhost:40111/", "http://localhost:40111/#edit-b64=x", "http://localhost:40111/#edit-b64=x"},
  };
  for (const Row& row : rows) {
    store.unshared().plaza_base_url = row.base;
    opener.opened.clear();
    auto r = call("open_plaza_url", {{"url", row.url}});
    if (row.opened) {
      ASSERT_TRUE(r) << row.url << ": " << r.error();
      EXPECT_TRUE(r->value.is_null());
      EXPECT_EQ(opener.opened, std::vector<std::string>{row.opened}) << row.url;
    } else {
      ASSERT_FALSE(r) << row.url;
      EXPECT_EQ(r.error(), messages::plaza_link_refused) << row.url;
      EXPECT_TRUE(opener.opened.empty()) << row.url;
    }
  }
  // A browser that cannot be started is said, not hidden behind a null reply.
  store.unshared().plaza_base_url = "https://plaza.example.org/skins";
  opener.refuse = true;
  auto r = call("open_plaza_url", {{"url", "https://plaza.example.org/"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the opener could not be started");
}
}  // namespace

namespace {
// The page policy names the plaza's origin; nothing but a clean https host may reach it.
TEST(PlazaOrigin, OnlyACleanHttpsHostBecomesAnOrigin) {
  const std::pair<const char*, const char*> rows[] = {
      {"https://Plaza.Example.org/skins/", "https://plaza.example.org"},
      {"https://plaza.example.org:8443", "https://plaza.example.org:8443"},
      {"  https://plaza.example.org/a b", ""},
      {"http://127.0.0.1:40111", ""},
      {"https://plaza.example.org;script-src*/", ""},
      {"https://user@plaza.example.org/", ""},
      {"", ""},
  };
  for (const auto& [base, origin] : rows) EXPECT_EQ(wardrobe::plaza_https_origin(base), origin) << base;
}
}  // namespace
