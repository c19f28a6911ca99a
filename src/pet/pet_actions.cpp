#include "pet/pet_actions.h"

#include <algorithm>
#include <limits>

#include "core/text.h"
#include "input/pause_guard.h"
#include "pet/handover_stage.h"
#include "pet/menus.h"
#include "pet/services.h"
#include "pet/visibility.h"
#include "pet/win7_layered.h"
#include "settings/settings_rules.h"
#include "pet/window_state.h"

namespace pimbrel::pet {

OrderedJson to_json(const PetRuntimeStatus& s) {
  OrderedJson o;
  o["visible"] = s.visible;
  o["pausedGuard"] = s.paused_guard;
  return o;
}

std::optional<std::string_view> emotion_for(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"happy", "happy"}, {"pet", "happy"},   {"angry", "angry"},     {"cross", "angry"}, {"boop", "boop"},
      {"sneeze", "boop"}, {"chin", "chin"},   {"heart", "chin"},      {"hearts", "chin"}, {"dizzy", "dizzy"},
      {"sleep", "sleep"}, {"nap", "sleep"},   {"curious", "curious"}, {"wake", "wake"},   {"reset", "wake"},
  };
  std::string key = text::ascii_lower(text::trim(name));
  for (auto [accepted, sent] : table)
    if (key == accepted) return sent;
  return std::nullopt;
}

PetActions::PetActions(Services& pet, Menus& menus, Hooks hooks) : pet_(pet), menus_(menus), hooks_(std::move(hooks)) {}

bool PetActions::paused() const {
  return hooks_.pause_guard ? hooks_.pause_guard->paused() : pet_.state.activities.pause_guard.load();
}

void PetActions::set_pause_guard(bool paused) {
  if (hooks_.pause_guard) {
    hooks_.pause_guard->set(paused);
    return;
  }
  pet_.state.activities.pause_guard.store(paused);
  show_pet(!paused);
  pet_.emit("", "zuno-pause-guard", paused);
}

void PetActions::show_pet(bool visible) {
  (void)pet_.on_main([&] {
    set_pet_visible(pet_, visible);
    return true;
  });
}

PetRuntimeStatus PetActions::status() {
  auto visible = pet_.on_main([this] {
    if (!pet_.host.has_window(pet_label)) return true;
    auto v = pet_.host.is_visible(pet_label);
    return v ? *v : true;
  });
  return {visible.value_or(true), paused()};
}

void PetActions::announce(const settings::AppSettings& s) {
  if (hooks_.sync_tray_checks) hooks_.sync_tray_checks(s);
  pet_.settings.broadcast(s);
}

PetRuntimeStatus PetActions::set_pet_visible_from_menu(bool visible) {
  if (visible) {
    if (paused()) set_pause_guard(false);
    auto now = pet_.settings.current();
    if (now.obs_hide_pet || now.live_hide_pet) {
      auto saved = pet_.settings.update([](settings::AppSettings& s) {
        s.obs_hide_pet = false;
        s.live_hide_pet = false;
      });
      // A failed write still lets the pet come back; the pages hear the record in memory.
      announce(saved ? *saved : pet_.settings.current());
    }
  }
  show_pet(visible);
  return status();
}

PetRuntimeStatus PetActions::toggle_pause_guard() {
  if (hooks_.pause_guard) hooks_.pause_guard->toggle();
  else set_pause_guard(!paused());
  return status();
}

void PetActions::set_treat_active(bool active) { pet_.state.activities.treat_active.store(active); }

void PetActions::set_fishing_active(bool active) {
  pet_.state.activities.fishing_active.store(active);
  if (active) cancel_handover_stage(pet_);
}

void PetActions::broadcast_pet_interaction(const Json& payload, bool exclude_main) {
  if (hooks_.obs_event) hooks_.obs_event("petInteraction", payload.dump());
  if (!exclude_main) {
    pet_.emit("", "zuno-pet-interaction", payload);
    return;
  }
  auto live = pet_.on_main([this] { return pet_.host.has_window("live"); });
  if (live && *live) pet_.emit("live", "zuno-pet-interaction", payload);
}

