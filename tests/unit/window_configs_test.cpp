// The table of window configurations: one row per label, every window gets the engine's
// arguments, and the layered compatibility mode makes exactly the blending pop-ups opaque.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "commands/capability.h"
#include "pet/window_configs.h"

using namespace pimbrel;

TEST(WindowConfigs, EveryRowHasItsOwnLabelAPageAndTheBrowserArguments) {
  std::set<std::string> labels;
  for (const auto& row : pet::window_table()) {
    EXPECT_TRUE(labels.insert(std::string(row.label)).second) << "a second row for " << row.label;
    EXPECT_FALSE(row.page.empty()) << row.label;
    // Every window the program opens may use the page interface's shell operations, but the
    // clipboard worker: it reaches only its own commands.
    EXPECT_EQ(capability::in_capability(row.label), row.label != "clipboard-worker") << row.label;
    auto c = pet::window_config(row.label);
    EXPECT_EQ(c.label, row.label);
    EXPECT_EQ(c.browser_args, pet::webview_browser_args) << row.label;
  }
  EXPECT_EQ(labels, (std::set<std::string>{"main", "menu", "cat-studio", "wardrobe", "live", "clipboard-worker"}));
}

struct BackdropCase {
  const char* label;
  bool transparent, transparent_layered;
};
const BackdropCase backdrop_cases[] = {
    {"main", true, true},  // the pet window itself is drawn by the layered renderer there
    {"menu", true, false},
    {"cat-studio", true, false},
    {"wardrobe", true, false},
    {"live", false, false},  // captured by streaming software: always opaque
    {"clipboard-worker", false, false},  // never shown
};
class WindowBackdrop : public testing::TestWithParam<BackdropCase> {};
TEST_P(WindowBackdrop, LayeredModeMakesOnlyThePopupsOpaque) {
  EXPECT_EQ(pet::window_config(GetParam().label, false).transparent, GetParam().transparent);
  EXPECT_EQ(pet::window_config(GetParam().label, true).transparent, GetParam().transparent_layered);
}
INSTANTIATE_TEST_SUITE_P(Rows, WindowBackdrop, testing::ValuesIn(backdrop_cases), [](const auto& row) {
  std::string name = row.param.label;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
});

TEST(WindowConfigs, TheMenuKeepsItsResizeBoundsAndTakesNoDropsOfItsOwn) {
  auto menu = pet::window_config("menu");
  EXPECT_EQ(menu.min_size_log, (platform::Size{320, 440}));
  EXPECT_EQ(menu.max_size_log, (platform::Size{960, 920}));
  EXPECT_TRUE(menu.resizable);
  EXPECT_FALSE(menu.visible);
  EXPECT_FALSE(menu.drag_drop);  // the page takes drag and drop as its own events
  auto studio = pet::window_config("cat-studio");
  EXPECT_EQ(studio.size_log, (platform::Size{780, 560}));
  EXPECT_TRUE(studio.shadow);
  EXPECT_FALSE(studio.skip_taskbar);
  auto worker = pet::window_config("clipboard-worker");
  EXPECT_FALSE(worker.visible);
  EXPECT_FALSE(worker.focused);
  EXPECT_TRUE(worker.skip_taskbar);
}

TEST(WindowConfigs, OnlyThePetWindowDrawsItsCanvasesWithoutTheGpu) {
  for (const auto& row : pet::window_table())
    EXPECT_EQ(pet::window_config(row.label).accelerated_canvas, row.label != "main") << row.label;
}

// The workshops' image and PDF runs slow down without the optimising tiers; the pet alone goes without.
TEST(WindowConfigs, OnlyThePetPageRunsWithoutTheOptimisingScriptTiers) {
  for (const auto& row : pet::window_table())
    for (bool layered : {false, true})
      EXPECT_EQ(pet::window_config(row.label, layered).optimising_jit, row.label != "main") << row.label;
}

// The pet and the cat studio open held and come into sight with their page's first frame, each
// with its own event; nothing else reveals a window.
TEST(WindowConfigs, HeldWindowsAreRevealedByTheirOwnFirstFrameEvent) {
  struct Case {
    const char* event;
    std::optional<std::string_view> label;
  } cases[] = {{"tovuna-pet-first-frame", "main"}, {"tovuna-studio-first-frame", "cat-studio"}, {"tovuna-menu-first-frame", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(pet::window_drawn_by(c.event), c.label) << c.event;
  for (std::string_view label : {"main", "cat-studio"}) {
    auto config = pet::window_config(label);
    EXPECT_TRUE(config.held_until_drawn && config.visible) << label << ": mapped at once, out of sight until drawn";
    EXPECT_FALSE(pet::window_config(label, true).held_until_drawn) << label << " in the layered mode";
  }
  EXPECT_FALSE(pet::window_config("menu").held_until_drawn);
}
