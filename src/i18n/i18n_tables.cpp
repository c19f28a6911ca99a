// The locale documents, built into the executable from web/locales/<tag>.json (the pages read
// the same files), and the tables made from them.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/json.h"
#include "i18n/i18n.h"

#ifndef PIMBREL_LOCALES_DIR
#error "PIMBREL_LOCALES_DIR must name the folder of the locale documents"
#endif

#define PIMBREL_LOCALE(sym, file)                                                       \
  ".balign 16\n" #sym ":\n.incbin \"" PIMBREL_LOCALES_DIR "/" file "\"\n" #sym "_end:\n" \
  ".byte 0\n"

__asm__(".section .rodata\n"
        PIMBREL_LOCALE(pimbrel_locale_zh_cn, "zh-CN.json")
        PIMBREL_LOCALE(pimbrel_locale_zh_tw, "zh-TW.json")
        PIMBREL_LOCALE(pimbrel_locale_en_us, "en-US.json")
        PIMBREL_LOCALE(pimbrel_locale_ja_jp, "ja-JP.json")
        PIMBREL_LOCALE(pimbrel_locale_ko_kr, "ko-KR.json")
        PIMBREL_LOCALE(pimbrel_locale_es_es, "es-ES.json")
        PIMBREL_LOCALE(pimbrel_locale_pt_br, "pt-BR.json")
        PIMBREL_LOCALE(pimbrel_locale_ru_ru, "ru-RU.json")
        PIMBREL_LOCALE(pimbrel_locale_de_de, "de-DE.json")
        ".previous\n");

extern "C" const char pimbrel_locale_zh_cn[], pimbrel_locale_zh_cn_end[], pimbrel_locale_zh_tw[], pimbrel_locale_zh_tw_end[],
    pimbrel_locale_en_us[], pimbrel_locale_en_us_end[], pimbrel_locale_ja_jp[], pimbrel_locale_ja_jp_end[],
    pimbrel_locale_ko_kr[], pimbrel_locale_ko_kr_end[], pimbrel_locale_es_es[], pimbrel_locale_es_es_end[],
    pimbrel_locale_pt_br[], pimbrel_locale_pt_br_end[], pimbrel_locale_ru_ru[], pimbrel_locale_ru_ru_end[],
    pimbrel_locale_de_de[], pimbrel_locale_de_de_end[];

namespace pimbrel::i18n {
namespace {
struct Document {
  std::string_view tag;
  const char* begin;
  const char* end;
};
const Document documents[] = {
    {"zh-CN", pimbrel_locale_zh_cn, pimbrel_locale_zh_cn_end}, {"zh-TW", pimbrel_locale_zh_tw, pimbrel_locale_zh_tw_end},
    {"en-US", pimbrel_locale_en_us, pimbrel_locale_en_us_end}, {"ja-JP", pimbrel_locale_ja_jp, pimbrel_locale_ja_jp_end},
    {"ko-KR", pimbrel_locale_ko_kr, pimbrel_locale_ko_kr_end}, {"es-ES", pimbrel_locale_es_es, pimbrel_locale_es_es_end},
    {"pt-BR", pimbrel_locale_pt_br, pimbrel_locale_pt_br_end}, {"ru-RU", pimbrel_locale_ru_ru, pimbrel_locale_ru_ru_end},
    {"de-DE", pimbrel_locale_de_de, pimbrel_locale_de_de_end},
};

void flatten(const Json& node, const std::string& prefix, Table& out) {
  for (const auto& [name, value] : node.items()) {
    if (name == "_version") continue;
    std::string key = prefix.empty() ? name : prefix + "." + name;
    if (value.is_string()) out[key] = value.get<std::string>();
    else if (value.is_object()) flatten(value, key, out);
  }
}
}  // namespace

std::string_view locale_document(std::string_view tag) {
  for (const auto& d : documents)
    if (d.tag == tag) return {d.begin, static_cast<std::size_t>(d.end - d.begin)};
  return {};
}

Table flatten_locale_json(std::string_view document) {
  Table table;
  auto parsed = json::parse_strict(document);
  if (parsed && parsed->is_object()) flatten(*parsed, "", table);
  return table;
}

const std::map<std::string, Table, std::less<>>& locale_tables() {
  // Built once from the embedded documents and never changed after: read-only data, not a
  // collaborator anyone could hand down.
  static std::map<std::string, Table, std::less<>> tables;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const auto& d : documents) {
      auto parsed = json::parse_strict(locale_document(d.tag));
      if (!parsed || !parsed->is_object()) {
        // A document that does not parse is a fault of the build, not of the user's system.
        std::fputs("embedded locale JSON must be valid\n", stderr);
        std::abort();
      }
      Table table;
      flatten(*parsed, "", table);
      tables.emplace(std::string(d.tag), std::move(table));
    }
  });
  return tables;
}

std::string translate(std::string_view setting, std::string_view key) {
  const auto& tables = locale_tables();
  for (std::string_view tag : {resolve_ui_language(setting), std::string_view("en-US")}) {
    auto table = tables.find(tag);
    if (table == tables.end()) continue;
    if (auto it = table->second.find(key); it != table->second.end()) return it->second;
  }
  return std::string(key);
}

std::string translate_with_args(std::string_view setting, std::string_view key,
                                const std::vector<std::pair<std::string, std::string>>& args) {
  return replace_placeholders(translate(setting, key), args);
}
}  // namespace pimbrel::i18n
