#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "i18n/i18n.h"
#include "app/messages.h"

using namespace pimbrel;

namespace {
profile::EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}
std::set<std::string> placeholders(const std::string& text) {
  std::set<std::string> out;
  static const std::regex brace(R"(\{(\w+)\})");
  for (std::sregex_iterator it(text.begin(), text.end(), brace), end; it != end; ++it) out.insert((*it)[1]);
  return out;
}
}  // namespace

TEST(Locale, TagTable) {
  struct Case {
    const char* in;
    const char* tag;
  };
  const Case cases[] = {
      {"zh-Hans-CN", "zh-CN"}, {"zh", "zh-CN"},         {"zh-SG", "zh-CN"},      {"zh_CN.GB2312", "zh-CN"},
      {"zh-Hant", "zh-TW"},    {"zh-Hant-HK", "zh-TW"}, {"zh_TW.UTF-8", "zh-TW"}, {"ZH-mo", "zh-TW"},
      {"ja", "ja-JP"},         {"ja_JP", "ja-JP"},      {"pt-PT", "pt-BR"},      {"pt_BR", "pt-BR"},
      {"es-419", "es-ES"},     {"es-MX", "es-ES"},      {"de_AT", "de-DE"},      {"de-CH", "de-DE"},
      {"ko_KR.UTF-8", "ko-KR"}, {"ru", "ru-RU"},        {"en-GB", "en-US"},      {"fr-FR", "en-US"},
      {"jp", "en-US"},         {"C", "en-US"},          {"", "en-US"},           {"sr_RS@latin", "en-US"},
      {"de_DE@euro", "de-DE"},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::normalize_locale_tag(c.in), c.tag) << c.in;
}

TEST(Locale, SystemLocaleFromTheEnvironment) {
  EXPECT_EQ(i18n::detect_system_locale(env_of({{"LC_MESSAGES", "C"}, {"LANG", "ko_KR.UTF-8"}})), "ko-KR");
  EXPECT_EQ(i18n::detect_system_locale(env_of({{"LC_ALL", " "}, {"LC_MESSAGES", "posix"}, {"LANG", "de_DE"}})), "de-DE");
  EXPECT_EQ(i18n::detect_system_locale(env_of({{"LC_ALL", "ja_JP"}, {"LANG", "de_DE"}})), "ja-JP");
  EXPECT_EQ(i18n::detect_system_locale(env_of({})), "en-US");
  auto german = env_of({{"LANG", "de_DE.UTF-8"}});
  EXPECT_EQ(i18n::resolve_ui_language("Auto", german), "de-DE");
  EXPECT_EQ(i18n::resolve_ui_language("   ", german), "de-DE");
  EXPECT_EQ(i18n::resolve_ui_language("pt", german), "pt-BR");
}

TEST(Locale, TranslateFallsBackToEnglishThenTheKey) {
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  EXPECT_EQ(i18n::translate("auto", "tray.quit"), "Pimbrel beenden");
  EXPECT_EQ(i18n::translate("fr", "tray.quit"), "Quit Pimbrel");
  EXPECT_EQ(i18n::translate(" ZH_tw ", "tray.quit"), "結束 Pimbrel");
  EXPECT_EQ(i18n::translate("ja-JP", "tray.quit"), "Pimbrel を終了");
  EXPECT_EQ(i18n::translate("en-US", "breeds.rarov"), "Rarov Frog");
  for (const char* not_a_key : {"no.such.key", "tray", "agent.status", "_version"})
    EXPECT_EQ(i18n::translate("zh-CN", not_a_key), not_a_key);
  EXPECT_EQ(i18n::translate_with_args("en-US", "tray.breed_page", {{"from", "11"}, {"to", "20"}}), "More Custom (11–20)");
  EXPECT_EQ(i18n::translate_with_args("en-US", "tray.breed_page", {}), "More Custom ({from}–{to})");
  EXPECT_EQ(i18n::translate_with_args("en-US", "tray.breed_page", {{"nope", "x"}}), "More Custom ({from}–{to})");
  // Each replacement works on the previous result.
  EXPECT_EQ(i18n::replace_placeholders("{a}-{b}", {{"a", "{b}"}, {"b", "2"}}), "2-2");
}

TEST(Locale, NineTablesWithTheSameKeysAndPlaceholders) {
  const auto& tables = i18n::locale_tables();
  ASSERT_EQ(tables.size(), 9u);
  const auto& english = tables.at("en-US");
  EXPECT_GE(english.size(), 557u);
  for (const char* native : {"meta.name", "tray.quit", "breeds.rarov", "breeds.naiwa", "agent.status.calling_tool",
                             "menu.skill_open_btn", "fishing.crown_keep_bag", "toast.btn_details_collapse"})
    EXPECT_TRUE(english.contains(native)) << native;
  for (const auto& [tag, table] : tables) {
    EXPECT_EQ(table.at("meta.code"), tag);
    ASSERT_EQ(table.size(), english.size()) << tag;
    for (const auto& [key, text] : table) {
      ASSERT_TRUE(english.contains(key)) << tag << " " << key;
      EXPECT_FALSE(text.empty()) << tag << " " << key;
      EXPECT_EQ(placeholders(text), placeholders(english.at(key))) << tag << " " << key;
      if (tag != "en-US" && key != "meta.code" && !key.starts_with("breeds.") && text == english.at(key) && text.size() > 12)
        ADD_FAILURE() << tag << " " << key << " is the English text";
    }
  }
  EXPECT_EQ(i18n::flatten_locale_json(R"({"_version":1,"a":{"_version":"x","b":"t","n":1,"l":["x"],"c":{"d":"u"}}})"),
            (i18n::Table{{"a.b", "t"}, {"a.c.d", "u"}}));
}

TEST(StartupMessages, LanguageCodeAndDetail) {
  using startup_messages::startup_message_text;
  EXPECT_EQ(startup_message_text("en-US", "startup_error").title, "Pimbrel Failed to Start");
  EXPECT_EQ(startup_message_text("ko-KR", "startup_error").title, "Pimbrel 시작 실패");
  for (const char* chinese : {"de-DE", "es-ES", "pt-BR", "ru-RU", "zh-CN", "en-us"})
    EXPECT_EQ(startup_message_text(chinese, "lock_busy").title, "Pimbrel 重启交接超时") << chinese;
  EXPECT_EQ(startup_message_text("en-US", "no_such_code").title, "Pimbrel 启动失败");
  auto en = startup_message_text("en-US", "handoff_timeout", "  exit 5  ");
  EXPECT_TRUE(en.text.ends_with("choose \"Run as administrator\".\n\n(exit 5)")) << en.text;
  EXPECT_EQ(std::count(en.text.begin(), en.text.end(), '\r'), 0);
  // The failure names what this program starts on: the display and the web engine.
  for (const char* tag : {"zh-CN", "zh-TW", "ja-JP", "ko-KR", "en-US"}) {
    auto text = startup_message_text(tag, "startup_error", "   ").text;
    EXPECT_NE(text.find("DISPLAY"), std::string::npos) << tag;
    EXPECT_NE(text.find("WebKitGTK"), std::string::npos) << tag;
    EXPECT_EQ(text.find("WebView2"), std::string::npos) << tag;
  }
  EXPECT_EQ(startup_message_text("en-US", "shown_running").text, "Pimbrel is already running: the running pet was shown.");
}
