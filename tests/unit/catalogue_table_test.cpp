// The command catalogue against the program's full list of 144 commands: each row's name, its
// place in the order, its mode and the argument keys its body reads. A row is either bound in the
// catalogue or marked absent; binding a row means taking its "absent" mark off here.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/catalogue.h"

using namespace pimbrel::commands;

namespace {
enum class Bound { yes, absent };
struct Listed {
  std::string_view name;
  Mode mode;
  std::vector<std::string_view> keys;
  Bound bound;
};
constexpr Bound yes = Bound::yes, absent = Bound::absent;

const std::vector<Listed>& full_list() {
  static const std::vector<Listed> rows = {
      {"load_local_whale_avatar", Mode::background, {}, yes},
      {"get_settings", Mode::sync, {}, yes},
      {"trackpad_unavailable", Mode::sync, {}, yes},
      {"get_resolved_locale", Mode::sync, {}, yes},
      {"trim_idle_memory", Mode::background, {"force"}, yes},
      {"get_cats", Mode::sync, {}, yes},
      {"get_game_active", Mode::sync, {}, yes},
      {"get_gpu_eco_active", Mode::sync, {}, yes},
      {"get_tablet_active", Mode::sync, {}, yes},
      {"get_gamepad_active", Mode::sync, {}, yes},
      {"get_admin_status", Mode::sync, {}, yes},
      {"diagnose_macos_input", Mode::sync, {}, yes},
      {"get_macos_input_status", Mode::sync, {}, yes},
      {"open_macos_input_permissions", Mode::sync, {}, yes},
      {"restart_as_admin", Mode::background, {}, yes},
      {"linux_grant_input_access", Mode::background, {}, yes},
      {"get_mcp_config", Mode::sync, {}, yes},
      {"get_agent_hooks_config", Mode::sync, {}, yes},
      {"get_obs_url", Mode::sync, {}, yes},
      {"broadcast_pet_interaction", Mode::background, {"payload", "excludeMain"}, yes},
      {"trigger_pet_emotion", Mode::background, {"emotion"}, yes},
      {"get_app_version", Mode::sync, {}, yes},
      {"update_settings", Mode::background, {"patch"}, yes},
      {"set_autostart_mode", Mode::background, {"autostart", "autostartAdmin"}, yes},
      {"open_context_menu", Mode::background, {"visualBounds"}, yes},
      {"close_context_menu", Mode::background, {}, yes},
      {"open_companion_panel", Mode::background, {"tab", "peerId", "pinned"}, yes},
      {"hide_companion_panel_briefly", Mode::background, {"durationMs"}, yes},
      {"begin_menu_manual_resize", Mode::background, {"dir"}, yes},
      {"step_menu_manual_resize", Mode::sync, {"dx", "dy"}, yes},
      {"end_menu_manual_resize", Mode::sync, {}, yes},
      {"open_cat_studio_window", Mode::background, {}, yes},
      {"close_cat_studio_window", Mode::sync, {}, yes},
      {"set_companion_pinned", Mode::sync, {"pinned"}, yes},
      {"open_friends_window", Mode::background, {}, yes},
      {"social_status", Mode::sync, {}, yes},
      {"social_cached_home", Mode::sync, {}, yes},
      {"social_connect", Mode::background, {"initialName"}, yes},
      {"social_rpc", Mode::background, {"operation", "payload"}, yes},
      {"social_delete_account", Mode::background, {}, yes},
      {"social_dismiss_invite", Mode::sync, {}, yes},
      {"social_check_clipboard_invite", Mode::background, {}, yes},
      {"get_obs_source_url", Mode::sync, {"aspect", "watermark", "autoEnable"}, yes},
      {"get_presentation_guard_status", Mode::sync, {}, yes},
      // Background: a 50 MiB read or a clipboard round trip must not hold up the caller.
      {"host_dropzone_read_file", Mode::background, {"token"}, yes},
      {"host_dropzone_clear_batch", Mode::background, {"batchId"}, yes},
      {"clipboard_read_image", Mode::background, {}, yes},
      {"clipboard_write_image", Mode::background, {"mime", "dataBase64"}, yes},
      {"get_runtime_trust_metrics", Mode::sync, {}, yes},
      {"hot_update_status", Mode::sync, {}, yes},
      {"hot_update_confirm_healthy", Mode::sync, {}, yes},
      {"hot_update_get_content_pack", Mode::sync, {}, yes},
      {"hot_update_check_now", Mode::background, {}, yes},
      {"hot_update_apply_now", Mode::sync, {}, yes},
      {"hot_update_reset_builtin", Mode::sync, {}, yes},
      {"plugin_list_state", Mode::sync, {}, yes},
      {"plugin_sync_catalog", Mode::background, {}, yes},
      {"plugin_enable", Mode::background, {"pluginId"}, yes},
      {"plugin_disable", Mode::sync, {"pluginId", "purgeFiles"}, yes},
      {"plugin_report_fault", Mode::sync, {"pluginId", "reason"}, yes},
      {"plugin_clear_fault", Mode::sync, {"pluginId"}, yes},
      {"plugin_kv_get", Mode::sync, {"pluginId"}, yes},
      {"plugin_kv_set", Mode::sync, {"pluginId", "value"}, yes},
      {"emit_friends_typing_tap", Mode::sync, {"vk"}, yes},
      {"open_wardrobe_window", Mode::background, {"visualBounds"}, yes},
      {"close_wardrobe_window", Mode::background, {}, yes},
      {"get_wardrobe_state", Mode::sync, {}, yes},
      {"get_wardrobe_skin_assets", Mode::sync, {"id"}, yes},
      {"get_wardrobe_accessory_spec", Mode::sync, {"id"}, yes},
      {"import_wardrobe_skin", Mode::background, {"payload"}, yes},
      {"apply_wardrobe_skin", Mode::background, {"id"}, yes},
      {"delete_wardrobe_skin", Mode::background, {"id"}, yes},
      {"set_active_wardrobe_accessories", Mode::background, {"accessories", "assetSkinId", "persistToSkin"}, yes},
      {"import_wardrobe_accessory", Mode::background, {"payload", "equip"}, yes},
      {"delete_wardrobe_accessory", Mode::background, {"id"}, yes},
      {"set_wardrobe_keep_open", Mode::sync, {"keep"}, yes},
      {"get_wardrobe_thumbs", Mode::background, {"keys"}, yes},
      {"save_wardrobe_thumb", Mode::background, {"key", "dataUrl"}, yes},
      {"delete_wardrobe_thumb_prefix", Mode::background, {"prefix"}, yes},
      {"open_plaza_url", Mode::sync, {"url"}, yes},
      {"skills_list", Mode::sync, {}, yes},
      {"skills_install", Mode::background, {"code"}, yes},
      {"skills_set_enabled", Mode::sync, {"id", "enabled"}, yes},
      {"skills_uninstall", Mode::sync, {"id"}, yes},
      {"skills_load_package", Mode::sync, {"id"}, yes},
      {"skills_storage_get", Mode::sync, {"id", "key"}, yes},
      {"skills_storage_set", Mode::sync, {"id", "key", "value"}, yes},
      {"skills_open_plaza_url", Mode::sync, {}, yes},
      {"skills_open_source_url", Mode::sync, {"id"}, yes},
      {"skills_open_window", Mode::background, {"id"}, yes},
      {"activity_get_day", Mode::sync, {"date"}, yes},
      {"activity_get_history", Mode::sync, {"limit"}, yes},
      {"activity_clock_out", Mode::sync, {}, yes},
      {"activity_clear_clock_out", Mode::sync, {}, yes},
      {"activity_get_workday_config", Mode::sync, {}, yes},
      {"activity_set_workday_config", Mode::sync, {"config"}, yes},
      {"skill_save_png", Mode::background, {"dataUrl", "filename"}, yes},
      {"skill_copy_png", Mode::background, {"dataUrl"}, yes},
      {"skill_request_cat_snapshot", Mode::background, {"pose", "width", "height"}, yes},
      {"skill_deliver_cat_snapshot", Mode::sync, {"reqId", "dataUrl", "mode", "breed"}, yes},
      {"get_pet_runtime_status", Mode::sync, {}, yes},
      {"set_pet_visible_from_menu", Mode::sync, {"visible"}, yes},
      {"toggle_pause_guard_from_menu", Mode::sync, {}, yes},
      {"get_display_selector_state", Mode::sync, {}, yes},
      {"select_display_from_menu", Mode::sync, {"displayId"}, yes},
      {"close_live_capture_window", Mode::background, {}, yes},
      {"open_tail_picker_from_menu", Mode::background, {}, yes},
      {"start_treat_feed_from_menu", Mode::background, {"flavor"}, yes},
      {"set_treat_active", Mode::sync, {"active"}, yes},
      {"set_fishing_active", Mode::sync, {"active"}, yes},
      // Background: a save fsyncs twice, which the main loop must not wait for.
      {"sync_fishing_state", Mode::background, {"snapshot"}, yes},
      {"get_fishing_state", Mode::background, {}, yes},
      {"sync_knitting_state", Mode::background, {"snapshot"}, yes},
      {"get_knitting_state", Mode::background, {}, yes},
      {"fishing_command_from_menu", Mode::background, {"cmd"}, yes},
      {"record_treat_fed", Mode::background, {"flavor"}, yes},
      {"preview_scale", Mode::background, {"scale"}, yes},
      {"preview_opacity", Mode::background, {"opacity"}, yes},
      {"preview_sound_volume", Mode::background, {"volume", "muted"}, yes},
      {"set_menu_open", Mode::sync, {"open"}, yes},
      {"set_tail_picker_bounds", Mode::sync, {"bounds"}, yes},
      {"save_tail_picker_selection", Mode::background, {"keyIds"}, yes},
      {"set_dragging", Mode::background, {"dragging"}, yes},
      {"set_peek_edge", Mode::background, {"edge"}, yes},
      {"sync_peek_edge_after_drag", Mode::background, {}, yes},
      {"start_pet_drag", Mode::background, {}, yes},
      {"wait_linux_drag_end", Mode::background, {}, yes},
      {"set_update_banner_open", Mode::sync, {"open", "heightLog"}, yes},
      {"set_headroom_banner_open", Mode::sync, {"open"}, yes},
      {"is_win7_ulw_mode", Mode::sync, {}, yes},
      {"win7_present_frame", Mode::sync, {}, yes},
      {"win7_sync_overlay", Mode::sync, {"rects", "focusMenu"}, yes},
      {"save_window_pos", Mode::background, {}, yes},
      {"reset_position", Mode::background, {}, yes},
      {"create_desktop_shortcut", Mode::background, {}, yes},
      {"get_cached_update_info", Mode::sync, {}, yes},
      {"check_for_update", Mode::background, {}, yes},
      {"install_update", Mode::background, {"info"}, yes},
      {"open_release_page", Mode::sync, {"url"}, yes},
      {"begin_handover_stage", Mode::background, {"stageId"}, yes},
      {"end_handover_stage", Mode::background, {"stageId"}, yes},
      {"set_agent_bubble_headroom", Mode::background, {"requestedLog", "requestedHorizLog", "expectedEpoch"}, yes},
      {"get_pause_hotkey_status", Mode::sync, {}, yes},
      {"quit_app", Mode::background, {}, yes},
  };
  return rows;
}

// Commands of this program beyond the list, each with the reason it exists.
const std::set<std::string_view> own_commands = {
    "set_pet_hit_boxes",  // the page's painted mask and controls, so clicks beside the cat pass through
    "compress_clipboard_image",      // the pet's clipboard compression, run in the worker window
    "finish_clipboard_compression",  // and the worker's report
    "get_privacy_coverage",          // the panel's trust strip: what the privacy guard can see
    "enable_accessibility_switch",   // and its button that turns the accessibility switch on
    "get_zarudu_config",             // the 2.5D choice in a file written at once: web storage
    "save_zarudu_config",            // may lose a change made just before a quit
};
}  // namespace

