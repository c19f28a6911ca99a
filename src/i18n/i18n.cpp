#include "i18n/i18n.h"

#include "core/text.h"

namespace pimbrel::i18n {

std::string_view normalize_locale_tag(std::string_view input) {
  std::string_view t = text::trim(input);
  if (t.empty()) return "en-US";
  t = t.substr(0, t.find('.'));
  t = t.substr(0, t.find('@'));
  std::string s = text::ascii_lower(t);
  for (char& c : s)
    if (c == '_') c = '-';
  std::string_view primary = std::string_view(s).substr(0, s.find('-'));
  if (primary == "zh") {
    std::string_view rest = s;
    while (!rest.empty()) {
      std::size_t dash = rest.find('-');
      std::string_view part = rest.substr(0, dash);
      if (part == "hant" || part == "tw" || part == "hk" || part == "mo") return "zh-TW";
      if (dash == std::string_view::npos) break;
      rest.remove_prefix(dash + 1);
    }
    return "zh-CN";
  }
  if (primary == "ja") return "ja-JP";
  if (primary == "ko") return "ko-KR";
  if (primary == "es") return "es-ES";
  if (primary == "pt") return "pt-BR";
  if (primary == "ru") return "ru-RU";
  if (primary == "de") return "de-DE";
  return "en-US";
}

std::string_view detect_system_locale(const profile::EnvReader& env) {
  // NOTE: this system has no per-user locale name apart from the environment.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (!value) continue;
    std::string_view t = text::trim(*value);
    if (t.empty() || text::equals_ignore_ascii_case(*value, "C") || text::equals_ignore_ascii_case(*value, "POSIX")) continue;
    return normalize_locale_tag(*value);
  }
  return "en-US";
}

std::string_view resolve_ui_language(std::string_view setting, const profile::EnvReader& env) {
  std::string_view t = text::trim(setting);
  if (t.empty() || text::equals_ignore_ascii_case(t, "auto")) return detect_system_locale(env);
  return normalize_locale_tag(t);
}

std::string replace_placeholders(std::string s, const std::vector<std::pair<std::string, std::string>>& args) {
  for (const auto& [name, value] : args) {
    std::string needle = "{" + name + "}";
    std::size_t at = 0;
    while ((at = s.find(needle, at)) != std::string::npos) {
      s.replace(at, needle.size(), value);
      at += value.size();
    }
  }
  return s;
}
}  // namespace pimbrel::i18n
