// Native texts in the user's language: nine locale tables of dotted keys ("tray.quit") built
// once from the documents web/locales/<tag>.json that are built into the executable, with
// English as the fallback, and the rules that map any locale text onto one of the nine tags.
// Any thread: the tables are built once behind a one-time initialiser and only read after.
#pragma once
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/profile.h"

namespace pimbrel::i18n {

// The interface languages, in the order their documents are loaded.
inline constexpr std::array<std::string_view, 9> locale_tags{"zh-CN", "zh-TW", "en-US", "ja-JP", "ko-KR",
                                                             "es-ES", "pt-BR", "ru-RU", "de-DE"};

// Any locale text ("zh_TW.UTF-8", "pt", "de-CH") -> one of the nine tags; "en-US" otherwise.
std::string_view normalize_locale_tag(std::string_view text);
// LC_ALL, LC_MESSAGES, LANG in this order (unset, blank, "C" and "POSIX" passed over), else "en-US".
std::string_view detect_system_locale(const profile::EnvReader& env = profile::read_env);
// The tag in force for a `language` setting: "auto" or blank follows the system.
std::string_view resolve_ui_language(std::string_view setting, const profile::EnvReader& env = profile::read_env);

using Table = std::map<std::string, std::string, std::less<>>;
// tag -> dotted key -> text. Built on first use; a document that does not parse ends the
// process ("embedded locale JSON must be valid"): that is a fault of the build.
const std::map<std::string, Table, std::less<>>& locale_tables();
// The built-in document of a tag (JSON text); empty for any other tag.
std::string_view locale_document(std::string_view tag);
// Flattens a locale document: texts under dotted keys, "_version" skipped at every depth,
// numbers, booleans, null and arrays ignored.
Table flatten_locale_json(std::string_view document);

// The key's text in the resolved language, else in "en-US", else the key itself.
std::string translate(std::string_view setting, std::string_view key);
// translate() with every "{name}" replaced by its value, pair by pair in the given order.
std::string translate_with_args(std::string_view setting, std::string_view key,
                                const std::vector<std::pair<std::string, std::string>>& args);
std::string replace_placeholders(std::string text, const std::vector<std::pair<std::string, std::string>>& args);
}  // namespace pimbrel::i18n
