#include "agent/mcp_tools.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "agent/mcp_catalogue.h"
#include "cats/cats.h"
#include "core/text.h"
#include "settings/hotkeys.h"
#include "i18n/i18n.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "settings/settings_rules.h"

namespace pimbrel::agent {
namespace {
using settings::AppSettings;

// A member of the arguments, present only when the arguments are an object holding it.
const Json* arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
std::optional<std::string> arg_text(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}
std::optional<bool> arg_bool(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  return v && v->is_boolean() ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}
std::optional<double> arg_number(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  return v && v->is_number() ? std::optional<double>(v->get<double>()) : std::nullopt;
}

// One load-modify-save of settings.json under the store's locks. A store object of its own, so
// the running program's copy in memory still differs and its reload sees the change.
Result<AppSettings> change_settings(const std::function<void(AppSettings&)>& change) {
  settings::SettingsFile file(settings::settings_path());
  return file.update(change);
}

void apply(const ToolCallbacks& cb) {
  if (cb.apply_settings) cb.apply_settings();
}

struct NameTagDefault {
  std::string_view id, chinese, other;
};
constexpr NameTagDefault default_name_tag_names[] = {
    {"black", "Zuno", "Zuno"},    {"ragdoll", "朵朵", "Latte"}, {"orange-tabby", "大橘", "Mango"},
    {"calico", "花卷", "Mochi"},  {"tuxedo", "奥利奥", "Oreo"}, {"siamese", "煤球", "Mocha"},
};
std::string default_name_tag(std::string_view id, bool chinese) {
  for (const auto& row : default_name_tag_names)
    if (row.id == id) return std::string(chinese ? row.chinese : row.other);
  return {};
}

// Activation after a cat was saved; gives `activated`.
Result<bool> activate_after_save(const Json& args, const std::string& id, const ToolCallbacks& cb) {
  std::optional<bool> activate = arg_bool(args, "activate");
  bool on = activate.value_or(true);
  if (on) {
    auto saved = change_settings([&](AppSettings& s) { s.cat_breed = id; });
    if (!saved) {
      apply(cb);
      return fail(saved.error());
    }
  }
  apply(cb);
  return on;
}

Json cat_result(std::string_view status, bool activated, const cats::CatSkinConfig& cat) {
  return Json{{"status", status}, {"activated", activated}, {"cat", cats::write_cat_skin_value(cat)}};
}

Json list_cats() {
  AppSettings s = settings::load_settings();
  auto all = cats::list_all_cats();
  Json list = Json::array();
  for (const auto& c : all) list.push_back(cats::write_cat_skin_value(c));
  // Relative to the profile folder: the absolute path would tell any agent the user's home.
  return mcp_tool_json_result(Json{{"activeCatId", s.cat_breed},
                                   {"storagePath", cats::cats_json_path().filename().string()},
                                   {"count", all.size()},
                                   {"cats", std::move(list)}});
}

Json upsert_cat(const Json& args, const ToolCallbacks& cb) {
  const Json* cat = arg(args, "cat");
  if (!cat) return mcp_tool_error("Missing required 'cat' object argument.");
  Result<cats::CatSkinConfig> saved = fail("");
  bool merged = false;
  if (const Json* merge = arg(args, "merge"); merge && merge->is_boolean() && merge->get<bool>()) {
    if (!cat->is_object()) return mcp_tool_error("'cat' must be a JSON object.");
    const Json* id = arg(*cat, "id");
    if (!id || !id->is_string()) return mcp_tool_error("Missing required 'cat.id' string.");
    if (cats::cat_id_exists(id->get<std::string>())) {
      saved = patch_cat_entry(id->get<std::string>(), *cat);
      merged = true;
    }
  }
  if (!merged) {
    auto record = cats::read_custom_cat_value(*cat);
    if (!record) return mcp_tool_error(fmt::format("Invalid cat skin JSON: {}", record.error()));
    saved = cats::upsert_custom_cat(std::move(*record));
  }
  if (!saved) return mcp_tool_error(fmt::format("Failed to save custom cat: {}", saved.error()));
  auto activated = activate_after_save(args, saved->id, cb);
  if (!activated) return mcp_tool_error(activated.error());
  return mcp_tool_json_result(cat_result("saved", *activated, *saved));
}

Json patch_cat(const Json& args, const ToolCallbacks& cb) {
  auto id = arg_text(args, "id");
  if (!id) return mcp_tool_error("Missing required 'id' string argument.");
  const Json* patch = arg(args, "patch");
  if (!patch || !patch->is_object()) return mcp_tool_error("Missing required 'patch' object argument.");
  auto saved = patch_cat_entry(*id, *patch);
  if (!saved) return mcp_tool_error(fmt::format("Failed to patch cat: {}", saved.error()));
  auto activated = activate_after_save(args, saved->id, cb);
  if (!activated) return mcp_tool_error(activated.error());
  return mcp_tool_json_result(cat_result("patched", *activated, *saved));
}

Json switch_cat(const Json& args, const ToolCallbacks& cb) {
  auto id = arg_text(args, "id");
  if (!id) return mcp_tool_error("Missing required 'id' string argument.");
  std::string slug = cats::cat_id_slug(*id);
  if (!cats::cat_id_exists(slug)) {
    std::string ids;
    for (const auto& c : cats::list_all_cats()) ids += fmt::format("{}\"{}\"", ids.empty() ? "" : ", ", c.id);
    return mcp_tool_error(fmt::format("Cat '{}' not found. Available IDs: [{}]", slug, ids));
  }
  auto saved = change_settings([&](AppSettings& s) {
    s.cat_breed = slug;
    settings::RuleContext ctx{.source = settings::Source::agent};
    settings::mark_given(ctx, "catBreed");
    s = settings::normalize(std::move(s), ctx);
  });
  if (!saved) return mcp_tool_error(saved.error());
  apply(cb);
  return mcp_tool_json_result(Json{{"status", "switched"}, {"activeCatId", slug}});
}

Json delete_cat(const Json& args, const ToolCallbacks& cb) {
  auto id = arg_text(args, "id");
  if (!id) return mcp_tool_error("Missing required 'id' string argument.");
  std::string slug = cats::cat_id_slug(*id);
  auto removed = cats::delete_custom_cat(slug);
  if (!removed) return mcp_tool_error(fmt::format("Failed to delete cat: {}", removed.error()));
  if (!*removed) return mcp_tool_error(fmt::format("No custom cat entry found for '{}'.", slug));
  if (settings::load_settings().cat_breed == slug && !cats::cat_id_exists(slug)) {
    auto saved = change_settings([&](AppSettings& s) {
      if (s.cat_breed == slug) s.cat_breed = "black";
    });
    if (!saved) {
      apply(cb);
      return mcp_tool_error(saved.error());
    }
  }
  apply(cb);
  return mcp_tool_json_result(Json{{"status", "deleted"}, {"id", slug}});
}

Json update_settings(const Json& args, const ToolCallbacks& cb) {
  std::vector<std::string_view> refused;
  for (auto key : mcp_refused_settings)
    if (arg(args, key)) refused.push_back(key);
  if (!refused.empty())
    return mcp_tool_error(fmt::format("Security/network settings ({}) cannot be modified via MCP. Please change them "
                                      "directly in Pimbrel's menu or tray.",
                                      fmt::join(refused, ", ")));
  // The one check that can refuse: made before anything is written.
  std::optional<std::string> breed;
  if (auto b = arg_text(args, "catBreed")) {
    breed = cats::cat_id_slug(*b);
    if (!cats::cat_id_exists(*breed)) return mcp_tool_error(fmt::format("Unknown catBreed '{}'.", *breed));
  }
  auto saved = change_settings([&](AppSettings& s) {
    const bool chinese = i18n::resolve_ui_language(s.language).starts_with("zh");
    // The call's members go in as given; the one normaliser then brings exactly those fields
    // into form (and settles the cat against the render mode).
    settings::RuleContext ctx{.source = settings::Source::agent};
    auto put = [&](std::string_view key, auto& field, auto value) {
      field = std::move(value);
      settings::mark_given(ctx, key);
    };
    auto text_member = [&](std::string_view key, std::string& field) {
      if (auto v = arg_text(args, key)) put(key, field, std::move(*v));
    };
    auto flag_member = [&](std::string_view key, bool& field) {
      if (auto v = arg_bool(args, key)) put(key, field, *v);
    };
    auto number_member = [&](std::string_view key, double& field) {
      if (auto v = arg_number(args, key)) put(key, field, *v);
    };
    if (breed) put("catBreed", s.cat_breed, *breed);
    flag_member("zamBoHandover", s.zam_bo_handover);
    number_member("scale", s.scale);
    number_member("opacity", s.opacity);
    text_member("renderMode", s.render_mode);
    text_member("collarColor", s.collar_color);
    text_member("headphoneMode", s.headphone_mode);
    text_member("keyboardLayout", s.keyboard_layout);
    flag_member("whiteKeyboard", s.white_keyboard);
    flag_member("trackpadEnabled", s.trackpad_enabled);
    text_member("keyboardOrientation", s.keyboard_orientation);
    text_member("tailKeyMode", s.tail_key_mode);
    if (const Json* ids = arg(args, "tailKeyIds"); ids && ids->is_array()) {
      std::vector<std::string> list;
      for (const auto& id : *ids)
        if (id.is_string()) list.push_back(id.get<std::string>());
      put("tailKeyIds", s.tail_key_ids, std::move(list));
    }
    flag_member("showKeyBubbles", s.show_key_bubbles);
    flag_member("soundEnabled", s.sound_enabled);
    flag_member("idlePurrEnabled", s.idle_purr_enabled);
    flag_member("typingSoundEnabled", s.typing_sound_enabled);
    number_member("soundVolume", s.sound_volume);
    flag_member("soundMuted", s.sound_muted);
    flag_member("alwaysOnTop", s.always_on_top);
    flag_member("yieldOnFullscreen", s.yield_on_fullscreen);
    flag_member("clickThroughLocked", s.click_through_locked);
    text_member("hoverFadeMode", s.hover_fade_mode);
    flag_member("expressionHotkeys", s.expression_hotkeys);
    text_member("pauseHotkey", s.pause_hotkey);
    text_member("eyeGazeMode", s.eye_gaze_mode);
    // A negative or fractional frame cap is ignored; one past the field's width saturates (no
    // cap), so 65596 cannot wrap round to 60.
    if (const Json* v = arg(args, "fpsCap"); v && (v->is_number_unsigned() || (v->is_number_integer() && *v >= 0))) {
      auto n = std::min<std::uint64_t>(v->get<std::uint64_t>(), std::numeric_limits<std::uint16_t>::max());
      put("fpsCap", s.fps_cap, static_cast<std::uint16_t>(n));
    }
    text_member("language", s.language);
    flag_member("liveCaptureEnabled", s.live_capture_enabled);
    text_member("liveChromaColor", s.live_chroma_color);
    flag_member("liveHidePet", s.live_hide_pet);
    text_member("obsEyeAnchor", s.obs_eye_anchor);
    s = settings::normalize(std::move(s), ctx);

    auto tag_text = arg_text(args, "nameTagText");
    auto tag_material = arg_text(args, "nameTagMaterial");
    if ((tag_text || tag_material) && !settings::is_3d_only_cat(s.cat_breed)) {
      auto [entry, added] = s.cat_name_tags.try_emplace(s.cat_breed);
      if (added) entry->second = {false, default_name_tag(s.cat_breed, chinese), "silver"};
      if (tag_text) {
        std::string name = settings::normalize_tag_name(*tag_text);
        if (!name.empty() && s.collar_color == "none") s.collar_color = "red";
        entry->second.name = name;
      }
      if (tag_material) entry->second.material = settings::normalize_tag_material(*tag_material);
    }
  });
  if (!saved) return mcp_tool_error(saved.error());
  apply(cb);
  return mcp_tool_json_result(settings::write_app_settings_value(*saved));
}

Json report_progress(const Json& args, const ToolCallbacks& cb, bool is_status) {
  std::optional<std::string> default_source;
  if (!arg_text(args, "source")) default_source = "MCP";
  auto event = agent_event_from_tool_args(args, default_source);
  if (!event)
    return mcp_tool_error(is_status
                              ? "Invalid 'status'. Expected one of: working, thinking, waiting, done, error, idle."
                              : "Invalid 'action'. Expected one of: happy, pet, angry, boop, chin, dizzy, curious, "
                                "think, sleep, wake, tail_pat.");
  Json value = agent_event_to_json(*event);
  if (cb.event_sink) cb.event_sink(*event);
  return mcp_tool_json_result(Json{{"status", "dispatched"}, {"event", std::move(value)}});
}
}  // namespace

Json mcp_tool_json_result(const Json& value) {
  std::string text;
  try {
    text = json::pretty(value);
  } catch (const std::exception&) {
    text = json::compact(value);
  }
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", false}};
}

Json mcp_tool_error(std::string_view message) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", message}}})}, {"isError", true}};
}

