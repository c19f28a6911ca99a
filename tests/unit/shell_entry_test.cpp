#include <gtest/gtest.h>

#include <map>

#include "app/entry.h"
#include "process/profile.h"

using namespace pimbrel;

namespace {
profile::EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

TEST(ProfileDir, Table) {
  struct Case { const char* name; std::map<std::string, std::string> env; const char* expected; };
  const Case cases[] = {
      {"override_trimmed", {{"TOVUNA_PROFILE_DIR", "  /data/pets  "}, {"HOME", "/home/u"}}, "/data/pets"},
      {"override_relative", {{"TOVUNA_PROFILE_DIR", "pets"}}, "pets"},
      {"blank_override_uses_xdg", {{"TOVUNA_PROFILE_DIR", "   "}, {"XDG_DATA_HOME", "/x"}}, "/x/tovuna-pet"},
      {"home_default", {{"HOME", "/home/u"}}, "/home/u/.local/share/tovuna-pet"},
      {"empty_xdg_means_home", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/tovuna-pet"},
      {"nothing_set", {}, "./tovuna-pet"},
  };
  for (const auto& c : cases) EXPECT_EQ(profile::profile_dir(env_of(c.env)).string(), c.expected) << c.name;
}

TEST(LayeredMode, FirstRecognisedVariableWins) {
  struct Case { std::map<std::string, std::string> env; bool on; };
  const Case cases[] = {
      {{{"PIMBREL_WIN7_ULW", " TRUE "}}, true},
      {{{"PIMBREL_WIN7_ULW", "0"}, {"PIMBREL_WIN7_MASK", "1"}}, false},
      {{{"PIMBREL_WIN7_ULW", "yes"}, {"PIMBREL_WIN7_MASK", "false"}}, false},
      {{{"PIMBREL_WIN7_ULW", "yes"}, {"PIMBREL_WIN7_MASK", "1"}}, true},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(profile::detect_win7_layered_mode(env_of(c.env)), c.on);
}

// The display is asked only when neither variable decides: a variable forces the mode under a
// compositing manager (as the tests do) or keeps the plain window without one.
TEST(LayeredMode, TheDisplayDecidesWhenTheVariablesDoNot) {
  struct Case { std::map<std::string, std::string> env; bool uncomposited; bool on; bool asked; };
  const Case cases[] = {
      {{}, true, true, true},
      {{}, false, false, true},
      {{{"PIMBREL_WIN7_ULW", "0"}}, true, false, false},
      {{{"PIMBREL_WIN7_MASK", "false"}}, true, false, false},
      {{{"PIMBREL_WIN7_ULW", "1"}}, false, true, false},
      {{{"PIMBREL_WIN7_ULW", "maybe"}}, true, true, true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    bool on = profile::detect_win7_layered_mode(env_of(c.env), [&] { asked = true; return c.uncomposited; });
    EXPECT_EQ(on, c.on);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(ModeChoice, Table) {
  using entry::ModeKind;
  struct Case { std::vector<std::string> args; ModeKind kind; bool enable; std::optional<std::string> sid; };
  const Case cases[] = {
      {{"pimbrel"}, ModeKind::windowed, false, std::nullopt},
      {{"pimbrel", "--hook", "--mcp"}, ModeKind::mcp, false, std::nullopt},
      {{"pimbrel", "x", "--hook"}, ModeKind::hook, false, std::nullopt},
      {{"--mcp"}, ModeKind::windowed, false, std::nullopt},  // the executable's path never matches
      {{"pimbrel", "--admin-autostart"}, ModeKind::windowed, false, std::nullopt},
      {{"pimbrel", "--admin-autostart", "maybe"}, ModeKind::windowed, false, std::nullopt},
      {{"pimbrel", "--admin-autostart", " ENABLE ", "--user-sid", "bogus"}, ModeKind::admin_autostart, true, std::nullopt},
      {{"pimbrel", "--admin-autostart", "enable", "--user-sid", " S-1-5-21-1-2-3-1001 "}, ModeKind::admin_autostart, true,
       "S-1-5-21-1-2-3-1001"},
      {{"pimbrel", "--admin-autostart", "disable"}, ModeKind::admin_autostart, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto mode = entry::choose_mode(c.args);
    EXPECT_EQ(mode.kind, c.kind);
    if (c.kind == ModeKind::admin_autostart) {
      EXPECT_EQ(mode.admin.enable, c.enable);
      EXPECT_EQ(mode.admin.user_sid, c.sid);
    }
  }
}
