// The tray label and item texts, the click rules, the native menu's items and check marks, and
// the running tray on the fake desktop: left clicks toggle the pet, menu items change settings.
#include <gtest/gtest.h>

#include <thread>

#include "input/pause_guard.h"
#include "pet/menus.h"
#include "pet/pet_actions.h"
#include "pet/tray.h"
#include "pet_test_support.h"
#include "platform/fake/fake_tray_icon.h"
#include "settings/settings_rules.h"
#include "test_support.h"

namespace {
using namespace pimbrel;
using pet::LocaleGroup;
using platform::TrayClick;
using platform::TrayMenuItem;

struct LabelCase {
  const char* name;
  const char* version;
  LocaleGroup group;
  bool paused, staged, elevated;
  const char* expected;
};
const LabelCase label_cases[] = {
    {"plain_other", "0.6.3", LocaleGroup::other, false, false, false, "Tovuna v0.6.3"},
    {"leading_v_is_not_doubled", "V0.6.3", LocaleGroup::other, false, false, false, "Tovuna v0.6.3"},
    {"paused_wins_over_all", "0.6.3", LocaleGroup::other, true, true, true, "Tovuna v0.6.3 · Paused"},
    {"staged_wins_over_elevated", " v1.0 ", LocaleGroup::other, false, true, true, "Tovuna v1.0 · Update Ready"},
    {"elevated_zh_tw", "0.6.3", LocaleGroup::zh_tw, false, false, true, "托芙娜 v0.6.3（系統管理員）"},
    {"paused_zh_cn", "0.6.3", LocaleGroup::zh_cn, true, false, false, "托芙娜 v0.6.3 · 小猫正在桌底躲猫猫（点击或按老板键唤回）"},
};
class Label : public testing::TestWithParam<LabelCase> {};
TEST_P(Label, FirstStateThatHoldsWins) {
  const auto& c = GetParam();
  EXPECT_EQ(pet::format_version_label(c.version, c.group, c.paused, c.staged, c.elevated), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, Label, testing::ValuesIn(label_cases), [](const auto& row) { return std::string(row.param.name); });

TEST(TrayTexts, LocaleGroupsVersionUpdateAndFriendsItems) {
  EXPECT_EQ(pet::locale_group("ja-JP"), LocaleGroup::other);
  EXPECT_EQ(pet::locale_group("zh-TW"), LocaleGroup::zh_tw);
  EXPECT_EQ(pet::version_item_text("0.6.3", LocaleGroup::other, true, true), "Tovuna v0.6.3 · Update Ready");
  EXPECT_EQ(pet::version_item_text("0.6.3", LocaleGroup::zh_tw, false, true), "托芙娜 v0.6.3 · 已同步最新內容");
  EXPECT_EQ(pet::version_item_text("0.6.3", LocaleGroup::zh_cn, false, false), "托芙娜 v0.6.3");
  EXPECT_EQ(pet::update_item_text(LocaleGroup::other, true), "Apply Update (Reload)");
  EXPECT_EQ(pet::update_item_text(LocaleGroup::zh_cn, false), "检查更新");
  struct Friends {
    const char* language;
    std::uint64_t unread;
    const char* text;
  };
  for (auto [language, unread, text] : {Friends{"zh-CN", 0, "🐾 宠物好友"}, Friends{"zh-CN", 1, "🐾 宠物好友 (1)"},
                                         Friends{"zh-CN", 99, "🐾 宠物好友 (99)"}, Friends{"zh-CN", 100, "🐾 宠物好友 (99+)"},
                                         Friends{"en-US", 0, "🐾 Pet Friends"}, Friends{"en-US", 7, "🐾 Pet Friends (7)"}})
    EXPECT_EQ(pet::friends_item_text(unread, language), text) << language << " " << unread;
}

TEST(TrayTexts, CatLabelsKeepAnEmojiThatIsAlreadyThere) {
  cats::CatSkinConfig with{"c1", "🦊 Fox"};
  with.emoji = "🦊";
  cats::CatSkinConfig other{"c2", "Mochi"};
  other.emoji = "🍡";
  cats::CatSkinConfig blank{"c3", "Plain"};
  blank.emoji = "  ";
  EXPECT_EQ(pet::cat_menu_label(with, "en-US"), "🦊 Fox");
  EXPECT_EQ(pet::cat_menu_label(other, "en-US"), "🍡 Mochi");
  EXPECT_EQ(pet::cat_menu_label(blank, "en-US"), "🐱 Plain");
  cats::CatSkinConfig unknown_builtin{"not-in-tables", "Fallback"};
  unknown_builtin.builtin = true;
  EXPECT_EQ(pet::cat_menu_label(unknown_builtin, "en-US"), "🐱 Fallback");
}

struct PointCase {
  const char* name;
  std::optional<double> x, y;
  std::optional<platform::Rect> icon;
  bool logical;
  std::optional<platform::Point> expected;
};
const PointCase point_cases[] = {
    {"zero_size_icon_uses_the_click", 900.4, 10.5, platform::Rect{0, 0, 0, 0}, false, platform::Point{900, 11}},
    {"zero_click_falls_back_to_the_cursor", 0.0, 0.0, platform::Rect{0, 0, 0, 0}, false, platform::Point{7, 8}},
    {"no_rect_uses_the_click", 640.0, 790.0, std::nullopt, false, platform::Point{640, 790}},
    {"logical_rect_uses_the_click", 640.0, 790.0, platform::Rect{600, 780, 24, 24}, true, platform::Point{640, 790}},
    {"near_click_takes_the_icon_centre", 630.0, 770.0, platform::Rect{600, 780, 24, 24}, false, platform::Point{612, 792}},
    {"far_click_wins_over_the_centre", 500.0, 792.0, platform::Rect{600, 780, 24, 24}, false, platform::Point{500, 792}},
    {"no_click_no_rect_takes_the_cursor", std::nullopt, std::nullopt, std::nullopt, false, platform::Point{7, 8}},
};
class RightPoint : public testing::TestWithParam<PointCase> {};
TEST_P(RightPoint, ChoosesWhereTheMenuOpens) {
  const auto& c = GetParam();
  TrayClick click{TrayClick::Button::right, true, false, c.x, c.y, c.icon, c.logical};
  EXPECT_EQ(pet::right_click_point(click, [] { return std::optional(platform::Point{7, 8}); }), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, RightPoint, testing::ValuesIn(point_cases), [](const auto& row) { return std::string(row.param.name); });

TEST(TrayClicks, SecondRightClickHidesAndOneJustAfterAHideIsIgnored) {
  auto now = std::chrono::steady_clock::now();
  using std::chrono::milliseconds;
  EXPECT_EQ(pet::right_click_action(true, true, now - milliseconds(5000), now), pet::RightClick::hide_menu);
  EXPECT_EQ(pet::right_click_action(false, true, now - milliseconds(100), now), pet::RightClick::ignore);
  EXPECT_EQ(pet::right_click_action(false, true, now - milliseconds(400), now), pet::RightClick::open);
  EXPECT_EQ(pet::right_click_action(false, false, now - milliseconds(100), now), pet::RightClick::open);
}

// ---- the native menu model -------------------------------------------------------------------

const TrayMenuItem* find(const std::vector<TrayMenuItem>& items, std::string_view id) {
  for (const auto& i : items) {
    if (i.id == id) return &i;
    if (auto* in = find(i.items, id)) return in;
  }
  return nullptr;
}
const TrayMenuItem* submenu_holding(const std::vector<TrayMenuItem>& items, std::string_view id) {
  for (const auto& i : items) {
    for (const auto& j : i.items)
      if (j.id == id) return &i;
    if (auto* in = submenu_holding(i.items, id)) return in;
  }
  return nullptr;
}

pet::TrayMenuInputs inputs_with_custom(int custom) {
  pet::TrayMenuInputs in;
  in.settings.language = "en-US";
  in.version = "0.6.3";
  cats::CatSkinConfig b{"black", "Black"};
  b.builtin = true;
  in.cats.push_back(b);
  for (int i = 1; i <= custom; ++i) in.cats.push_back({"c" + std::to_string(i), "Cat " + std::to_string(i)});
  return in;
}

TEST(TrayMenuModel, CustomCatsNestAfterSixAndPageAfterFourteen) {
  auto six = pet::build_tray_menu(inputs_with_custom(6));
  EXPECT_EQ(submenu_holding(six, "breed_id:c6"), submenu_holding(six, "breed_id:black"));

  auto thirteen = pet::build_tray_menu(inputs_with_custom(13));
  const TrayMenuItem* nested = submenu_holding(thirteen, "breed_id:c1");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->items.size(), 13u);
  EXPECT_NE(nested, submenu_holding(thirteen, "breed_id:black"));

  auto fifteen = pet::build_tray_menu(inputs_with_custom(15));
  const TrayMenuItem* first = submenu_holding(fifteen, "breed_id:c1");
  const TrayMenuItem* second = submenu_holding(fifteen, "breed_id:c13");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->items.size(), 12u);
  EXPECT_EQ(second->items.size(), 3u);
}

TEST(TrayMenuModel, ChecksFollowTheSettings) {
  auto in = inputs_with_custom(0);
  in.settings.scale = 0.999;
  in.settings.sound_volume = 0.5;
  in.settings.sound_muted = true;
  in.settings.keyboard_orientation = "viewer";
  in.settings.cat_breed = "black";
  in.settings.language = "auto";
  in.paused = true;
  auto menu = pet::build_tray_menu(in);
  struct Want {
    const char* id;
    bool checked;
  };
  for (auto [id, checked] : {Want{"scale_100", true}, Want{"scale_75", false}, Want{"vol_50", false}, Want{"sound_muted", true},
                             Want{"kb_viewer", true}, Want{"kb_cat", false}, Want{"pause_guard", true},
                             Want{"breed_id:black", true}, Want{"lang_auto", true}, Want{"lang_en-US", false}}) {
    auto* item = find(menu, id);
    ASSERT_NE(item, nullptr) << id;
    EXPECT_EQ(item->checked, checked) << id;
  }
  in.settings.sound_muted = false;
  pet::apply_tray_checks(menu, in.settings, false);
  EXPECT_TRUE(find(menu, "vol_50")->checked);
  EXPECT_FALSE(find(menu, "pause_guard")->checked);
}

namespace {
bool has_cjk(const std::string& text) {
  // U+3000..U+9FFF and the full-width forms start with the UTF-8 lead bytes E3..E9 and EF BC..BF.
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xE3 && c <= 0xE9) return true;
    if (c == 0xEF && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xBC) return true;
  }
  return false;
}
void collect_chinese(const std::vector<platform::TrayMenuItem>& items, std::vector<std::string>& found) {
  for (const auto& i : items) {
    // The language items name each language in itself.
    if (!i.id.starts_with("lang_") && has_cjk(i.text)) found.push_back(i.id + ": " + i.text);
    collect_chinese(i.items, found);
  }
}
}  // namespace

