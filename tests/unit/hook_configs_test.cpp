// The setup prompt for coding agents: whole documents against reviewed golden texts, the
// quoting of awkward executable paths, the language choice, each agent's time-out unit, and
// the fenced document read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "agent/hook_configs.h"
#include "commands/bodies_agent.h"
#include "core/json.h"
#include "settings/settings.h"
#include "test_support.h"

using namespace pimbrel;
namespace fs = std::filesystem;

namespace {
const fs::path profile = "/home/ann/.local/share/tovuna-pet";
const std::string exe = "/opt/pimbrel/bin/pimbrel";

std::string text_for(std::uint16_t port, std::string language, const std::string& executable = exe) {
  settings::AppSettings s = settings::default_settings();
  s.mcp_port = port;
  s.language = std::move(language);
  return commands::agent_hooks_text(s, profile, executable);
}

Json fenced_document(const std::string& text) {
  auto open = text.find("\n```json\n");
  EXPECT_NE(open, std::string::npos);
  EXPECT_TRUE(text.ends_with("\n```"));
  std::string body = text.substr(open + 9, text.size() - 4 - (open + 9));
  return Json::parse(body);
}

// Every handler object of a snippet (groups opened), for the time-out and command checks.
void handlers(const Json& v, std::vector<Json>& out) {
  if (v.is_object() && (v.contains("command") || v.contains("bash"))) out.push_back(v);
  if (v.is_structured())
    for (const auto& child : v) handlers(child, out);
}

struct Golden { const char* name; std::uint16_t port; const char* language; };
const Golden goldens[] = {{"en_us_27520", 27520, "en-US"}, {"zh_tw_port_0", 0, "zh-TW"}};

TEST(HookConfigs, WholeTextMatchesTheReviewedGolden) {
  for (const auto& g : goldens) {
    SCOPED_TRACE(g.name);
    std::string got = text_for(g.port, g.language);
    fs::path file = fs::path(PIMBREL_TESTS_DIR) / "unit" / "golden" / (std::string(g.name) + ".txt");
    if (std::getenv("PIMBREL_WRITE_GOLDEN")) {
      std::ofstream(file, std::ios::binary) << got;
    }
    EXPECT_EQ(got, test_support::read(file));
    // One port only, and the one the pet listens on.
    std::string port = std::to_string(settings::effective_mcp_port(g.port));
    for (auto at = got.find("127.0.0.1:"); at != std::string::npos; at = got.find("127.0.0.1:", at + 1))
      EXPECT_EQ(got.substr(at + 10, port.size()), port);
    // 17 lines of prompt, an empty line, then the document fenced, byte for byte its pretty text.
    std::string tail = "\n\n```json\n" + json::pretty(fenced_document(got)) + "\n```";
    ASSERT_TRUE(got.ends_with(tail));
    std::string head = got.substr(0, got.size() - tail.size());
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 16);
  }
}

TEST(HookConfigs, LanguagePicksTheTemplate) {
  const struct { const char* language; const char* lc_all; bool chinese; } rows[] = {
      {"zh-CN", nullptr, true}, {"zh-TW", nullptr, true}, {"ja-JP", nullptr, false},
      {"en-US", nullptr, false}, {"auto", "zh_TW.UTF-8", true}, {"auto", "de_DE.UTF-8", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.language) + " " + (r.lc_all ? r.lc_all : ""));
    if (r.lc_all) ::setenv("LC_ALL", r.lc_all, 1);
    std::string text = text_for(27520, r.language);
    ::unsetenv("LC_ALL");
    EXPECT_EQ(text.starts_with("请帮我把桌面宠物"), r.chinese);
    EXPECT_EQ(text.find(r.chinese ? "若当前客户端是 Cursor" : "For Cursor, Antigravity") != std::string::npos, true);
  }
}

