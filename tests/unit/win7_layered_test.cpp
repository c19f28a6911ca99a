// The layered renderer: the frame checks and conversion, the window's alpha and shape, the
// overlay rectangles, the pointer gate, the one frame dump, and the renderer itself on the fake
// desktop (frames through its converter thread, the window's pointer input as page events).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "pet/visibility.h"
#include "pet/win7_layered.h"
#include "pet_test_support.h"
#include "platform/fake/fake_layered_window.h"
#include "platform/fake/fake_stacking.h"

namespace win7 = pimbrel::pet::win7;
using pimbrel::Json;
using pimbrel::platform::LayeredInput;
using pimbrel::platform::Rect;
using pimbrel::platform::Size;

namespace {
std::vector<std::uint8_t> bgra_of(std::vector<std::uint8_t> rgba) {
  std::vector<std::uint8_t> out;
  win7::to_premultiplied_bgra(rgba, out);
  return out;
}
}  // namespace

TEST(Win7Frame, HeadersGiveTheSizeOrRefuseIt) {
  struct Case { std::optional<std::string_view> w, h; std::optional<Size> size; };
  const Case cases[] = {
      {"420", "440", Size{420, 440}},
      {"1", "4096", Size{1, 4096}},
      {" 8 ", "8", Size{8, 8}},
      {"4097", "10", std::nullopt},
      {"10", std::nullopt, std::nullopt},
      {"0", "10", std::nullopt},
      {"-3", "10", std::nullopt},
      {"12px", "10", std::nullopt},
      {"", "10", std::nullopt},
      {"99999999999999999999", "10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(win7::frame_size(c.w, c.h), c.size) << (c.w ? *c.w : "(none)");
}

TEST(Win7Frame, PixelsArrivePremultipliedInBlueGreenRedAlphaOrder) {
  struct Case { std::vector<std::uint8_t> rgba, bgra; };
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{200, 100, 50, 0}, {0, 0, 0, 0}},          // clear keeps no colour
      {{255, 0, 0, 255}, {0, 0, 255, 255}},       // opaque red
      {{255, 255, 255, 128}, {128, 128, 128, 128}},
      {{10, 20, 30, 255}, {30, 20, 10, 255}},
      {{100, 1, 254, 1}, {1, 0, 0, 1}},           // rounding: (c * a + 127) / 255
  };
  for (const auto& c : cases) EXPECT_EQ(bgra_of(c.rgba), c.bgra);
}

TEST(Win7Alpha, OpacityGivesTheWindowsConstantAlpha) {
  struct Case { double opacity; int alpha; };
  const Case cases[] = {{0.1, 51}, {100, 255}, {50, 128}, {1, 255}, {0.5, 128},
                        {std::numeric_limits<double>::quiet_NaN(), 255}, {-3, 51}};
  for (const auto& c : cases) EXPECT_EQ(win7::constant_alpha(c.opacity), c.alpha) << c.opacity;
}

TEST(Win7Shape, AlphaAtHalfAndTheDitherDecideWhatShows) {
  // An 8 x 4 frame: the left half opaque, the right half at alpha 127 (never shown).
  Size size{8, 4};
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) rgba.insert(rgba.end(), {9, 9, 9, std::uint8_t(x < 4 ? 255 : 127)});
  auto bgra = bgra_of(rgba);
  struct Case { std::uint8_t alpha; int shown; };
  // Of the left half's sixteen pixels: all of them at full alpha, about as many as the alpha says below it.
  const Case cases[] = {{255, 16}, {128, 8}, {36, 2}, {51, 3}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> mask;
    win7::shape_mask(bgra, size, c.alpha, mask);
    ASSERT_EQ(mask.size(), 32u);
    int shown = 0, right = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) (x < 4 ? shown : right) += mask[std::size_t(y * 8 + x)];
    EXPECT_EQ(shown, c.shown) << int(c.alpha);
    EXPECT_EQ(right, 0) << int(c.alpha);
  }
}