// "pet friends" and "choose display" stayed Chinese in an English menu.
TEST(TrayMenuModel, AnEnglishMenuHasNoChineseText) {
  auto in = inputs_with_custom(2);
  in.unread = 3;
  std::vector<std::string> found;
  collect_chinese(pet::build_tray_menu(in), found);
  EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
}

// At the default size 0.44 the size submenu ticked nothing: exactly one item, the nearest, ticks.
TEST(TrayMenuModel, TheSizeSubmenuTicksTheNearestSizeAlone) {
  struct Row {
    double scale;
    const char* ticked;
  };
  for (auto [scale, ticked] : {Row{0.44, "scale_50"}, Row{0.999, "scale_100"}, Row{0.2, "scale_25"}, Row{1.5, "scale_150"},
                               Row{1.1, "scale_100"}, Row{0.7, "scale_75"}}) {
    auto in = inputs_with_custom(0);
    in.settings.scale = scale;
    auto menu = pet::build_tray_menu(in);
    std::vector<std::string> on;
    for (const char* id : {"scale_25", "scale_50", "scale_75", "scale_100", "scale_125", "scale_150"})
      if (find(menu, id)->checked) on.push_back(id);
    EXPECT_EQ(on, std::vector<std::string>{ticked}) << scale;
  }
}