void PetActions::trigger_pet_emotion(std::string_view name) {
  auto emotion = emotion_for(name);
  if (!emotion) return;
  Json payload = {{"emotion", *emotion}, {"kind", "emotion"}, {"source", "menu"}};
  if (hooks_.obs_event) hooks_.obs_event("petInteraction", payload.dump());
  pet_.emit("", "zuno-pet-interaction", payload);
}

void PetActions::preview_scale(double scale) {
  pet_.emit("", "zuno-scale-preview", settings::normalize_scale(scale));
}
void PetActions::preview_opacity(double opacity) {
  pet_.emit("", "zuno-opacity-preview", settings::normalize_opacity(opacity));
  // The layered window applies the opacity itself: it shows the preview too.
  if (pet_.layered) pet_.layered->preview_opacity(opacity);
}
void PetActions::preview_sound_volume(double volume, bool muted) {
  pet_.emit("", "zuno-volume-preview", Json{{"muted", muted}, {"volume", settings::normalize_volume(volume)}});
}

void PetActions::open_tail_picker() {
  menus_.hide_context_menu();
  show_pet(true);
  pet_.emit("", "zuno-open-tail-picker", nullptr);
}

void PetActions::start_treat_feed(const std::optional<std::string>& flavor) {
  menus_.hide_context_menu();
  if (settings::is_3d_only_cat(pet_.settings.current().cat_breed)) {
    pet_.state.activities.treat_active.store(false);
    return;
  }
  std::string chosen = pet_.settings.current().treat_flavor;
  if (flavor) {
    auto saved = pet_.settings.update([&](settings::AppSettings& s) { s.treat_flavor = settings::normalize_treat_flavor(*flavor); });
    settings::AppSettings now = saved ? *saved : pet_.settings.current();
    chosen = saved ? now.treat_flavor : settings::normalize_treat_flavor(*flavor);
    pet_.settings.broadcast(now);
  }
  if (!paused()) show_pet(true);
  cancel_handover_stage(pet_);
  pet_.state.activities.treat_active.store(true);
  pet_.emit("", "zuno-treat-feed", Json{{"action", "start"}, {"flavor", chosen}});
}

Result<settings::AppSettings> PetActions::record_treat_fed(const std::optional<std::string>& flavor) {
  auto saved = pet_.settings.update([&](settings::AppSettings& s) {
    if (flavor) s.treat_flavor = settings::normalize_treat_flavor(*flavor);
    if (s.treat_fed_count < std::numeric_limits<std::uint32_t>::max()) ++s.treat_fed_count;
  });
  settings::AppSettings s = saved ? *saved : pet_.settings.current();
  pet_.settings.broadcast(s);
  return s;
}

void PetActions::fishing_command(const Json& cmd) {
  if (cmd.is_object()) {
    auto action = cmd.find("action");
    if (action != cmd.end() && action->is_string()) {
      const std::string a = action->get<std::string>();
      if (a == "start" || a == "feed-treat" || a == "summon-test") {
        menus_.hide_context_menu();
        if (!paused()) show_pet(true);
        cancel_handover_stage(pet_);
      }
      if (a == "start") pet_.state.activities.fishing_active.store(true);
      if (a == "stop") pet_.state.activities.fishing_active.store(false);
    }
  }
  pet_.emit("", "zuno-fishing-cmd", cmd);
}

Result<settings::AppSettings> PetActions::save_tail_picker_selection(const std::vector<std::string>& key_ids) {
  auto ids = settings::normalize_tail_key_ids(key_ids);
  auto saved = pet_.settings.update([&](settings::AppSettings& s) {
    s.tail_key_mode = "custom";
    s.tail_key_ids = ids;
  });
  if (!saved) {
    std::string message(tail_save_failed);
    return fail(message.replace(message.find("{}"), 2, saved.error()));
  }
  pet_.settings.broadcast(*saved);
  return *saved;
}
}  // namespace pimbrel::pet