Result<cats::CatSkinConfig> patch_cat_entry(std::string_view id, const Json& patch) {
  std::string slug = cats::cat_id_slug(id);
  auto all = cats::list_all_cats();
  auto it = std::ranges::find_if(all, [&](const cats::CatSkinConfig& c) { return c.id == slug; });
  if (it == all.end()) return fail(fmt::format("Cat '{}' not found. Use upsert_cat to create a new cat.", slug));
  Json merged = cats::write_cat_skin_value(*it);
  if (!merged.is_object()) return fail("Internal serialization error");
  if (patch.is_object())
    for (auto m = patch.begin(); m != patch.end(); ++m)
      if (m.key() != "id" && m.key() != "builtin") merged[m.key()] = m.value();
  auto record = cats::read_custom_cat_value(merged);
  if (!record) return fail(fmt::format("Invalid patch field: {}", record.error()));
  return cats::upsert_custom_cat(std::move(*record));
}

std::optional<AgentCompanionEvent> agent_event_from_tool_args(const Json& arguments,
                                                              std::optional<std::string> default_source) {
  HookOverrides o;
  o.source = std::move(default_source);
  return agent_event_from_hook(arguments, o);
}

Json call_mcp_tool(std::string_view name, const Json& args, const ToolCallbacks& cb) {
  if (name == "list_cats") return list_cats();
  if (name == "get_cat_schema") return mcp_tool_json_result(cat_skin_json_schema());
  if (name == "upsert_cat") return upsert_cat(args, cb);
  if (name == "patch_cat") return patch_cat(args, cb);
  if (name == "switch_cat") return switch_cat(args, cb);
  if (name == "delete_cat") return delete_cat(args, cb);
  if (name == "get_settings") return mcp_tool_json_result(settings::write_app_settings_value(settings::load_settings()));
  if (name == "update_settings") return update_settings(args, cb);
  if (name == "set_agent_status") return report_progress(args, cb, true);
  if (name == "trigger_action") return report_progress(args, cb, false);
  return mcp_tool_error(fmt::format("Unknown tool: {}", name));
}
}  // namespace pimbrel::agent