// The size read three ways (0.44 in the file, "60 %" in the panel, a tick on "50 %" in the
// tray): the tray's size submenu says the size as the panel does, from one table for both.
TEST(TrayMenuModel, TheSizeSubmenuSaysTheSizeAsThePanelDoes) {
  auto table = Json::parse(test_support::read(std::string(PIMBREL_TESTS_DIR) + "/scale_readings.json"));
  ASSERT_GE(table["rows"].size(), 5u);
  for (const auto& row : table["rows"]) {
    double scale = row["scale"];
    auto in = inputs_with_custom(0);
    in.settings.scale = scale;
    auto menu = pet::build_tray_menu(in);
    const TrayMenuItem* sizes = find(menu, "scale_menu");
    ASSERT_NE(sizes, nullptr);
    EXPECT_EQ(sizes->text, "Pet Scale · " + row["shown"].get<std::string>()) << scale;
    EXPECT_TRUE(find(menu, row["tray_ticks"].get<std::string>())->checked) << scale;
    EXPECT_EQ(std::to_string(settings::scale_percent(scale)) + "%", row["shown"].get<std::string>());
    // A change that only re-ticks the menu says the new size too.
    in.settings.scale = 1.25;
    pet::apply_tray_checks(menu, in.settings, false);
    EXPECT_EQ(find(menu, "scale_menu")->text, "Pet Scale · 125%");
  }
}

