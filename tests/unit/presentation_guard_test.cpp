// The presentation guard: which window in front hides the pet and why, and the hide and the
// return over ticks (two clean looks, streaming and pause, the setting turned off).
#include <gtest/gtest.h>

#include "input/presentation_guard.h"
#include "platform/fake/fake_guards.h"

namespace {
using namespace pimbrel;
using platform::Rect;

constexpr std::uint32_t own_pid = 77;
const Rect monitor{0, 0, 1920, 1080};
const Rect editing{100, 80, 1200, 800};

platform::ForegroundSnapshot front(std::string exe, std::string title, Rect frame, std::string cls = "",
                                   std::string cmdline = "") {
  platform::ForegroundSnapshot s;
  s.own_pid = own_pid;
  s.monitors = {monitor, {1920, 0, 1280, 1024}};
  platform::ForegroundWindow w;
  w.id = 0x500;
  w.pid = 4000;
  w.exe = std::move(exe);
  w.title = std::move(title);
  w.class_name = std::move(cls);
  w.cmdline = std::move(cmdline);
  w.frame = frame;
  s.active = w;
  return s;
}

struct CheckCase {
  const char* name;
  platform::ForegroundSnapshot snap;
  const char* reason;  // nullptr: no hit
};
platform::ForegroundSnapshot changed(platform::ForegroundSnapshot s, auto f) {
  f(*s.active);
  return s;
}
const CheckCase check_cases[] = {
    // Slide shows: the editing window never hides the pet, its slide show does.
    {"impress_editing", front("soffice.bin", "talk.odp - LibreOffice Impress", editing), nullptr},
    {"impress_slide_show_full_screen", front("soffice.bin", "talk.odp - LibreOffice Impress", monitor), "presentation"},
    {"powerpoint_editing_under_wine", front("wine64-preloader", "talk.pptx - PowerPoint", editing, "",
                                            "C:\\Program Files\\Microsoft Office\\POWERPNT.EXE talk.pptx"), nullptr},
    {"powerpoint_slide_show_title", front("wine64-preloader", "PowerPoint Slide Show - talk.pptx", editing, "",
                                          "C:\\Office\\POWERPNT.EXE"), "presentation"},
    {"screen_class_window", front("wpp", "talk", editing, "screenClass"), "presentation"},
    {"pdfpc_full_screen", front("pdfpc", "pdfpc - presentation", monitor), "presentation"},
    {"okular_reading", front("okular", "paper.pdf - Okular", editing), nullptr},
    // Meetings.
    {"zoom_host_without_sharing_title", front("wine", "", editing, "", "C:\\Zoom\\bin\\CptHost.exe"), "meeting_share"},
    {"zoom_sharing_toolbar", front("zoom", "as_toolbar", {700, 0, 500, 60}), "meeting_share"},
    {"zoom_meeting_window", front("zoom", "Zoom Meeting", editing), nullptr},
    {"teams_sharing_title", front("teams-for-linux", "You are screen sharing", editing), "meeting_share"},
    {"slack_huddle_full_screen", front("slack", "Huddle", monitor), "meeting_share"},
    {"browser_tab_sharing_your_screen", front("chromium", "meet.example.org is sharing your screen.", {600, 1000, 700, 50}), "meeting_share"},
    {"browser_sharing_text_in_chinese", front("firefox", "正在共享屏幕", {600, 1000, 700, 50}), "meeting_share"},
    {"browser_reading", front("firefox", "News - Mozilla Firefox", editing), nullptr},
    // Anything else full screen: the monitor, not the work area, must be covered.
    {"full_screen_browser_video", front("firefox", "Film - Mozilla Firefox", monitor), "fullscreen"},
    {"maximised_beside_a_panel", front("xed", "notes.txt", {0, 32, 1920, 1048}), nullptr},
    {"full_screen_on_the_second_monitor", front("mpv", "film.mkv", {1920, 0, 1280, 1024}), "fullscreen"},
    {"no_file_name", front("", "film", monitor), nullptr},
    {"minimised", changed(front("mpv", "film.mkv", monitor), [](auto& w) { w.hidden = true; }), nullptr},
    {"own_window", changed(front("pimbrel", "Tovuna", monitor), [](auto& w) { w.pid = own_pid; }), nullptr},
    {"our_program_by_name", front("tovuna-helper", "x", monitor), nullptr},
    {"desktop_shell", changed(front("nautilus", "Desktop", monitor), [](auto& w) { w.kind = platform::WindowKind::desktop; }), nullptr},
    {"windows_shell_under_wine", front("wine", "", monitor, "", "C:\\windows\\explorer.exe /desktop"), nullptr},
};
class PresentationCheck : public testing::TestWithParam<CheckCase> {};
TEST_P(PresentationCheck, Reasons) {
  auto got = presentation_guard::check(GetParam().snap);
  if (GetParam().reason) EXPECT_EQ(got, std::optional<std::string>(GetParam().reason));
  else EXPECT_EQ(got, std::nullopt);
}
INSTANTIATE_TEST_SUITE_P(Cases, PresentationCheck, testing::ValuesIn(check_cases),
                         [](const auto& p) { return std::string(p.param.name); });

class PresentationTick : public testing::Test {
protected:
  void SetUp() override {
    guard = std::make_unique<presentation_guard::Guard>(presentation_guard::Env{
        .foreground = &fg,
        .state = &state,
        .paused = [this] { return paused; },
        .enabled = [this] { return enabled; },
        .streaming_hidden = [this] { return streaming; },
        .set_pet_visible = [this](bool v) { shown.push_back(v); },
        .emit = [this](std::string_view e, const Json& p) { events.emplace_back(std::string(e), p); }});
    clean();
  }
  void slide_show() { fg.next = front("soffice.bin", "talk.odp", monitor); }
  void clean() { fg.next = front("xed", "notes.txt", editing); }