TEST(Win7Overlay, RectanglesComeInFivesAndEmptyOnesAreDropped) {
  struct Case { Json flat; std::vector<pimbrel::platform::RoundRect> rects; };
  const Case cases[] = {
      {Json::array(), {}},
      {Json::array({10, 20, 110, 60, 12, 1, 2}), {{10, 20, 111, 61, 24}}},  // 7 numbers: one rectangle
      {Json::array({10, 20, 10, 60, 4}), {}},                                // right = left
      {Json::array({10, 20, 30, 20, 4}), {}},                                // bottom = top
      {Json::array({0, 0, 40, 10, 200}), {{0, 0, 41, 11, 10}}},              // the corner fits the box
      {Json::array({0, 0, 40, 10, -5}), {{0, 0, 41, 11, 0}}},
      {Json::array({0, "a", 40, 10, 2, 5, 5, 9, 9, 1}), {{5, 5, 10, 10, 2}}},
      {Json("rects"), {}},
  };
  for (const auto& c : cases) {
    auto got = win7::overlay_rects(c.flat);
    ASSERT_EQ(got.size(), c.rects.size()) << c.flat.dump();
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].left, c.rects[i].left);
      EXPECT_EQ(got[i].top, c.rects[i].top);
      EXPECT_EQ(got[i].right, c.rects[i].right);
      EXPECT_EQ(got[i].bottom, c.rects[i].bottom);
      EXPECT_EQ(got[i].diameter, c.rects[i].diameter) << c.flat.dump();
    }
  }
}

TEST(Win7Frame, OnlyAFrameWithoutAClearPixelCoversTheWindow) {
  EXPECT_TRUE(win7::covers_window(std::vector<std::uint8_t>{1, 2, 3, 2, 0, 0, 0, 255}));
  EXPECT_FALSE(win7::covers_window(std::vector<std::uint8_t>{1, 2, 3, 2, 9, 9, 9, 0}));
  EXPECT_FALSE(win7::covers_window(std::vector<std::uint8_t>{}));
}