TEST(TrayMenuModel, ThreeDOnlyCatsDisableTreatsAndRarovNeedsThreeD) {
  auto in = inputs_with_custom(0);
  cats::CatSkinConfig rarov{"rarov", "Rarov"};
  rarov.builtin = true;
  in.cats.push_back(rarov);
  in.settings.cat_breed = "rarov";
  in.settings.render_mode = "2d";
  auto menu = pet::build_tray_menu(in);
  EXPECT_FALSE(find(menu, "feed_treat")->enabled);
  EXPECT_EQ(find(menu, "breed_id:rarov"), nullptr);
  in.settings.render_mode = "3d";
  EXPECT_NE(find(pet::build_tray_menu(in), "breed_id:rarov"), nullptr);
  EXPECT_FALSE(find(menu, "version_info")->enabled);
}

TEST(TrayMenuModel, PauseItemCarriesTheHotkey) {
  auto in = inputs_with_custom(0);
  in.settings.pause_hotkey = "Alt+Shift+P";
  EXPECT_TRUE(find(pet::build_tray_menu(in), "pause_guard")->text.ends_with(" [Alt+Shift+P]"));
}

// ---- the running tray ------------------------------------------------------------------------

class RunningTray : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    monitors.set_list({fake::monitor("a", {0, 0, 1280, 800}, 1.0, true)});
    open_pet({800, 400, 400, 300});
    menus = std::make_unique<pet::Menus>(*pet, pet::Menus::Hooks{});
    guard = std::make_unique<pause_guard::PauseGuard>(
        pause_guard::Hooks{.set_pet_visible = [this](bool v) { (void)desk.set_visible("main", v); }}, &state.activities.pause_guard);
    actions = std::make_unique<pet::PetActions>(*pet, *menus, pet::PetActions::Hooks{guard.get(), nullptr, nullptr});
    pet::TrayController::Hooks hooks;
    hooks.run_background = [](std::function<void()> job) { job(); };  // the test thread is the worker
    hooks.wardrobe_follow = [this](const std::string& breed, const std::string& mode) -> std::optional<Json> {
      followed.push_back(breed + "/" + mode);
      return Json{{"activeSkinId", breed}};
    };
    hooks.reapply_live_window = [this](const settings::AppSettings& s) { live_layouts.push_back(s.keyboard_layout); };
    hooks.manual_update_check = [this](const std::string& language) {
      checks.push_back(language + "/" + std::to_string(named("zuno-update-status").size()));
    };
    controller = std::make_unique<pet::TrayController>(*pet, *menus, *actions, &tray, hooks);
    ASSERT_TRUE(controller->build());
  }
  fake::Tray tray;
  std::unique_ptr<pet::Menus> menus;
  std::unique_ptr<pause_guard::PauseGuard> guard;
  std::unique_ptr<pet::PetActions> actions;
  std::unique_ptr<pet::TrayController> controller;
  std::vector<std::string> followed, live_layouts, checks;
};

