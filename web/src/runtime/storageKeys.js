// Every web-storage key the pages keep, in one place: the pages share one storage, so two
// modules must never pick the same name by accident. Local storage unless marked session.

export const THEME = 'tovuna_apple_theme_v1';
export const ANALYTICS_ANON_ID = 'tovuna_analytics_anon_id_v1';
export const ANALYTICS_ENABLED = 'tovuna_analytics_enabled_v1';
export const ANALYTICS_QUEUE = 'tovuna_analytics_queue_v1';
export const PROGRESSION = 'tovuna_v040_progression_v1';
export const CUSTOM_CAT_THUMB = 'tovuna_custom_cat_thumb_v1';
export const CUSTOM_CAT_NAME = 'tovuna_custom_cat_name_v1';
export const PLUGINS_PREVIEW_STATE = 'tovuna_plugins_preview_state_v1';
export const PLUGIN_KV_PREFIX = 'tovuna_plugin_kv_v1_';
export const TOOLBOX_CUSTOM_ORDER = 'tovuna_toolbox_custom_order_v1';
export const PENDING_OPEN_PLUGIN = 'tovuna_pending_open_plugin_v1';
export const PENDING_DROP_JOB = 'tovuna_pending_drop_job_v1';
export const CAT_NEST_STASH = 'tovuna_cat_nest_stash_v1';
export const SAVINGS_LEDGER = 'tovuna_savings_ledger_v1';
export const SOLO_REWARDS = 'tovuna_solo_rewards_v1';
export const AUTOSTART_NUDGE = 'tovuna_autostart_nudge_v1';
export const PET_PRESENCE = 'tovuna_pet_presence_v1';
export const PET_MAIL = 'tovuna_pet_mail_v1';
export const PLUGIN_CORNER_PIN = 'tovuna_plugin_corner_pin_v1';
export const SOCIAL_DND = 'tovuna_social_dnd';
export const SOCIAL_HOME_CACHE = 'tovuna_social_home_cache_v1';
export const DISMISSED_BANNERS = 'tovuna_dismissed_banners_v1';
export const PENDING_ROOM_PEER = 'tovuna_pending_room_peer_v1';
export const TRAVEL_OPEN_ALBUM = 'tovuna_travel_open_album';
export const MOOD_MODE = 'tovuna_mood_mode';
export const ONBOARD = 'tovuna_onboard_v1';
export const AGILITY = 'tovuna_agility_v1';
export const ZARUDU_25D = 'tovuna_zarudu25d_v2';
export const FISHING = 'pimbrel_fishing_v1';
export const KNITTING = 'pimbrel_knitting_v1';
export const DESKTOP_CAFE = 'pimbrel_desktop_cafe_v1';
export const CAFE_ACTIVE = 'pimbrel_cafe_active_v1';
export const DISMISSED_UPDATE_VERSION = 'pimbrel_dismissed_update_version';
export const ADMIN_GAME_HINT_DISMISSED = 'pimbrel_admin_game_hint_dismissed';
export const WAYLAND_INPUT_HINT_DISMISSED = 'pimbrel_wayland_input_hint_dismissed';
// session storage
export const OBS_TOKEN_RELOAD = 'pimbrel_obs_token_reload';
export const FISHING_TEST_TARGET = 'pimbrel_fishing_test_target';

export const pluginKvKey = (pluginId) => PLUGIN_KV_PREFIX + pluginId;
