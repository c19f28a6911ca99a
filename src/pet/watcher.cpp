#include "pet/watcher.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/log.h"
#include "core/threads.h"
#include "input/input_state.h"
#include "pet/drag.h"
#include "pet/fullscreen_yield.h"
#include "pet/services.h"
#include "pet/stage_state.h"
#include "pet/win7_layered.h"
#include "pet/window_state.h"
#include "settings/settings_rules.h"

namespace pimbrel::pet {

OrderedJson to_json(const CursorInfo& c) {
  OrderedJson o;
  o["relX"] = c.rel_x;
  o["relY"] = c.rel_y;
  o["insideWindow"] = c.inside_window;
  o["overCat"] = c.over_cat;
  o["altOverride"] = c.alt_override;
  o["hoverFade"] = c.hover_fade;
  return o;
}

void Watcher::idle(WatcherOutput& out, int ms) {
  press_ms_.reset();
  prev_pressed_ = true;  // a button held through the idle time is no new press
  prev_hit_ = false;
  tick_ms_ = ms;
  out.next_tick_ms = ms;
}

WatcherOutput Watcher::tick(const WatcherInput& in) {
  WatcherOutput out;
  out.next_tick_ms = tick_ms_;
  if (in.paused) return idle(out, tick_paused_ms), out;
  if (in.display_asleep) return idle(out, tick_display_asleep_ms), out;
  if (!in.window_exists || !in.window_visible) return idle(out, tick_paused_ms), out;
  if (!in.window || !in.pointer) return out;  // unreadable: try again at the same pace

  const platform::Rect win{in.window->x, in.window->y, std::max(in.window->w, 1), std::max(in.window->h, 1)};
  const platform::Point cur = in.pointer->position;
  const double scale = in.scale;
  const double s = settings::normalize_scale(in.settings_scale);
  const std::string_view layout = layout_class(in.keyboard_layout);
  const std::string_view fade_mode = (in.hover_fade_mode == "ctrl" || in.hover_fade_mode == "locked") ? std::string_view(in.hover_fade_mode) : "off";
  const bool peeking = in.peek_edge == "left" || in.peek_edge == "right";

  // Base box and cat box.
  Insets ins = effective_headroom_insets(in.insets, win.w, win.h);
  double base_left = win.x + ins.left, base_top = win.y + ins.top;
  double base_w = in.stage_base_width_log ? *in.stage_base_width_log * scale : std::max(win.w - ins.left - ins.right, 1);
  base_w = std::max(base_w, 1.0);
  double base_h = std::max(win.h - ins.top, 1);
  double nx = (cur.x - base_left) / base_w, ny = (cur.y - base_top) / base_h;
  bool inside_base = nx >= 0 && nx <= 1 && ny >= 0 && ny <= 1;
  double H = std::max(base_h / std::max(scale, 1e-9), 1.0);
  double nx2 = nx, ny2 = ny;
  // Clicks follow what the page draws: its own word on the renderer before the settings' wish.
  const std::string_view drawn = in.page_boxes && in.page_boxes->drawn ? std::string_view(*in.page_boxes->drawn) : std::string_view(in.render_mode);
  if (cat_drawn_in_corner(in.cat_breed, drawn)) {
    CatBoxScale r = cat_box_scale(layout, s, std::max(base_w / std::max(scale, 1e-9), 1.0), H);
    nx2 = (nx - (1 - r.rx)) / r.rx;
    ny2 = (ny - (1 - r.ry)) / r.ry;
  }
  bool inside_cat = nx2 >= 0 && nx2 <= 1 && ny2 >= 0 && ny2 <= 1;
  bool in_hit_box = peeking ? inside_base : inside_cat;

  CatHit hit;
  if (peeking && inside_base) hit = hit_test_cat(nx, ny, layout, in.peek_edge);
  else if (!peeking && inside_cat) hit = hit_test_cat(nx2, ny2, layout, in.peek_edge);

  bool page_hit = inside_base && in.tail && hits_page_rects(*in.tail, nx, ny, true);

  // What the page really draws: the model's bands take the pointer only over painted cells, a
  // peeking cat where it is painted (its head leans out of the model's ellipse), and the page's
  // controls by their own boxes.
  bool control_hit = false;
  if (in.page_boxes) {
    const double f = std::max(scale, 1e-9);
    const double lx = (cur.x - win.x) / f, ly = (cur.y - win.y) / f;
    bool painted = in.page_boxes->cat && mask_hit(*in.page_boxes->cat, lx, ly);
    if (peeking) hit = {painted && inside_base, painted && inside_base};
    else hit = {hit.any && painted, hit.body && painted};
    control_hit = controls_hit(*in.page_boxes, lx, ly);
  }

  // Banner bands.
  bool update_band = false;
  if (in.update_banner_open && cur.x >= win.x && cur.x <= win.x + win.w && ny >= 0) {
    std::uint32_t h = in.update_banner_height;
    double hl = h >= 55 ? std::min<double>(h, 240) : 54, cap = h >= 55 ? 0.9 : 0.55;
    update_band = ny <= std::min(cap, std::max(0.19, hl / H));
  }
  bool headroom_band = false;
  if (in.headroom_banner_open && cur.x >= win.x && cur.x <= win.x + win.w && cur.y >= win.y) {
    double ratio = peeking ? 0.3 : std::clamp(54 / H, 0.19, 0.55);
    double t = std::max(0.0, ins.top / std::max(scale, 0.1));
    double band = std::min(std::max(ratio * H, 58.0) + t, t + H);
    headroom_band = band * scale >= cur.y - win.y;
  }

  // Modifiers, lock and hover fade.
  bool alt = in.pointer->alt || in.alt_flag;
  bool locked_through = in.click_through_locked && !alt;
  bool ctrl = fade_mode != "off" && (in.pointer->ctrl || in.ctrl_flag);
  bool dragging = in.dragging;
  bool fade_blocked = press_ms_ || dragging || in.update_banner_open || in.panel_open || in.fishing_active ||
                      in.treat_active || headroom_band || in.tail || alt || !in_hit_box;
  bool hover_fade = false;
  if (!fade_blocked) {
    if (fade_mode == "ctrl") hover_fade = ctrl;
    else if (fade_mode == "locked") hover_fade = ctrl || in.click_through_locked;
  }
  bool forced_through = hover_fade || locked_through;
  bool over_cat = hit.body && !forced_through;

  // Press tracking.
  bool pressed = in.pointer->primary_down || in.hook_left_down;
  bool new_press = false;
  bool skip_press = dragging || forced_through || in.update_banner_open || in.panel_open || in.fishing_active ||
                    in.treat_active || headroom_band || in.tail || control_hit;
  if (skip_press) {
    press_ms_.reset();
  } else if (pressed && !prev_pressed_) {
    // A press on a window that covers the cat is that window's, never a drag of the cat. A fast
    // flick may already have carried the pointer off the cat by the first tick that sees the
    // button: the press was where the pointer was on the cat a tick ago, and the drag keeps
    // that grip (else the cat is left behind by the distance already moved). Only while the
    // pointer is still over the pet window itself: a press beside it, or on a window over it,
    // belongs to that other window.
    bool over = in.pointer_over_window.value_or(true);
    if (hit.any && over) {
      press_ms_ = in.now_ms;
      press_at_ = cur;
      new_press = true;
    } else if (prev_hit_ && prev_at_ && applied_ == std::optional<bool>(false) && win.contains(cur) &&
               in.pointer_over_window.value_or(true)) {
      press_ms_ = in.now_ms;
      press_at_ = *prev_at_;
      new_press = true;
      if (std::hypot(double(cur.x - press_at_.x), double(cur.y - press_at_.y)) >= 10) {
        out.start_drag = press_at_;
        press_ms_.reset();
      }
    }
  } else if (pressed && prev_pressed_ && press_ms_) {
    double d = std::hypot(double(cur.x - press_at_.x), double(cur.y - press_at_.y));
    if (d >= 10 || (d >= 6 && in.now_ms - *press_ms_ >= 45)) {
      out.start_drag = press_at_;
      press_ms_.reset();
    }
  } else if (!pressed && press_ms_) {
    double d = std::hypot(double(cur.x - press_at_.x), double(cur.y - press_at_.y));
    if (in.now_ms - *press_ms_ <= 320 && d < 6) {
      double f = std::max(scale, 0.1);
      out.tap = std::pair{(press_at_.x - win.x) / f, (press_at_.y - win.y) / f};
    }
    press_ms_.reset();
  }
  prev_pressed_ = pressed;
  prev_hit_ = hit.any && !pressed && !skip_press && in.pointer_over_window.value_or(true);
  prev_at_ = cur;

  // Interactivity.
  bool through;
  if (dragging || new_press || (press_ms_ && pressed) || out.start_drag) {
    through = false;
  } else {
    // Once the page tells what it draws, the banner band at the top counts only where a control
    // is: the rest of the band stays click-through like any other empty part of the window.
    bool band = headroom_band && !in.page_boxes;
    bool interactive = page_hit || control_hit || band || in.fishing_active || in.treat_active || update_band ||
                       (hit.any && !forced_through);
    through = !interactive;
  }
  if (!applied_ || *applied_ != through) {
    applied_ = through;
    mismatches_ = 0;
    out.apply_click_through = through;
  } else if (in.real_click_through && (inside_base || in.now_ms - last_verify_ms_ >= 250)) {
    // Something else may have changed the window's input: put it back after three looks.
    last_verify_ms_ = in.now_ms;
    if (*in.real_click_through == *applied_) {
      mismatches_ = 0;
    } else if (++mismatches_ >= 3) {
      mismatches_ = 0;
      out.apply_click_through = through;
    }
  }

  // Cursor report.
  CursorInfo now{nx2, ny2, inside_cat, over_cat, alt, hover_fade};
  bool changed = !had_report_ || now.over_cat != last_.over_cat || now.inside_window != last_.inside_window ||
                 now.alt_override != last_.alt_override || locked_through != last_locked_ || now.hover_fade != last_.hover_fade;
  bool moved = !report_at_ || std::abs(cur.x - report_at_->x) >= 2 || std::abs(cur.y - report_at_->y) >= 2;
  std::uint64_t interval = inside_cat ? 30 : in.game_or_eco ? 90 : 45;
  bool due = !had_report_ || in.now_ms - report_ms_ >= interval;
  double dist = std::hypot(nx2 - 0.5, ny2 - 0.42);
  bool send = changed;
  if (!send && moved && due) {
    bool idle_input = in.last_input_emit_ms == 0 || in.now_ms - in.last_input_emit_ms >= 1501;
    send = dist <= 0.95 || last_.inside_window || last_.over_cat || last_near_ || last_.alt_override ||
           in.eye_gaze_window || idle_input || over_cat || alt || inside_cat;
    if (!send) {
      last_near_ = false;
      last_.alt_override = false;
    }
  }
  if (send) {
    out.cursor = now;
    last_near_ = dist <= 0.95;
    report_ms_ = in.now_ms;
    report_at_ = cur;
    last_ = now;
    last_locked_ = locked_through;
    had_report_ = true;
  }

  // Next tick.
  bool near_window = nx >= -0.15 && nx <= 1.15 && ny >= -0.15 && ny <= 1.15;
  int next;
  if (press_ms_ || new_press) next = tick_press_ms;
  else if (near_window || in.panel_open || dragging || headroom_band) next = tick_near_ms;
  else if (hover_fade || alt || in.tail) next = tick_near_ms;
  // Far away with the cat deep asleep and no input since: the pointer has not moved, and a move
  // wakes the page before it could reach the window.
  else if (in.page_resting) next = in.input_told ? tick_far_resting_woken_ms : tick_far_resting_ms;
  else next = in.game_or_eco ? tick_far_game_ms : tick_far_ms;
  tick_ms_ = next;
  out.next_tick_ms = next;
  out.wake_on_input = next == tick_far_resting_woken_ms;
  return out;
}

// ---- the thread ------------------------------------------------------------------------------

namespace {
struct WindowFacts {
  bool exists = false, visible = false;
  std::optional<platform::Rect> rect;
  double scale = 1.0;
  std::optional<bool> click_through;  // the input shape as the display server has it
};
}  // namespace

void run_pet_window_watcher(std::stop_token stop, Services& pet) {
  // The set-up table starts this thread without a name of its own; one here lets `top -H` and
  // the CPU benchmark tell it from the main thread.
  threads::name_current("pimbrel-watcher");
  Watcher watcher;
  int sleep_ms = 25;
  double scale = 1.0;
  std::optional<platform::Size> scale_size;
  std::uint64_t scale_read_ms = 0;
  // The window's facts as last read on the main thread, with the host's change count then.
  std::optional<WindowFacts> facts;
  std::uint64_t facts_changes = 0, facts_ms = 0;
  constexpr std::uint64_t recheck_ms = 250;
  // One drag thread at a time, joined before the next starts (and when the watcher ends); a drag
  // ends on release, pause, quit or its time limit.
  std::jthread drag;
  fullscreen_yield::Driver yield;
  // Resting far from the cat the wait ends with the first input the hook sees; the inputs counted
  // before the pointer was last read are the ones already looked at.
  bool input_wait = false;
  std::uint64_t inputs_seen = 0, last_tick_ms = 0;
  // A change of the front ends the rest too, so a window a program makes full-screen over a
  // resting cat is yielded to at the yield step's own pace, not a slow tick later.
  struct FrontWakes {
    platform::ForegroundProbe* probe;
    threads::Wakeup* wakes;
    ~FrontWakes() {
      if (probe) probe->stop_waking(wakes);
    }
  } front_wakes{pet.foreground, &pet.input.hook_input};
  if (pet.foreground) pet.foreground->also_wake(&pet.input.hook_input);
  while (!stop.stop_requested() && !pet.quitting()) {
    if (input_wait) {
      bool woken = pet.input.hook_input.wait(stop, std::chrono::milliseconds(sleep_ms), inputs_seen, pet.quit);
      if (stop.stop_requested() || pet.quitting()) break;
      // A hand moving the mouse sends many moves a second: they wake at most the far pace.
      std::uint64_t since = input::monotonic_ms() - last_tick_ms;
      if (woken && since < std::uint64_t(tick_far_ms) &&
          !pet.wait_while_running(stop, std::chrono::milliseconds(tick_far_ms - since)))
        break;
    } else if (!pet.wait_while_running(stop, std::chrono::milliseconds(sleep_ms))) {
      break;
    }
    try {
      inputs_seen = pet.input.hook_input.count();
      WatcherInput in;
      in.now_ms = input::monotonic_ms();
      last_tick_ms = in.now_ms;
      in.paused = pet.state.activities.pause_guard.load();
      in.display_asleep = pet.input.display_asleep.load();
      // Paused or with the display off the tick only idles: nothing of the desktop is read.
      if (!in.paused && !in.display_asleep) {
        if (auto p = pet.monitors.pointer()) in.pointer = *p;
        // The window's facts are read on the main thread only when they can have changed: the host
        // counts its own changes and the desktop's reports. Where the desktop does not tell of
        // other programs' changes to the input shape, it is re-read on every tick over the window
        // and at least every 250 ms; where it does, a kept reading is what the window has now.
        std::uint64_t changes = pet.host.window_changes();
        const bool shape_told = pet.host.counts_foreign_shape_changes();
        bool over_cached = in.pointer && facts && facts->rect && facts->rect->contains(in.pointer->position);
        bool fresh = facts && changes == facts_changes &&
                     (shape_told || (in.now_ms - facts_ms < recheck_ms && !over_cached));
        if (!fresh) {
          auto read = pet.on_main([&pet] {
            WindowFacts f;
            f.exists = pet.host.has_window(pet_label);
            if (!f.exists) return f;
            auto v = pet.host.is_visible(pet_label);
            f.visible = v && *v;
            if (auto r = pet.host.outer_rect(pet_label)) f.rect = *r;
            if (auto sc = pet.host.scale_factor(pet_label)) f.scale = *sc;
            if (auto through = pet.host.ignores_pointer(pet_label)) f.click_through = *through;
            return f;
          });
          if (!read) break;
          facts = *read;
          facts_changes = changes;
          facts_ms = in.now_ms;
        }
        in.window_exists = facts->exists;
        in.window_visible = facts->visible;
        in.window = facts->rect;
        // A kept reading says nothing new about the input shape, unless no change to it can have
        // gone uncounted.
        if (!fresh || shape_told) in.real_click_through = facts->click_through;
        // The scale is re-read only after a size change or 2 s.
        platform::Size size = facts->rect ? platform::Size{facts->rect->w, facts->rect->h} : platform::Size{};
        if (!scale_size || !(*scale_size == size) || in.now_ms - scale_read_ms >= 2000) {
          scale = facts->scale;
          scale_size = size;
          scale_read_ms = in.now_ms;
        }
        in.scale = scale;
        settings::AppSettings s = pet.settings.current();
        in.keyboard_layout = s.keyboard_layout;
        in.hover_fade_mode = s.hover_fade_mode;
        in.cat_breed = s.cat_breed;
        in.render_mode = s.render_mode;
        in.settings_scale = s.scale;
        in.eye_gaze_window = s.eye_gaze_mode == "window";
        in.click_through_locked = s.click_through_locked;
        in.panel_open = pet.state.menu.open.load() || pet.state.wardrobe.open.load();
        in.dragging = pet.state.pet.dragging.load() || pet.native_drag_running.load();
        in.update_banner_open = pet.state.banners.update_open.load();
        in.update_banner_height = pet.state.banners.update_height.load();
        in.headroom_banner_open = pet.state.banners.headroom_open.load();
        in.treat_active = pet.state.activities.treat_active.load();
        in.fishing_active = pet.state.activities.fishing_active.load();
        in.peek_edge = pet.peek_edge();
        {
          std::lock_guard lock(pet.tail_lock);
          in.tail = pet.tail_bounds;
        }
        {
          std::lock_guard lock(pet.hit_boxes_lock);
          in.page_boxes = pet.hit_boxes;
        }
        in.insets = pet.headroom.applied();
        auto stage = pet.stage.read();
        if (stage.active) in.stage_base_width_log = stage.saved.base_width;
        in.game_or_eco = pet.input.game_active.load() || pet.input.gpu_eco.load();
        std::uint64_t rested = pet.state.pet.page_rested_ms.load();
        in.hook_left_down = pet.input.left_button_down.load();
        in.alt_flag = pet.input.alt_held.load();
        in.ctrl_flag = pet.input.ctrl_held.load();
        in.last_input_emit_ms = std::max(pet.input.last_move_emit_ms.load(), pet.input.last_key_press_ms.load());
        in.page_resting = rested != 0 && in.last_input_emit_ms < rested;
        in.input_told = pet.input.mouse_observed.load() && !pet.input.input_suspended.load();
        // Whose press it would be: asked while a button is down, and over the window (so that
        // a press seen a tick late still knows whether the cat was uncovered before it).
        bool over_rect = in.pointer && in.window && in.window->contains(in.pointer->position);
        if (in.pointer && (in.pointer->primary_down || in.hook_left_down || over_rect)) {
          auto over = pet.on_main([&pet]() -> std::optional<bool> {
            // In the layered mode the cat shows in the layered window, not in "main".
            if (pet.layered) return pet.layered->under_pointer();
            auto r = pet.host.under_pointer(pet_label);
            return r ? std::optional<bool>(*r) : std::nullopt;
          });
          if (over) in.pointer_over_window = *over;
        }
      }
      WatcherOutput out = watcher.tick(in);
      sleep_ms = out.next_tick_ms;
      input_wait = out.wake_on_input;
      if (auto due = yield.tick(pet, in)) sleep_ms = std::min(sleep_ms, std::max(*due, 1));
      if (out.apply_click_through) {
        bool through = *out.apply_click_through;
        if (pet.layered) pet.layered->set_click_through(through);
        pet.host.post([&pet, through] {
          // An empty input region lets every click through; none gives the whole window input.
          std::vector<platform::Rect> none;
          if (through) (void)pet.host.set_input_region(pet_label, std::span<const platform::Rect>(none));
          else (void)pet.host.set_input_region(pet_label, std::nullopt);
        });
      }
      if (out.cursor) pet.emit(pet_label, "zuno-cursor", to_json(*out.cursor));
      if (out.cursor && pet.layered) pet.layered->set_hover_fade(out.cursor->hover_fade);
      if (out.tap) {
        Json tap;
        tap["clientX"] = out.tap->first;
        tap["clientY"] = out.tap->second;
        pet.emit(pet_label, "zuno-native-tap", tap);
      }
      if (out.start_drag) {
        platform::Point at = *out.start_drag;
        if (drag.joinable() && !pet.native_drag_running.load()) drag.join();
        if (!drag.joinable())
          drag = threads::start_named("pimbrel-pet-drag", [&pet, at] { (void)run_native_drag(pet, {true, at}); });
      }
    } catch (const std::exception& e) {
      // A failed tick never leaves the window stuck: the next one applies the state afresh.
      log::line("pet-window watcher", e.what());
      watcher = Watcher{};
      sleep_ms = 50;
      input_wait = false;
    }
  }
}
}  // namespace pimbrel::pet