// A cat chosen in the tray left the wardrobe dressed for the old one; a keyboard chosen there
// left the live capture window at the old layout.
TEST_F(RunningTray, ACatOrKeyboardChosenHereReachesTheWardrobeAndTheLiveWindow) {
  tray.choose("breed_id:black");
  EXPECT_EQ(followed, (std::vector<std::string>{"black/" + file->current().render_mode}));
  tray.choose("kb_98");
  tray.choose("scale_75");
  EXPECT_EQ(live_layouts, (std::vector<std::string>{"98"}));
  EXPECT_EQ(file->current().keyboard_layout, "98");
}

// The update item with nothing staged says "checking" in the language of the click before the
// check starts (the hook sees the event already sent).
TEST_F(RunningTray, UpdateItemSaysCheckingThenStartsTheCheck) {
  change_settings([](settings::AppSettings& s) { s.language = "ja-JP"; });
  tray.choose("check_update");
  EXPECT_EQ(checks, std::vector<std::string>{"ja-JP/1"});
  auto sent = named("zuno-update-status");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, (Json{{"stage", "checking"}, {"message", "🔍 アップデートを確認しています..."}, {"info", nullptr}}));
}

TEST_F(RunningTray, IconCarriesTheLabelAndTheMenu) {
  EXPECT_EQ(tray.icon.id, "zuno-tray");
  EXPECT_EQ(tray.icon.argb.size(), 64u * 64u);
  ASSERT_FALSE(tray.tooltips.empty());
  EXPECT_TRUE(tray.tooltips.front().find("0.6.3") != std::string::npos);
  EXPECT_NE(tray.item("quit"), nullptr);
}

TEST_F(RunningTray, LeftClicksToggleThePetAndEndThePause) {
  TrayClick left{TrayClick::Button::left};
  tray.click(left);
  EXPECT_FALSE(desk.window("main").visible);
  tray.click(left);
  EXPECT_TRUE(desk.window("main").visible);
  guard->set(true);
  EXPECT_FALSE(desk.window("main").visible);
  tray.click(left);
  EXPECT_FALSE(state.activities.pause_guard.load());
  EXPECT_TRUE(desk.window("main").visible);
  TrayClick pressed{TrayClick::Button::left, false};
  tray.click(pressed);
  EXPECT_TRUE(desk.window("main").visible);
}

TEST_F(RunningTray, LeftClickOnAPetHiddenForStreamingClearsBothOptions) {
  change_settings([](settings::AppSettings& s) {
    s.obs_hide_pet = true;
    s.live_hide_pet = true;
  });
  ASSERT_TRUE(desk.set_visible("main", false));
  tray.click({TrayClick::Button::left});
  EXPECT_TRUE(desk.window("main").visible);
  EXPECT_FALSE(file->current().obs_hide_pet);
  EXPECT_FALSE(file->current().live_hide_pet);
  EXPECT_EQ(broadcasts, 1);
}

TEST_F(RunningTray, RightClickOpensTheMenuAtThePointAndASecondHidesIt) {
  tray.click({TrayClick::Button::right, true, false, 1200.0, 790.0});
  ASSERT_TRUE(desk.has_window("menu"));
  EXPECT_TRUE(desk.window("menu").visible);
  EXPECT_TRUE(menus->menu_at_point());
  tray.click({TrayClick::Button::right, true, false, 1200.0, 790.0});
  EXPECT_FALSE(desk.window("menu").visible);
  tray.click({TrayClick::Button::right, true, false, 1200.0, 790.0});
  EXPECT_FALSE(desk.window("menu").visible);  // within 320 ms of the hide
}

