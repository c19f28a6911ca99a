#include "commands/catalogue.h"

#include "commands/bodies_activity.h"
#include "commands/bodies_agent.h"
#include "commands/bodies_autostart.h"
#include "commands/bodies_cats.h"
#include "commands/bodies_dropzone.h"
#include "commands/bodies_guards.h"
#include "commands/bodies_hot_update.h"
#include "commands/bodies_panels.h"
#include "commands/bodies_obs.h"
#include "commands/bodies_pet_window.h"
#include "commands/bodies_platform.h"
#include "commands/bodies_plugins.h"
#include "commands/bodies_progress.h"
#include "commands/bodies_settings.h"
#include "commands/bodies_shell.h"
#include "commands/bodies_social.h"
#include "commands/bodies_skills.h"
#include "commands/bodies_update.h"
#include "commands/bodies_wardrobe.h"
#include "pet/clipboard_worker.h"
#include "update/skills.h"

namespace pimbrel::commands {
namespace {
using enum Mode;
// Rows keep the catalogue's order; each area binds its rows as its bodies land.
const Row rows[] = {
    {"load_local_whale_avatar", background, {}, &load_local_whale_avatar},
    {"get_settings", sync, {}, &get_settings},
    {"trackpad_unavailable", sync, {}, &trackpad_unavailable},
    {"get_resolved_locale", sync, {}, &get_resolved_locale},
    {"trim_idle_memory", background, {"force"}, &trim_idle_memory},
    {"get_cats", sync, {}, &get_cats},
    {"get_game_active", sync, {}, &get_game_active},
    {"get_gpu_eco_active", sync, {}, &get_gpu_eco_active},
    {"get_tablet_active", sync, {}, &get_tablet_active},
    {"get_gamepad_active", sync, {}, &get_gamepad_active},
    {"get_admin_status", sync, {}, &get_admin_status},
    {"diagnose_macos_input", sync, {}, &diagnose_macos_input},
    {"get_macos_input_status", sync, {}, &get_macos_input_status},
    {"open_macos_input_permissions", sync, {}, &open_macos_input_permissions},
    {"restart_as_admin", background, {}, &restart_as_admin},
    {"linux_grant_input_access", background, {}, &linux_grant_input_access},
    {"get_mcp_config", sync, {}, &get_mcp_config},
    {"get_agent_hooks_config", sync, {}, &get_agent_hooks_config},
    {"get_obs_url", sync, {}, &get_obs_url},
    {"broadcast_pet_interaction", background, {"payload", "excludeMain"}, &broadcast_pet_interaction},
    {"trigger_pet_emotion", background, {"emotion"}, &trigger_pet_emotion},
    {"get_app_version", sync, {}, &get_app_version},
    // A page's settings patches on one strand: a page sends them without waiting (a drag, quick
    // toggles), so the one sent last must be the one stored last.
    {"update_settings", background, {"patch"}, &update_settings, "settings"},
    {"set_autostart_mode", background, {"autostart", "autostartAdmin"}, &set_autostart_mode, "settings"},
    {"open_context_menu", background, {"visualBounds"}, &open_context_menu},
    {"close_context_menu", background, {}, &close_context_menu},
    {"open_companion_panel", background, {"tab", "peerId", "pinned"}, &open_companion_panel},
    {"hide_companion_panel_briefly", background, {"durationMs"}, &hide_companion_panel_briefly},
    {"begin_menu_manual_resize", background, {"dir"}, &begin_menu_manual_resize},
    {"step_menu_manual_resize", sync, {"dx", "dy"}, &step_menu_manual_resize},
    {"end_menu_manual_resize", sync, {}, &end_menu_manual_resize},
    {"open_cat_studio_window", background, {}, &open_cat_studio_window},
    {"close_cat_studio_window", sync, {}, &close_cat_studio_window},
    {"set_companion_pinned", sync, {"pinned"}, &set_companion_pinned},
    {"open_friends_window", background, {}, &open_friends_window},
    {"social_status", sync, {}, &social_status},
    {"social_cached_home", sync, {}, &social_cached_home},
    {"social_connect", background, {"initialName"}, &social_connect},
    {"social_rpc", background, {"operation", "payload"}, &social_rpc},
    {"social_delete_account", background, {}, &social_delete_account},
    {"social_dismiss_invite", sync, {}, &social_dismiss_invite},
    // Background here: the X11 clipboard answers through the main loop, which a sync body would hold.
    {"social_check_clipboard_invite", background, {}, &social_check_clipboard_invite},
    {"get_obs_source_url", sync, {"aspect", "watermark", "autoEnable"}, &get_obs_source_url},
    {"get_presentation_guard_status", sync, {}, &get_presentation_guard_status},
    {"host_dropzone_read_file", background, {"token"}, &host_dropzone_read_file},
    {"host_dropzone_clear_batch", background, {"batchId"}, &host_dropzone_clear_batch},
    {"clipboard_read_image", background, {}, &clipboard_read_image},
    {"clipboard_write_image", background, {"mime", "dataBase64"}, &clipboard_write_image},
    {"get_runtime_trust_metrics", sync, {}, &get_runtime_trust_metrics},
    {"get_privacy_coverage", sync, {}, &get_privacy_coverage},
    {"enable_accessibility_switch", background, {}, &enable_accessibility_switch},
    {"hot_update_status", sync, {}, &hot_update_status},
    {"hot_update_confirm_healthy", sync, {}, &hot_update_confirm_healthy},
    {"hot_update_get_content_pack", sync, {}, &hot_update_get_content_pack},
    {"hot_update_check_now", background, {}, &hot_update_check_now},
    {"hot_update_apply_now", sync, {}, &hot_update_apply_now},
    {"hot_update_reset_builtin", sync, {}, &hot_update_reset_builtin},
    {"plugin_list_state", sync, {}, &plugin_list_state},
    {"plugin_sync_catalog", background, {}, &plugin_sync_catalog},
    {"plugin_enable", background, {"pluginId"}, &plugin_enable},
    {"plugin_disable", sync, {"pluginId", "purgeFiles"}, &plugin_disable},
    {"plugin_report_fault", sync, {"pluginId", "reason"}, &plugin_report_fault},
    {"plugin_clear_fault", sync, {"pluginId"}, &plugin_clear_fault},
    {"plugin_kv_get", sync, {"pluginId"}, &plugin_kv_get},
    {"plugin_kv_set", sync, {"pluginId", "value"}, &plugin_kv_set},
    {"emit_friends_typing_tap", sync, {"vk"}, &emit_friends_typing_tap},
    {"open_wardrobe_window", background, {"visualBounds"}, &open_wardrobe_window},
    {"close_wardrobe_window", background, {}, &close_wardrobe_window},
    {"get_wardrobe_state", sync, {}, &get_wardrobe_state},
    {"get_wardrobe_skin_assets", sync, {"id"}, &get_wardrobe_skin_assets},
    {"get_wardrobe_accessory_spec", sync, {"id"}, &get_wardrobe_accessory_spec},
    // The wardrobe's changes on one strand: each names the whole worn set or record it wants, so
    // the one sent last must be the one that lands (and is broadcast) last. The thumbnails keep
    // their own, so a removal is never overtaken by a picture saved before it.
    {"import_wardrobe_skin", background, {"payload"}, &import_wardrobe_skin, "wardrobe"},
    {"apply_wardrobe_skin", background, {"id"}, &apply_wardrobe_skin, "wardrobe"},
    {"delete_wardrobe_skin", background, {"id"}, &delete_wardrobe_skin, "wardrobe"},
    {"set_active_wardrobe_accessories", background, {"accessories", "assetSkinId", "persistToSkin"}, &set_active_wardrobe_accessories, "wardrobe"},
    {"import_wardrobe_accessory", background, {"payload", "equip"}, &import_wardrobe_accessory, "wardrobe"},
    {"delete_wardrobe_accessory", background, {"id"}, &delete_wardrobe_accessory, "wardrobe"},
    {"set_wardrobe_keep_open", sync, {"keep"}, &set_wardrobe_keep_open},
    {"get_wardrobe_thumbs", background, {"keys"}, &get_wardrobe_thumbs, "wardrobe-thumbs"},
    {"save_wardrobe_thumb", background, {"key", "dataUrl"}, &save_wardrobe_thumb, "wardrobe-thumbs"},
    {"delete_wardrobe_thumb_prefix", background, {"prefix"}, &delete_wardrobe_thumb_prefix, "wardrobe-thumbs"},
    {"open_plaza_url", sync, {"url"}, &open_plaza_url},
    {"skills_list", sync, {}, &skills_list},
    {"skills_install", background, {"code"}, &skills_install},
    {"skills_set_enabled", sync, {"id", "enabled"}, &skills_set_enabled},
    {"skills_uninstall", sync, {"id"}, &skills_uninstall},
    {"skills_load_package", sync, {"id"}, &skills_load_package},
    {"skills_storage_get", sync, {"id", "key"}, &skills_storage_get},
    {"skills_storage_set", sync, {"id", "key", "value"}, &skills_storage_set},
    {"skills_open_plaza_url", sync, {}, &skills_open_plaza_url},
    {"skills_open_source_url", sync, {"id"}, &skills_open_source_url},
    {"skills_open_window", background, {"id"}, &skills_open_window},
    {"activity_get_day", sync, {"date"}, &activity_get_day},
    {"activity_get_history", sync, {"limit"}, &activity_get_history},
    {"activity_clock_out", sync, {}, &activity_clock_out},
    {"activity_clear_clock_out", sync, {}, &activity_clear_clock_out},
    {"activity_get_workday_config", sync, {}, &activity_get_workday_config},
    {"activity_set_workday_config", sync, {"config"}, &activity_set_workday_config},
    {"skill_save_png", background, {"dataUrl", "filename"}, &skill_save_png},
    {"skill_copy_png", background, {"dataUrl"}, &skill_copy_png},
    {"skill_request_cat_snapshot", background, {"pose", "width", "height"}, &skill_request_cat_snapshot},
    {"skill_deliver_cat_snapshot", sync, {"reqId", "dataUrl", "mode", "breed"}, &skill_deliver_cat_snapshot},
    {"get_pet_runtime_status", sync, {}, &get_pet_runtime_status},
    {"set_pet_visible_from_menu", sync, {"visible"}, &set_pet_visible_from_menu},
    {"toggle_pause_guard_from_menu", sync, {}, &toggle_pause_guard_from_menu},
    {"get_display_selector_state", sync, {}, &get_display_selector_state},
    {"select_display_from_menu", sync, {"displayId"}, &select_display_from_menu},
    {"close_live_capture_window", background, {}, &close_live_capture_window},
    {"open_tail_picker_from_menu", background, {}, &open_tail_picker_from_menu},
    {"start_treat_feed_from_menu", background, {"flavor"}, &start_treat_feed_from_menu},
    {"set_treat_active", sync, {"active"}, &set_treat_active},
    {"set_fishing_active", sync, {"active"}, &set_fishing_active},
    // Background on one strand per game: a save syncs to disk twice and snapshots must land in
    // the order they were sent (the treat bag is taken from the newer side, not maximised).
    {"sync_fishing_state", background, {"snapshot"}, &sync_fishing_state, "fishing"},
    {"get_fishing_state", background, {}, &get_fishing_state, "fishing"},
    {"sync_knitting_state", background, {"snapshot"}, &sync_knitting_state, "knitting"},
    {"get_knitting_state", background, {}, &get_knitting_state, "knitting"},
    {"get_zarudu_config", background, {}, &get_zarudu_config, "zarudu"},
    {"save_zarudu_config", background, {"config"}, &save_zarudu_config, "zarudu"},
    {"fishing_command_from_menu", background, {"cmd"}, &fishing_command_from_menu},
    {"record_treat_fed", background, {"flavor"}, &record_treat_fed},
    {"preview_scale", background, {"scale"}, &preview_scale},
    {"preview_opacity", background, {"opacity"}, &preview_opacity},
    {"preview_sound_volume", background, {"volume", "muted"}, &preview_sound_volume},
    {"set_menu_open", sync, {"open"}, &set_menu_open},
    {"set_tail_picker_bounds", sync, {"bounds"}, &set_tail_picker_bounds},
    {"set_pet_hit_boxes", sync, {"boxes"}, &set_pet_hit_boxes},
    {"compress_clipboard_image", background, {}, &compress_clipboard_image},
    {"finish_clipboard_compression", background, {"report"}, &finish_clipboard_compression},
    {"save_tail_picker_selection", background, {"keyIds"}, &save_tail_picker_selection, "settings"},
    {"set_dragging", background, {"dragging"}, &set_dragging},
    {"set_peek_edge", background, {"edge"}, &set_peek_edge},
    {"sync_peek_edge_after_drag", background, {}, &sync_peek_edge_after_drag},
    {"start_pet_drag", background, {}, &start_pet_drag},
    {"wait_linux_drag_end", background, {}, &wait_linux_drag_end},
    {"set_update_banner_open", sync, {"open", "heightLog"}, &set_update_banner_open},
    {"set_headroom_banner_open", sync, {"open"}, &set_headroom_banner_open},
    {"is_win7_ulw_mode", sync, {}, &is_win7_ulw_mode},
    {"win7_present_frame", sync, {}, &win7_present_frame},
    {"win7_sync_overlay", sync, {"rects", "focusMenu"}, &win7_sync_overlay},
    {"save_window_pos", background, {}, &save_window_pos},
    {"reset_position", background, {}, &reset_position},
    {"create_desktop_shortcut", background, {}, &create_desktop_shortcut},
    {"get_cached_update_info", sync, {}, &get_cached_update_info},
    {"check_for_update", background, {}, &check_for_update},
    {"install_update", background, {"info"}, &install_update},
    {"open_release_page", sync, {"url"}, &open_release_page},
    {"begin_handover_stage", background, {"stageId"}, &begin_handover_stage},
    {"end_handover_stage", background, {"stageId"}, &end_handover_stage},
    {"set_agent_bubble_headroom", background, {"requestedLog", "requestedHorizLog", "expectedEpoch"}, &set_agent_bubble_headroom},
    {"get_pause_hotkey_status", sync, {}, &get_pause_hotkey_status},
    {"quit_app", background, {}, &quit_app},
};
}  // namespace

std::span<const Row> catalogue() { return rows; }

bool allowed_outside_capability(std::string_view label, std::string_view command) {
  // The skill host reaches the activity commands; their bodies check the permission.
  if (label == activity_caller && is_activity_command(command)) return true;
  // The clipboard worker reads and writes the clipboard and reports; nothing else.
  if (label == pet::clipboard_worker_label)
    return command == "clipboard_read_image" || command == "clipboard_write_image" ||
           command == "finish_clipboard_compression";
  // The skill host's own commands; the bodies check the running skill and its permissions.
  if (label == skills::host_label) return is_skill_host_command(command);
  return false;
}
}  // namespace pimbrel::commands