  bool paused = false, enabled = true, streaming = false;
  input::SharedState state;
  fake::Foreground fg;
  std::vector<bool> shown;
  std::vector<std::pair<std::string, Json>> events;
  std::unique_ptr<presentation_guard::Guard> guard;
};

TEST_F(PresentationTick, HidesOnTheFirstHitAndReturnsOnTheSecondCleanTick) {
  slide_show();
  guard->tick();
  EXPECT_TRUE(state.presentation_hidden.load());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "tovuna-presentation-guard");
  EXPECT_EQ(events[0].second, (Json{{"hidden", true}, {"reason", "presentation"}}));
  guard->tick();  // still a hit: nothing new
  EXPECT_EQ(events.size(), 1u);
  clean();
  guard->tick();
  EXPECT_TRUE(state.presentation_hidden.load()) << "one clean tick only marks the return";
  slide_show();
  guard->tick();  // a hit again clears the pending return
  clean();
  guard->tick();
  EXPECT_TRUE(state.presentation_hidden.load());
  guard->tick();
  EXPECT_FALSE(state.presentation_hidden.load());
  EXPECT_EQ(shown, (std::vector<bool>{false, true}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "tovuna-presentation-returned");
  EXPECT_EQ(events[1].second, (Json{{"reason", "presentation"}}));
}

TEST_F(PresentationTick, WhileStreamingHidesThePetItOnlyClearsItsFlag) {
  streaming = true;
  slide_show();
  guard->tick();
  clean();
  guard->tick(), guard->tick();
  EXPECT_FALSE(state.presentation_hidden.load());
  EXPECT_EQ(shown, (std::vector<bool>{false}));
  EXPECT_EQ(events.size(), 1u) << "no return event";
}

TEST_F(PresentationTick, SettingOffShowsThePetUnlessPausedOrStreaming) {
  struct Row { bool paused, streaming, shows; };
  for (Row r : {Row{false, false, true}, Row{true, false, false}, Row{false, true, false}}) {
    SetUp();
    shown.clear();
    events.clear();
    slide_show();
    guard->tick();
    enabled = false;
    paused = r.paused;
    streaming = r.streaming;
    guard->tick();
    EXPECT_FALSE(state.presentation_hidden.load());
    EXPECT_EQ(shown, r.shows ? (std::vector<bool>{false, true}) : (std::vector<bool>{false}));
    EXPECT_EQ(events.size(), 1u) << "turning the setting off sends no return event";
    enabled = true, paused = false, streaming = false;
  }
}

TEST_F(PresentationTick, TheSettingsStepTakingTheFlagFirstIsNotShownTwice) {
  slide_show();
  guard->tick();
  EXPECT_TRUE(state.presentation_hidden.exchange(false));  // what the settings step does
  enabled = false;
  guard->tick();
  EXPECT_EQ(shown, (std::vector<bool>{false}));
}

TEST_F(PresentationTick, PauseClearsTheFlagWithoutShowing) {
  slide_show();
  guard->tick();
  paused = true;
  guard->tick();
  EXPECT_FALSE(state.presentation_hidden.load());
  EXPECT_EQ(shown, (std::vector<bool>{false}));
  EXPECT_EQ(events.size(), 1u);
}
}  // namespace