TEST_F(RunningTray, VolumeItemWhileMutedUnmutesAndRechecks) {
  change_settings([](settings::AppSettings& s) { s.sound_muted = true; });
  tray.choose("vol_50");
  desk.run_posted();
  EXPECT_FALSE(file->current().sound_muted);
  EXPECT_DOUBLE_EQ(file->current().sound_volume, 0.5);
  EXPECT_TRUE(tray.item("vol_50")->checked);
  EXPECT_FALSE(tray.item("sound_muted")->checked);
  change_settings([](settings::AppSettings& s) { s.sound_volume = 0; });
  tray.choose("sound_muted");
  EXPECT_DOUBLE_EQ(file->current().sound_volume, 0.5);
  EXPECT_FALSE(file->current().sound_muted);
}

TEST_F(RunningTray, DeletedCatChoiceSelectsBlack) {
  tray.choose("breed_id:gone-meanwhile");
  EXPECT_EQ(file->current().cat_breed, "black");
}

// The tray's cat menu takes the one settings normaliser's tray road: the chosen "rarov" brings
// the render mode into 3D, except under the layered renderer (2D only), where it gives way to
// "black"; an id that names no cat is "black" too, and an id is slugged before it is looked up.
TEST_F(RunningTray, CatChoiceTakesTheTrayRoad) {
  struct Row {
    const char* name;
    bool layered;
    const char* mode_before;
    const char* item;
    const char* breed;
    const char* mode;
  } rows[] = {
      {"rarov_in_2d_brings_3d", false, "2d", "breed_id:rarov", "rarov", "3d"},
      {"rarov_in_3d_stays", false, "3d", "breed_id:rarov", "rarov", "3d"},
      {"rarov_layered_is_black", true, "2d", "breed_id:rarov", "black", "2d"},
      {"rarov_layered_3d_is_black", true, "3d", "breed_id:rarov", "black", "3d"},
      {"slugged_id", false, "2d", "breed_id: Calico ", "calico", "2d"},
      {"pelunar_keeps_2d", false, "2d", "breed_id:pelunar", "pelunar", "2d"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    change_settings([&](settings::AppSettings& s) { s.render_mode = r.mode_before, s.cat_breed = "black"; });
    pet::TrayController::Hooks hooks;
    hooks.run_background = [](std::function<void()> job) { job(); };
    hooks.wardrobe_follow = [this](const std::string& breed, const std::string& mode) -> std::optional<Json> {
      followed.push_back(breed + "/" + mode);
      return std::nullopt;
    };
    fake::Tray own;
    pet::TrayController c(*pet, *menus, *actions, &own, hooks, r.layered);
    ASSERT_TRUE(c.build());
    followed.clear();
    own.choose(r.item);
    EXPECT_EQ(file->current().cat_breed, r.breed);
    EXPECT_EQ(file->current().render_mode, r.mode);
    EXPECT_EQ(followed, (std::vector<std::string>{std::string(r.breed) + "/" + r.mode_before})) << "the wardrobe follows the cat that stays";
  }
}

// Regression: agents changing settings many times a second left one menu export (and one
// tooltip) per change waiting for the main thread, and a tray quit posted behind that backlog
// met the exit guard. However many changes come meanwhile, the main thread exports the newest
// menu once before it reaches what was posted after them.
TEST_F(RunningTray, AFloodOfChangesLeavesOneMenuExportAheadOfLaterWork) {
  desk.run_posted();
  const int menus_before = tray.menu_sets;
  const std::size_t tips_before = tray.tooltips.size();
  std::vector<std::jthread> agents;
  for (int k = 0; k < 8; ++k)
    agents.emplace_back([this, k] {
      settings::AppSettings s = file->current();
      for (int n = 0; n < 60; ++n) {
        s.show_key_bubbles = (n + k) % 2 == 0 || n == 59;
        controller->sync_tray_menu_checks(s);
        if (n % 3 == 0) controller->refresh_tray_menu();
        if (n % 5 == 0) controller->set_pause_item(false);
      }
    });
  agents.clear();
  settings::AppSettings last = file->current();
  last.show_key_bubbles = false;
  controller->sync_tray_menu_checks(last);

  int menus_when_later_work_ran = -1;
  desk.post([&] { menus_when_later_work_ran = tray.menu_sets; });
  desk.run_posted();
  EXPECT_EQ(menus_when_later_work_ran - menus_before, 1) << "menu exports ahead of work posted after the flood";
  EXPECT_EQ(tray.menu_sets - menus_before, 1);
  EXPECT_EQ(tray.tooltips.size() - tips_before, 1u);
  ASSERT_NE(tray.item("key_bubbles"), nullptr);
  EXPECT_FALSE(tray.item("key_bubbles")->checked) << "the host got the newest menu";

  // A change once the main thread has caught up is exported again.
  last.show_key_bubbles = true;
  controller->sync_tray_menu_checks(last);
  desk.run_posted();
  EXPECT_EQ(tray.menu_sets - menus_before, 2);
  EXPECT_TRUE(tray.item("key_bubbles")->checked);
}

TEST_F(RunningTray, FriendsCountRenamesTheItem) {
  controller->update_friends_tray_label(120);
  desk.run_posted();
  EXPECT_EQ(tray.item("open_friends")->text, "🐾 宠物好友 (99+)");
}

class TrayBuild : public pet_test::PetFixture {};
TEST_F(TrayBuild, RefusedIconIsReportedToTheCaller) {
  pet::Menus menus(*pet, {});
  pet::PetActions actions(*pet, menus, {});
  fake::Tray tray;
  tray.fail_create = true;
  pet::TrayController controller(*pet, menus, actions, &tray, {});
  EXPECT_FALSE(controller.build());
  pet::TrayController none(*pet, menus, actions, nullptr, {});
  EXPECT_FALSE(none.build());
}
}  // namespace

