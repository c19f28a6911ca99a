#include "social/usage_batch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "core/text.h"

namespace pimbrel::social {
namespace {
constexpr std::array<std::string_view, 4> platforms = {"windows", "macos", "linux", "web"};

bool is_id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

// Event names and property keys: an ASCII letter, then letters, digits and "_", at most 48.
bool is_word(std::string_view s) {
  if (s.empty() || s.size() > usage_text_max) return false;
  if (!((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s)
    if (!(is_id_char(c) && c != '-')) return false;
  return true;
}

bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

const std::string* text_of(const Json& object, std::string_view key) {
  const Json* v = json::member(object, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

Json checked_props(std::string_view event, const Json* props) {
  Json out = Json::object();
  if (!props || !props->is_object()) return out;
  for (const auto& [key, value] : props->items()) {
    if (out.size() == usage_props_max) break;
    if (!is_word(key)) continue;
    if (event == "toolbox_search_empty" && key == "q") continue;  // what the user typed stays here
    if (value.is_boolean()) out[key] = value;
    else if (value.is_number_integer() || value.is_number_unsigned()) out[key] = value;
    else if (value.is_number_float() && std::isfinite(value.get<double>())) out[key] = value;
    else if (value.is_string()) {
      const std::string& s = value.get_ref<const std::string&>();
      if (text::is_valid_utf8(s) && text::char_count(s) <= usage_text_max) out[key] = s;
    }
  }
  return out;
}
}  // namespace

std::optional<Json> checked_usage_batch(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const std::string* anon = text_of(payload, "anonId");
  if (!anon || anon->size() < 12 || anon->size() > 64) return std::nullopt;
  for (char c : *anon)
    if (!is_id_char(c)) return std::nullopt;
  const std::string* platform = text_of(payload, "platform");
  if (!platform || std::ranges::find(platforms, *platform) == platforms.end()) return std::nullopt;
  const std::string* version = text_of(payload, "appVersion");
  if (!version || version->empty() || !text::is_valid_utf8(*version) || has_control(*version) ||
      text::char_count(*version) > usage_version_max)
    return std::nullopt;
  const Json* events = json::member(payload, "events");
  if (!events || !events->is_array() || events->size() > usage_batch_max_events) return std::nullopt;
  Json kept = Json::array();
  for (const Json& e : *events) {
    if (!e.is_object()) continue;
    const std::string* name = text_of(e, "name");
    if (!name || !is_word(*name)) continue;
    kept.push_back(Json{{"name", *name}, {"props", checked_props(*name, json::member(e, "props"))}});
  }
  if (kept.empty()) return std::nullopt;
  return Json{{"anonId", *anon}, {"platform", *platform}, {"appVersion", *version}, {"events", std::move(kept)}};
}
}  // namespace pimbrel::social