TEST(Win7Gate, PressesAreHandledByTheRules) {
  struct Case { win7::GateFacts f; bool on; };
  const Case cases[] = {
      {{.started = true}, true},
      {{.started = true, .click_through_locked = true}, false},
      {{.started = true, .alt = true, .click_through_locked = true}, true},
      {{.started = true, .fishing = true, .click_through_locked = true}, true},
      {{.started = true, .treat = true, .hover_faded = true}, true},
      {{.started = true, .hover_faded = true}, false},
      {{.started = false, .click_through_locked = true}, true},  // not wired yet: only the fade counts
      {{.started = false, .alt = true, .hover_faded = true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(win7::pointer_enabled(c.f), c.on);
}

class Win7DumpTest : public test_support::TempDirTest {};

TEST_F(Win7DumpTest, WrittenOnceAsANewPrivateFileNeverOverAnotherOrThroughALink) {
  auto path = dir() / "frame.bin";
  std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(win7::write_frame_dump(path, Size{2, 1}, bytes));
  std::ifstream in(path, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, std::string("\x02\0\0\0\x01\0\0\0\x01\x02\x03\x04\x05\x06\x07\x08", 16));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(win7::write_frame_dump(path, Size{1, 1}, std::vector<std::uint8_t>{9, 9, 9, 9}));
  EXPECT_EQ(std::filesystem::file_size(path), 16u);
  std::filesystem::create_symlink(dir() / "elsewhere", dir() / "link");
  EXPECT_FALSE(win7::write_frame_dump(dir() / "link", Size{1, 1}, std::vector<std::uint8_t>{9, 9, 9, 9}));
  EXPECT_FALSE(std::filesystem::exists(dir() / "elsewhere"));
}

class Win7RendererTest : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    open_pet({100, 200, 40, 30}, 2.0);
    win7 = std::make_unique<pimbrel::pet::Win7Layered>(*pet, &window);
    converter = std::jthread([this](std::stop_token st) { win7->run(st); });
  }
  void TearDown() override {
    converter.request_stop();
    converter.join();
    win7.reset();
    PetFixture::TearDown();
  }
  // Runs the posted work until the window has had `count` paints (or two seconds went by).
  bool painted(int count) {
    for (int i = 0; i < 400; ++i) {
      desk.run_posted();
      if (window.paints >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void send_frame(int w, int h, std::uint8_t alpha = 255) {
    std::string body;
    for (int i = 0; i < w * h; ++i) body += std::string{char(255), char(0), char(0), char(alpha)};
    auto sw = std::to_string(w), sh = std::to_string(h);
    ASSERT_EQ(win7->frame_length(sw, sh), body.size());
    win7->take_frame(sw, sh, body);
  }
  // The menu and the wardrobe windows, open beside the pet's own.
  void open_popups() {
    for (const char* label : {"menu", "wardrobe"}) {
      pimbrel::platform::WindowConfig c;
      c.label = label;
      c.size_log = {100, 100};
      ASSERT_TRUE(desk.open_window(c));
    }
  }
  void press(int button, LayeredInput::Kind kind = LayeredInput::Kind::press, bool alt = false, std::uint32_t time = 1000) {
    LayeredInput in;
    in.kind = kind;
    in.button = button;
    in.at = {20, 10};
    in.root = {120, 210};
    in.alt = alt;
    in.time = time;
    window.input(in);
  }

  pimbrel::fake::LayeredWindow window;
  std::unique_ptr<pimbrel::pet::Win7Layered> win7;
  std::jthread converter;
};

TEST_F(Win7RendererTest, FramesAreTakenOnlyOnceTheWindowIsMadeAndShowAsTheyCame) {
  EXPECT_EQ(win7->frame_length("8", "8"), 0u);  // no window yet: no body is read
  ASSERT_TRUE(win7->start(1.0, true, false));
  EXPECT_EQ(window.followed, "main");
  EXPECT_EQ(window.at, (Rect{100, 200, 40, 30}));
  // "main" stays mapped but is shaped to nothing.
  EXPECT_EQ(window.shaped_label, "main");
  EXPECT_TRUE(window.host_shape.empty());
  EXPECT_EQ(win7->frame_length("8", "8"), 256u);
  EXPECT_EQ(win7->frame_length("4097", "8"), 0u);
  win7->take_frame("8", "8", std::string(255, 'x'));  // one byte short: dropped
  send_frame(8, 8);
  ASSERT_TRUE(painted(1));
  EXPECT_EQ(window.last_size, (Size{8, 8}));
  EXPECT_EQ((std::vector<std::uint8_t>(window.last_bgra.begin(), window.last_bgra.begin() + 4)),
            (std::vector<std::uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(std::count(window.last_mask.begin(), window.last_mask.end(), 1), 64);
  // A lower opacity dithers the shape; the hover fade takes it down to 36 whatever the setting.
  win7->set_opacity(0.5);
  ASSERT_TRUE(painted(2));
  EXPECT_EQ(std::count(window.last_mask.begin(), window.last_mask.end(), 1), 32);
  win7->set_hover_fade(true);
  ASSERT_TRUE(painted(3));
  EXPECT_EQ(std::count(window.last_mask.begin(), window.last_mask.end(), 1), 8);
}

TEST_F(Win7RendererTest, AnOpacityPreviewShowsUntilTheSettingOrItsEnd) {
  ASSERT_TRUE(win7->start(1.0, true, false));
  send_frame(8, 8);
  ASSERT_TRUE(painted(1));
  auto shown = [this] { return std::count(window.last_mask.begin(), window.last_mask.end(), 1); };
  win7->preview_opacity(0.5);
  ASSERT_TRUE(painted(2));
  EXPECT_EQ(shown(), 32);
  // No preview after it: the setting's full alpha comes back.
  ASSERT_TRUE(painted(3));
  EXPECT_EQ(shown(), 64);
  // A preview the slider's release settles: the new setting stays.
  win7->preview_opacity(0.5);
  ASSERT_TRUE(painted(4));
  win7->set_opacity(0.5);
  ASSERT_TRUE(painted(5));
  std::this_thread::sleep_for(pimbrel::pet::Win7Layered::preview_hold * 2);
  desk.run_posted();
  EXPECT_EQ(shown(), 32);
  EXPECT_EQ(window.paints, 5);
}

TEST_F(Win7RendererTest, FramesArrivingMeanwhileLeaveOnePaintAndItDrawsTheNewest) {
  ASSERT_TRUE(win7->start(1.0, true, false));
  send_frame(8, 8);
  for (int i = 0; i < 50 && !desk.run_posted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int before = window.paints;
  for (int n = 9; n <= 14; ++n) send_frame(n, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(painted(before + 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  desk.run_posted();
  EXPECT_LE(window.paints, before + 2);
  EXPECT_EQ(window.last_size, (Size{14, 8}));
}

TEST_F(Win7RendererTest, OverlayRectanglesShapeMainAndTheMenuTakesTheKeyboard) {
  ASSERT_TRUE(win7->start(1.0, true, false));
  win7->sync_overlay(Json::array({4, 4, 60, 80, 12}), true);
  EXPECT_TRUE(win7->overlay_active());
  ASSERT_EQ(window.host_shape.size(), 1u);
  EXPECT_EQ(window.host_shape[0].right, 61);
  EXPECT_TRUE(window.activated);
  win7->sync_overlay(Json::array(), true);
  EXPECT_FALSE(win7->overlay_active());
  EXPECT_TRUE(window.host_shape.empty());
  EXPECT_FALSE(window.activated);
}

// Window "main" rises with the page's controls; an open menu or wardrobe window that shows is put
// back above it, without being activated. The menu taking the keyboard, parking "main", a closed
// or hidden popup: nothing is restacked.
TEST_F(Win7RendererTest, OpenPopupsStayAboveThePagesControls) {
  pimbrel::fake::Stacking stacking;
  pet->stacking = &stacking;
  ASSERT_NO_FATAL_FAILURE(open_popups());
  ASSERT_TRUE(win7->start(1.0, true, false));
  const Json controls = Json::array({4, 4, 60, 80, 12});
  struct Case {
    const char* name;
    bool menu_open, wardrobe_open, wardrobe_shown, focus_menu, parked;
    std::vector<std::string> raised;
  };
  const Case cases[] = {
      {"both open", true, true, true, false, false, {"menu", "wardrobe"}},
      {"menu closed", false, true, true, false, false, {"wardrobe"}},
      {"wardrobe hidden", true, true, false, false, false, {"menu"}},
      {"menu takes the keyboard", true, true, true, true, false, {}},
      {"main parked", true, true, true, false, true, {}},
      {"none open", false, false, true, false, false, {}},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.menu.open = c.menu_open;
    state.wardrobe.open = c.wardrobe_open;
    ASSERT_TRUE(desk.set_visible("wardrobe", c.wardrobe_shown));
    win7->sync_overlay(c.parked ? Json::array() : controls, c.focus_menu);
    auto all = stacking.topmost();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), c.raised);
    seen = all.size();
  }
  EXPECT_TRUE(stacking.forced().empty());
  pet->stacking = nullptr;
}

// The pet's windows put back in their order when the layered window's keep-above changes, when
// its top place is claimed again and when it comes back into sight with "main" (mapped anew, it
// lies over everything of its band): "main" over it while the page's controls show, the open
// popups over both whenever it is kept above.
TEST_F(Win7RendererTest, TheWindowsKeepTheirOrderWhenTheLayeredWindowRises) {
  pimbrel::fake::Stacking stacking;
  pet->stacking = &stacking;
  ASSERT_NO_FATAL_FAILURE(open_popups());
  state.menu.open = true;
  state.wardrobe.open = true;
  enum class Step { on_top, not_on_top, claim, shown };
  struct Case {
    const char* name;
    bool kept_above, controls, pet_shown;
    Step step;
    std::vector<std::string> layered, topmost;
  };
  const Case cases[] = {
      {"always on top with controls", false, true, true, Step::on_top, {"layered above"}, {"main", "menu", "wardrobe"}},
      {"always on top without controls", false, false, true, Step::on_top, {"layered above"}, {"menu", "wardrobe"}},
      {"not on top with controls", true, true, true, Step::not_on_top, {"layered not above", "raise main"}, {}},
      {"not on top without controls", true, false, true, Step::not_on_top, {"layered not above"}, {}},
      {"claim with controls", true, true, true, Step::claim, {"layered topmost"}, {"main", "menu", "wardrobe"}},
      {"claim without controls", true, false, true, Step::claim, {"layered topmost"}, {"menu", "wardrobe"}},
      {"claim while not kept above", false, true, true, Step::claim, {}, {}},
      {"claim while the pet is hidden", true, true, false, Step::claim, {}, {}},
      {"shown kept above", true, true, true, Step::shown, {"layered topmost"}, {"main", "menu", "wardrobe"}},
      {"shown not kept above", false, true, true, Step::shown, {"raise main"}, {}},
  };
  const Json controls = Json::array({4, 4, 60, 80, 12});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(win7->start(1.0, c.kept_above, false));
    win7->sync_overlay(c.controls ? controls : Json::array(), false);
    ASSERT_TRUE(desk.set_visible(pimbrel::pet::pet_label, c.pet_shown));
    desk.run_posted();
    window.stacked.clear();
    auto before = stacking.topmost().size();
    switch (c.step) {
      case Step::on_top: win7->set_always_on_top(true); break;
      case Step::not_on_top: win7->set_always_on_top(false); break;
      case Step::claim: win7->reassert_topmost(); break;
      case Step::shown: press(0, LayeredInput::Kind::shown); break;
    }
    desk.run_posted();
    EXPECT_EQ(window.stacked, c.layered);
    auto all = stacking.topmost();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.topmost);
  }
  EXPECT_TRUE(stacking.forced().empty());
  pet->stacking = nullptr;
}

TEST_F(Win7RendererTest, PointerInputBecomesThePagesEvents) {
  ASSERT_TRUE(win7->start(1.0, true, false));
  // A right click opens the menu at the point, in the page's logical pixels (scale 2).
  press(3, LayeredInput::Kind::release);
  auto menus = named("zuno-win7-contextmenu");
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].payload, (Json{{"x", 10.0}, {"y", 5.0}}));
  // A quick click in place is a tap; the press also closes an in-page menu.
  press(1);
  press(1, LayeredInput::Kind::release, false, 1100);
  EXPECT_EQ(named("zuno-win7-close-menu").size(), 1u);
  auto taps = named("zuno-native-tap");
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_EQ(taps[0].payload, (Json{{"clientX", 10.0}, {"clientY", 5.0}}));
  press(1);
  press(1, LayeredInput::Kind::release, false, 1600);  // held too long: no tap
  EXPECT_EQ(named("zuno-native-tap").size(), 1u);

  // Fishing: a press holds the pointer and goes to the game; losing the hold cancels it once.
  state.activities.fishing_active = true;
  press(1);
  EXPECT_TRUE(window.grabbed);
  press(1, LayeredInput::Kind::grab_lost);
  press(1, LayeredInput::Kind::grab_lost);
  press(1, LayeredInput::Kind::release);
  std::vector<std::string> kinds;
  for (const auto& e : named("zuno-win7-fishing-pointer")) kinds.push_back(e.payload["kind"].get<std::string>());
  EXPECT_EQ(kinds, (std::vector<std::string>{"down", "cancel"}));
  // With Alt held the press is no game's.
  press(1, LayeredInput::Kind::press, true);
  EXPECT_EQ(named("zuno-win7-fishing-pointer").size(), 2u);
  press(1, LayeredInput::Kind::release, true);
  // The wheel turns the reel, 120 a notch.
  LayeredInput wheel;
  wheel.kind = LayeredInput::Kind::wheel;
  wheel.wheel_steps = -1;
  window.input(wheel);
  EXPECT_EQ(named("zuno-win7-fishing-pointer").back().payload["delta"], -120);
  state.activities.fishing_active = false;

  // Treat feeding: the same hold, told as the pouch's pointer.
  state.activities.treat_active = true;
  press(1);
  press(1, LayeredInput::Kind::release);
  std::vector<std::string> treat;
  for (const auto& e : named("zuno-win7-treat-pointer")) treat.push_back(e.payload["kind"].get<std::string>());
  EXPECT_EQ(treat, (std::vector<std::string>{"down", "up"}));
  EXPECT_FALSE(window.grabbed);
  state.activities.treat_active = false;

  // Locked click-through and no game: presses do nothing unless Alt is held.
  change_settings([](pimbrel::settings::AppSettings& s) { s.click_through_locked = true; });
  std::size_t closes = named("zuno-win7-close-menu").size();
  press(3, LayeredInput::Kind::release);
  press(1);
  EXPECT_EQ(named("zuno-win7-contextmenu").size(), 1u);
  EXPECT_EQ(named("zuno-win7-close-menu").size(), closes);
  press(3, LayeredInput::Kind::release, true);
  EXPECT_EQ(named("zuno-win7-contextmenu").size(), 2u);
}

// While a game holds the left button the middle one moves the pet: the game lets go of the
// pointer without a cancel, the pet follows the pointer until the middle button comes up, and the
// new place is saved. Without a game the middle button moves nothing.
TEST_F(Win7RendererTest, TheMiddleButtonMovesThePetWhileAGameHoldsTheLeftOne) {
  monitors.set_list({pimbrel::fake::monitor("A", {0, 0, 1920, 1080}, 1.0, true)});
  ASSERT_TRUE(win7->start(1.0, true, false));
  auto hold_middle = [this](pimbrel::platform::Point at, bool down) {
    pimbrel::platform::PointerState p;
    p.position = at;
    p.middle_down = down;
    monitors.set_pointer(p);
  };
  auto pump_until = [this](const std::function<bool()>& cond) {
    return test_support::run_until([&] {
      desk.run_posted();
      return cond();
    });
  };
  struct Game {
    const char* name;
    std::atomic<bool>& active;
    const char* event;
  };
  const Game games[] = {{"fishing", state.activities.fishing_active, "zuno-win7-fishing-pointer"},
                        {"treats", state.activities.treat_active, "zuno-win7-treat-pointer"}};
  for (const Game& g : games) {
    SCOPED_TRACE(g.name);
    Rect before = rect();
    hold_middle({120, 210}, true);
    press(2);  // no game: nothing moves
    hold_middle({150, 240}, true);
    for (int i = 0; i < 20; ++i) {
      desk.run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rect().x, before.x);
    EXPECT_FALSE(state.pet.dragging.load());

    g.active = true;
    press(1);
    ASSERT_TRUE(window.grabbed);
    hold_middle({120, 210}, true);
    std::size_t closes = named("zuno-win7-close-menu").size();
    press(2);
    EXPECT_FALSE(window.grabbed);
    EXPECT_EQ(named("zuno-win7-close-menu").size(), closes + 1);
    ASSERT_TRUE(pump_until([this] { return state.pet.dragging.load(); }));
    hold_middle({150, 240}, true);
    EXPECT_TRUE(pump_until([&] { return rect().x == before.x + 30 && rect().y == before.y + 30; }));
    hold_middle({150, 240}, false);
    EXPECT_TRUE(pump_until([&] { return !pet->native_drag_running.load() && file->current().x == before.x + 30; }));
    EXPECT_EQ(file->current().y, before.y + 30);
    // The game saw its press and nothing after: no cancel, and the pet moved no game piece.
    std::vector<std::string> kinds;
    for (const auto& e : named(g.event)) kinds.push_back(e.payload["kind"].get<std::string>());
    EXPECT_EQ(kinds, (std::vector<std::string>{"down"}));
    press(1, LayeredInput::Kind::grab_lost);
    EXPECT_EQ(named(g.event).size(), 1u);
    EXPECT_TRUE(named("zuno-native-drag").empty());
    g.active = false;
  }
}

TEST_F(Win7RendererTest, AFrameWithNoClearPixelCoversTheWholeWindow) {
  ASSERT_TRUE(win7->start(1.0, true, false));
  // The treat feeding's frame: a faint fill under the cat, so no pixel is fully clear.
  send_frame(8, 8, 2);
  ASSERT_TRUE(painted(1));
  desk.run_posted();
  EXPECT_TRUE(window.catch_all);
  EXPECT_EQ(std::count(window.last_mask.begin(), window.last_mask.end(), 1), 0);  // the fill shows nothing
  send_frame(8, 8, 0);
  ASSERT_TRUE(painted(2));
  desk.run_posted();
  EXPECT_FALSE(window.catch_all);
}

TEST_F(Win7RendererTest, TheFrameDumpIsWrittenOnceAfterTheSixthPresent) {
  auto path = dir() / "dump.bin";
  ::setenv("PIMBREL_WIN7_ULW_DUMP", (" " + path.string() + " ").c_str(), 1);
  ASSERT_TRUE(win7->start(1.0, true, false));
  for (int n = 1; n <= 7; ++n) {
    send_frame(8, 8 + n);
    ASSERT_TRUE(painted(n));
    EXPECT_EQ(std::filesystem::exists(path), n >= 6) << n;
    if (n == 6) EXPECT_EQ(std::filesystem::file_size(path), 8u + 8 * 14 * 4);
  }
  EXPECT_EQ(std::filesystem::file_size(path), 8u + 8 * 14 * 4);  // the seventh frame wrote nothing
  ::unsetenv("PIMBREL_WIN7_ULW_DUMP");
}

TEST_F(Win7RendererTest, HidingThePetTellsItsPageToStopSendingFrames) {
  pimbrel::pet::set_pet_visible(*pet, false);
  EXPECT_TRUE(named("zuno-win7-visibility").empty());  // not in the layered mode
  pet->layered = win7.get();
  pimbrel::pet::set_pet_visible(*pet, false);
  pimbrel::pet::set_pet_visible(*pet, true);
  auto told = named("zuno-win7-visibility");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].label, "main");
  EXPECT_EQ(told[0].payload, false);
  EXPECT_EQ(told[1].payload, true);
  pet->layered = nullptr;
}

TEST_F(Win7RendererTest, AWindowThatCannotBeMadeLeavesTheOrdinaryOne) {
  window.refuse_create = true;
  EXPECT_FALSE(win7->start(1.0, true, false));
  EXPECT_EQ(win7->frame_length("8", "8"), 0u);
  press(3, LayeredInput::Kind::release);
  EXPECT_TRUE(named("zuno-win7-contextmenu").empty());
}