// The "选择显示器" submenu was always empty. It lists the pet window's displays in their order,
// numbered, a named one by its name first, and free placement last; the chosen one is ticked
// (an id that names no display ticks the first, where the placement puts the pet).
TEST(TrayMenuModel, TheDisplaySubmenuListsTheDisplaysAndTicksTheChosenOne) {
  std::vector<pet::DisplayInfo> displays = {{"HDMI-1@0,0 1920x1080", "Dell U2720Q", {0, 0, 1920, 1080}, 1.0, true},
                                            {"DP-2@1920,0 1280x1024", "", {1920, 0, 1280, 1024}, 1.0, false}};
  auto in = inputs_with_custom(0);
  in.settings.language = "zh-CN";
  in.displays = displays;
  auto menu = pet::build_tray_menu(in);
  const TrayMenuItem* sub = find(menu, "win_display_menu");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->text, "选择显示器");
  ASSERT_EQ(sub->items.size(), 3u);
  EXPECT_EQ(sub->items[0].id, "win_display:HDMI-1@0,0 1920x1080");
  EXPECT_EQ(sub->items[0].text, "Dell U2720Q（主显示器）");
  EXPECT_EQ(sub->items[1].id, "win_display:DP-2@1920,0 1280x1024");
  EXPECT_EQ(sub->items[1].text, "显示器 2");
  EXPECT_EQ(sub->items[2].id, "win_display_free");
  EXPECT_EQ(sub->items[2].text, "自由摆放");
  for (const auto& i : sub->items) EXPECT_EQ(i.kind, TrayMenuItem::Kind::check) << i.id;

  struct Row {
    const char* name;
    std::optional<std::string> chosen;
    int ticked;  // index of the one ticked item
  };
  const Row rows[] = {{"free placement", std::nullopt, 2},
                      {"the second display", "DP-2@1920,0 1280x1024", 1},
                      {"an id no display has ticks the first", "VGA-9@5000,0 800x600", 0}};
  for (const Row& r : rows) {
    // Built with the choice, and re-ticked in place when the settings change.
    in.settings.windows_display_id = r.chosen;
    auto built = pet::build_tray_menu(in);
    auto rechecked = menu;
    pet::apply_tray_checks(rechecked, in.settings, false);
    for (const auto* m : {&built, &rechecked}) {
      const auto& items = find(*m, "win_display_menu")->items;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(items[k].checked, k == r.ticked) << r.name << " item " << k;
    }
  }
  // Without the pet window the submenu is empty.
  in.displays.clear();
  EXPECT_TRUE(find(pet::build_tray_menu(in), "win_display_menu")->items.empty());
}