TEST(HookConfigs, AwkwardExecutablePaths) {
  const struct { const char* name; std::string exe, posix, powershell; } rows[] = {
      {"plain", "/opt/pimbrel/bin/pimbrel", "\"/opt/pimbrel/bin/pimbrel\" --hook --source X",
       "& '/opt/pimbrel/bin/pimbrel' --hook --source X"},
      {"apostrophe", "/home/o'neil/pimbrel", "\"/home/o'neil/pimbrel\" --hook --source X",
       "& '/home/o''neil/pimbrel' --hook --source X"},
      {"dollar_and_space", "/home/a b/$HOME/pimbrel", "'/home/a b/$HOME/pimbrel' --hook --source X",
       "& '/home/a b/$HOME/pimbrel' --hook --source X"},
      {"dollar_and_apostrophe", "/srv/it's $x/p", "'/srv/it'\\''s $x/p' --hook --source X",
       "& '/srv/it''s $x/p' --hook --source X"},
      {"backquote_bang_quote", "/a`b!c\"d", "'/a`b!c\"d' --hook --source X", "& '/a`b!c\"d' --hook --source X"},
      {"curly_quote", "/home/\xE2\x80\x99x/p", "\"/home/\xE2\x80\x99x/p\" --hook --source X",
       "& '/home/\xE2\x80\x99\xE2\x80\x99x/p' --hook --source X"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(agent::hook_command(r.exe, "X"), r.posix);
    EXPECT_EQ(agent::powershell_hook_command(r.exe, "X"), r.powershell);
    // The document carries the path unchanged where it is data, escaped only as JSON escapes.
    Json doc = fenced_document(text_for(27520, "en-US", r.exe));
    EXPECT_EQ(doc["mcpServers"]["pimbrel"]["command"], r.exe);
    EXPECT_EQ(doc["codex_config_toml"].get<std::string>().substr(0, 11 + Json(r.exe).dump().size()),
              "notify = [" + Json(r.exe).dump() + ",");
    EXPECT_EQ(doc["claude_code_hooks"]["hooks"]["Stop"][0]["hooks"][0]["command"],
              agent::hook_command(r.exe, "Claude"));
    EXPECT_EQ(doc["cursor_hooks_json"]["hooks"]["stop"][0]["command"], agent::hook_command(r.exe, "Cursor"));
    EXPECT_EQ(doc["copilot_hooks_json"]["hooks"]["Stop"][0]["powershell"],
              agent::powershell_hook_command(r.exe, "Copilot"));
  }
}

TEST(HookConfigs, EachAgentGetsItsOwnTimeOutUnit) {
  Json doc = fenced_document(text_for(27520, "en-US"));
  const struct { const char* snippet; const char* key; int value; } rows[] = {
      {"claude_code_hooks", "timeout", 3},     {"workbuddy_hooks", "timeout", 3},
      {"codex_hooks_json", "timeout", 3},      {"deepseek_harness_hooks_claude_bridge", "timeout", 3},
      {"antigravity_hooks_json", "timeout", 3}, {"gemini_cli_hooks", "timeout", 3000},
      {"qwen_code_hooks", "timeout", 3000},    {"copilot_hooks_json", "timeoutSec", 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.snippet);
    std::vector<Json> found;
    handlers(doc[r.snippet]["hooks"], found);
    ASSERT_FALSE(found.empty());
    for (const auto& h : found) EXPECT_EQ(h[r.key], r.value);
  }
  for (const char* flat : {"cursor_hooks_json", "windsurf_hooks_json"}) {
    std::vector<Json> found;
    handlers(doc[flat]["hooks"], found);
    for (const auto& h : found) EXPECT_FALSE(h.contains("timeout")) << flat;
  }
  EXPECT_EQ(doc["gemini_cli_hooks"]["hooks"]["SessionEnd"][0]["matcher"], "*");
  EXPECT_EQ(doc["gemini_cli_hooks"]["hooks"]["BeforeTool"][0]["matcher"], ".*");
  EXPECT_FALSE(doc["codex_hooks_json"]["hooks"].contains("PostToolUseFailure"));
  for (const char* dropped : {"SessionEnd", "PostToolUseFailure"})
    EXPECT_FALSE(doc["deepseek_harness_hooks_claude_bridge"]["hooks"].contains(dropped)) << dropped;
}

TEST(HookConfigs, RepeatedCallsGiveTheSameText) {
  EXPECT_EQ(text_for(0, "zh-CN"), text_for(0, "zh-CN"));
  EXPECT_EQ(text_for(0, "zh-CN"), text_for(settings::fallback_mcp_port, "zh-CN"));
  EXPECT_NE(text_for(27600, "zh-CN"), text_for(27520, "zh-CN"));
}
}  // namespace