TEST(CatalogueTable, EveryListedCommandIsBoundInOrderOrMarkedAbsent) {
  const auto& listed = full_list();
  ASSERT_EQ(listed.size(), 144u);
  // 80 in the list less the clipboard invite check, which waits for the main loop here, and the
  // four game progress commands, which save on their own strands.
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const Listed& l) { return l.mode == Mode::sync; }), 75);

  std::vector<std::string_view> expected, actual;
  for (const Listed& l : listed)
    if (l.bound == yes) expected.push_back(l.name);
  for (const Row& row : catalogue())
    if (!own_commands.contains(row.name)) actual.push_back(row.name);
  EXPECT_EQ(actual, expected) << "the catalogue holds exactly the bound rows, in the list's order";

  for (const Listed& l : listed) {
    SCOPED_TRACE(std::string(l.name));
    const Row* row = nullptr;
    for (const Row& r : catalogue())
      if (r.name == l.name) row = &r;
    if (l.bound == absent) {
      EXPECT_EQ(row, nullptr) << "bound now: take its absent mark off";
      continue;
    }
    ASSERT_NE(row, nullptr) << "marked bound but missing";
    EXPECT_EQ(row->mode, l.mode);
    EXPECT_EQ(std::vector<std::string_view>(row->keys), l.keys);
  }
}
