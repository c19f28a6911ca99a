#include "settings/settings.h"

#include <fmt/format.h>

#include <array>
#include <bitset>
#include <limits>
#include <variant>

namespace pimbrel::settings {
namespace {

// The reader's own words. The expected-type words and the two field messages are what pages
// and tests match; keep them stable.
namespace msg {
constexpr std::string_view invalid_type = "invalid type: {}, expected {}";
constexpr std::string_view invalid_value = "invalid value: {}, expected {}";
constexpr std::string_view at_field = "{} at `{}`";
constexpr std::string_view duplicate_field = "duplicate field `{}`";
constexpr std::string_view missing_field = "missing field `{}`";
constexpr std::string_view invalid_length = "invalid length {}, expected struct AppSettings with 51 elements";
constexpr std::string_view too_many_values = "invalid length {}, expected fewer elements in array";
constexpr std::string_view record_word = "struct AppSettings";
constexpr std::string_view entry_word = "struct CatNameTagEntry";
constexpr std::string_view map_word = "a map";
constexpr std::string_view too_deep = "nesting deeper than {} levels";
}  // namespace msg

using Tags = std::map<std::string, CatNameTagEntry>;
using Member = std::variant<std::optional<std::int32_t> AppSettings::*, std::optional<std::string> AppSettings::*,
                            double AppSettings::*, bool AppSettings::*, std::string AppSettings::*,
                            std::uint16_t AppSettings::*, std::uint32_t AppSettings::*,
                            std::vector<std::string> AppSettings::*, Tags AppSettings::*>;
struct Field {
  std::string_view key;
  Member member;
};

const std::array<Field, field_count> fields{{
    {"x", &AppSettings::x},
    {"y", &AppSettings::y},
    {"windowsDisplayId", &AppSettings::windows_display_id},
    {"scale", &AppSettings::scale},
    {"opacity", &AppSettings::opacity},
    {"alwaysOnTop", &AppSettings::always_on_top},
    {"yieldOnFullscreen", &AppSettings::yield_on_fullscreen},
    {"clickThroughLocked", &AppSettings::click_through_locked},
    {"showKeyBubbles", &AppSettings::show_key_bubbles},
    {"soundEnabled", &AppSettings::sound_enabled},
    {"idlePurrEnabled", &AppSettings::idle_purr_enabled},
    {"typingSoundEnabled", &AppSettings::typing_sound_enabled},
    {"soundVolume", &AppSettings::sound_volume},
    {"soundMuted", &AppSettings::sound_muted},
    {"expressionHotkeys", &AppSettings::expression_hotkeys},
    {"pauseHotkey", &AppSettings::pause_hotkey},
    {"bossHotkey", &AppSettings::boss_hotkey},
    {"autoHideOnMeeting", &AppSettings::auto_hide_on_meeting},
    {"clipboardCompressHotkey", &AppSettings::clipboard_compress_hotkey},
    {"autostart", &AppSettings::autostart},
    {"autostartAdmin", &AppSettings::autostart_admin},
    {"catBreed", &AppSettings::cat_breed},
    {"zamBoHandover", &AppSettings::zam_bo_handover},
    {"mcpEnabled", &AppSettings::mcp_enabled},
    {"mcpPort", &AppSettings::mcp_port},
    {"keyboardLayout", &AppSettings::keyboard_layout},
    {"trackpadEnabled", &AppSettings::trackpad_enabled},
    {"whiteKeyboard", &AppSettings::white_keyboard},
    {"keyboardOrientation", &AppSettings::keyboard_orientation},
    {"privacyPasswordGuard", &AppSettings::privacy_password_guard},
    {"tailKeyMode", &AppSettings::tail_key_mode},
    {"tailKeyIds", &AppSettings::tail_key_ids},
    {"obsEnabled", &AppSettings::obs_enabled},
    {"obsPort", &AppSettings::obs_port},
    {"obsHidePet", &AppSettings::obs_hide_pet},
    {"obsEyeAnchor", &AppSettings::obs_eye_anchor},
    {"liveCaptureEnabled", &AppSettings::live_capture_enabled},
    {"liveChromaColor", &AppSettings::live_chroma_color},
    {"liveHidePet", &AppSettings::live_hide_pet},
    {"renderMode", &AppSettings::render_mode},
    {"collarColor", &AppSettings::collar_color},
    {"catNameTags", &AppSettings::cat_name_tags},
    {"headphoneMode", &AppSettings::headphone_mode},
    {"tabletMode", &AppSettings::tablet_mode},
    {"gamepadMode", &AppSettings::gamepad_mode},
    {"eyeGazeMode", &AppSettings::eye_gaze_mode},
    {"hoverFadeMode", &AppSettings::hover_fade_mode},
    {"fpsCap", &AppSettings::fps_cap},
    {"language", &AppSettings::language},
    {"treatFlavor", &AppSettings::treat_flavor},
    {"treatFedCount", &AppSettings::treat_fed_count},
}};

// Zero-based positions of the four keys a record must carry, in the order they are reported.
constexpr std::array<std::size_t, 4> required_fields{5, 7, 8, 9};
// A positional record must reach these positions (x, y and the required four).
constexpr std::array<std::size_t, 6> positional_required{0, 1, 5, 7, 8, 9};

template <class J>
std::string describe(const J& v) {
  switch (v.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return fmt::format("boolean `{}`", v.template get<bool>());
    case J::value_t::number_integer:
    case J::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case J::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case J::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
    case J::value_t::array: return "sequence";
    case J::value_t::object: return "map";
    default: return "value";
  }
}

template <class J>
Error type_error(const J& v, std::string_view expected, std::string_view key) {
  std::string m = fmt::format(fmt::runtime(msg::invalid_type), describe(v), expected);
  if (!key.empty()) m = fmt::format(fmt::runtime(msg::at_field), m, key);
  return fail(std::move(m));
}

template <class J>
Error value_error(const J& v, std::string_view expected, std::string_view key) {
  return fail(fmt::format(fmt::runtime(msg::at_field), fmt::format(fmt::runtime(msg::invalid_value), describe(v), expected), key));
}

// Integers only as written without fraction or exponent, inside the type's range.
template <class T, class J>
Result<T> read_int(const J& v, std::string_view word, std::string_view key) {
  if (v.is_number_unsigned()) {
    auto u = v.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return value_error(v, word, key);
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.template get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) || i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return value_error(v, word, key);
    return static_cast<T>(i);
  }
  return type_error(v, word, key);
}

template <class J>
Result<bool> read_bool(const J& v, std::string_view key) {
  if (!v.is_boolean()) return type_error(v, "a boolean", key);
  return v.template get<bool>();
}

template <class J>
Result<std::string> read_text(const J& v, std::string_view key) {
  if (!v.is_string()) return type_error(v, "a string", key);
  return v.template get<std::string>();
}

template <class J>
Result<CatNameTagEntry> read_entry(const J& v, std::string_view key) {
  CatNameTagEntry e;
  if (v.is_array()) {
    if (v.size() > 3) return fail(fmt::format(fmt::runtime(msg::at_field), fmt::format(fmt::runtime(msg::too_many_values), v.size()), key));
    if (v.size() > 0) {
      auto h = read_bool(v[0], key);
      if (!h) return Error(h.error());
      e.hidden = *h;
    }
    if (v.size() > 1) {
      auto n = read_text(v[1], key);
      if (!n) return Error(n.error());
      e.name = *n;
    }
    if (v.size() > 2) {
      auto m = read_text(v[2], key);
      if (!m) return Error(m.error());
      e.material = *m;
    }
    return e;
  }
  if (!v.is_object()) return type_error(v, msg::entry_word, key);
  std::bitset<3> seen;
  for (const auto& [k, member] : v.items()) {
    int index = k == "hidden" ? 0 : k == "name" ? 1 : k == "material" ? 2 : -1;
    if (index < 0) continue;
    if (seen[index]) return fail(fmt::format(fmt::runtime(msg::duplicate_field), k));
    seen[index] = true;
    if (index == 0) {
      auto h = read_bool(member, k);
      if (!h) return Error(h.error());
      e.hidden = *h;
    } else {
      auto t = read_text(member, k);
      if (!t) return Error(t.error());
      (index == 1 ? e.name : e.material) = *t;
    }
  }
  return e;
}

template <class J>
Result<Tags> read_tags(const J& v, std::string_view key) {
  if (!v.is_object()) return type_error(v, msg::map_word, key);
  Tags tags;
  for (const auto& [cat, entry] : v.items()) {
    auto e = read_entry(entry, cat);
    if (!e) return Error(e.error());
    tags.insert_or_assign(std::string(cat), std::move(*e));  // a repeated cat id: the later wins
  }
  return tags;
}

template <class J>
Result<void> read_field(const Field& f, const J& v, AppSettings& s) {
  std::string_view key = f.key;
  return std::visit(
      [&](auto member) -> Result<void> {
        using T = std::remove_reference_t<decltype(s.*member)>;
        if constexpr (std::is_same_v<T, std::optional<std::int32_t>>) {
          if (v.is_null()) { (s.*member).reset(); return {}; }
          auto i = read_int<std::int32_t>(v, "i32", key);
          if (!i) return Error(i.error());
          s.*member = *i;
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
          if (v.is_null()) { (s.*member).reset(); return {}; }
          auto t = read_text(v, key);
          if (!t) return Error(t.error());
          s.*member = std::move(*t);
        } else if constexpr (std::is_same_v<T, double>) {
          if (!v.is_number()) return type_error(v, "f64", key);
          s.*member = v.template get<double>();
        } else if constexpr (std::is_same_v<T, bool>) {
          auto b = read_bool(v, key);
          if (!b) return Error(b.error());
          s.*member = *b;
        } else if constexpr (std::is_same_v<T, std::string>) {
          auto t = read_text(v, key);
          if (!t) return Error(t.error());
          s.*member = std::move(*t);
        } else if constexpr (std::is_same_v<T, std::uint16_t>) {
          auto i = read_int<std::uint16_t>(v, "u16", key);
          if (!i) return Error(i.error());
          s.*member = *i;
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          auto i = read_int<std::uint32_t>(v, "u32", key);
          if (!i) return Error(i.error());
          s.*member = *i;
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          if (!v.is_array()) return type_error(v, "a sequence", key);
          std::vector<std::string> list;
          list.reserve(v.size());
          for (const auto& item : v) {
            auto t = read_text(item, key);
            if (!t) return Error(t.error());
            list.push_back(std::move(*t));
          }
          s.*member = std::move(list);
        } else {
          auto tags = read_tags(v, key);
          if (!tags) return Error(tags.error());
          s.*member = std::move(*tags);
        }
        return {};
      },
      f.member);
}

template <class J>
Result<AppSettings> read_record(const J& value) {
  AppSettings s = default_settings();
  if (value.is_array()) {
    if (value.size() > field_count) return fail(fmt::format(fmt::runtime(msg::too_many_values), value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto r = read_field(fields[i], value[i], s);
      if (!r) return Error(r.error());
    }
    for (std::size_t need : positional_required)
      if (value.size() <= need) return fail(fmt::format(fmt::runtime(msg::invalid_length), value.size()));
    return s;
  }
  if (!value.is_object()) return type_error(value, msg::record_word, "");
  std::bitset<field_count> seen;
  for (const auto& [key, member] : value.items()) {
    auto pos = app_settings_field(key);
    if (!pos) continue;
    std::size_t i = *pos - 1;
    if (seen[i]) return fail(fmt::format(fmt::runtime(msg::duplicate_field), key));
    seen[i] = true;
    auto r = read_field(fields[i], member, s);
    if (!r) return Error(r.error());
  }
  for (std::size_t need : required_fields)
    if (!seen[need]) return fail(fmt::format(fmt::runtime(msg::missing_field), fields[need].key));
  return s;
}

// Builds a tree that keeps every member of an object in document order, repeats included, so
// the record reader can refuse a key given twice (a plain tree keeps only the last).
class DocumentOrderBuilder : public nlohmann::json_sax<OrderedJson> {
public:
  static constexpr int max_depth = 128;
  OrderedJson root;
  std::string error;

  bool null() override { return put(OrderedJson()); }
  bool boolean(bool v) override { return put(OrderedJson(v)); }
  bool number_integer(number_integer_t v) override { return put(OrderedJson(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(OrderedJson(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(OrderedJson(v)); }
  bool string(string_t& v) override { return put(OrderedJson(std::move(v))); }
  bool binary(binary_t&) override { return put(OrderedJson()); }
  bool start_object(std::size_t) override { return open(OrderedJson::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(OrderedJson::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    if (!error.empty() && error.front() == '[') {
      auto close = error.find("] ");
      if (close != std::string::npos) error.erase(0, close + 2);
    }
    return false;
  }

private:
  using Pairs = std::vector<std::pair<const std::string, OrderedJson>>;
  OrderedJson* place(OrderedJson v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    OrderedJson& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& pairs = static_cast<Pairs&>(parent.get_ref<OrderedJson::object_t&>());
    pairs.emplace_back(std::move(key_), std::move(v));
    return &pairs.back().second;
  }
  bool put(OrderedJson v) {
    place(std::move(v));
    return true;
  }
  bool open(OrderedJson v) {
    if (static_cast<int>(stack_.size()) >= max_depth) {
      error = fmt::format(fmt::runtime(msg::too_deep), max_depth);
      return false;
    }
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  std::vector<OrderedJson*> stack_;
  std::string key_;
};

OrderedJson tag_json(const CatNameTagEntry& e) {
  OrderedJson o = OrderedJson::object();
  o["hidden"] = e.hidden;
  o["name"] = e.name;
  o["material"] = e.material;
  return o;
}

template <class J>
J record_json(const AppSettings& s) {
  J o = J::object();
  for (const Field& f : fields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(s.*member)>;
          const auto& value = s.*member;
          if constexpr (std::is_same_v<T, std::optional<std::int32_t>>) {
            o[f.key] = value ? J(*value) : J();
          } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            if (value) o[f.key] = *value;  // absent: the key is left out
          } else if constexpr (std::is_same_v<T, Tags>) {
            J tags = J::object();
            for (const auto& [cat, entry] : value) tags[cat] = J(tag_json(entry));
            o[f.key] = std::move(tags);
          } else {
            o[f.key] = value;
          }
        },
        f.member);
  }
  return o;
}
}  // namespace

AppSettings default_settings() { return AppSettings{}; }

bool capture_hide(const AppSettings& s) {
  return (s.obs_enabled && s.obs_hide_pet) || (s.live_capture_enabled && s.live_hide_pet);
}

std::optional<std::size_t> app_settings_field(std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].key == key) return i + 1;
  return std::nullopt;
}

std::string_view field_key(std::size_t position) { return fields.at(position - 1).key; }

Result<AppSettings> read_app_settings(const Json& value) { return read_record(value); }

Result<AppSettings> parse_settings_json(std::string_view text) {
  text = json::skip_bom(text);
  DocumentOrderBuilder builder;
  bool ok = OrderedJson::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(builder.error.empty() ? std::string("syntax error") : builder.error);
  return read_record(builder.root);
}

OrderedJson settings_to_ordered_json(const AppSettings& s) { return record_json<OrderedJson>(s); }
std::string settings_to_json_text(const AppSettings& s) { return json::compact(settings_to_ordered_json(s)); }
std::string settings_to_pretty_text(const AppSettings& s) { return json::pretty(settings_to_ordered_json(s)); }
Json write_app_settings_value(const AppSettings& s) { return record_json<Json>(s); }
}  // namespace pimbrel::settings
