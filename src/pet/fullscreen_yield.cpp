#include "pet/fullscreen_yield.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/text.h"
#include "pet/services.h"
#include "pet/win7_layered.h"
#include "platform/stacking.h"

namespace pimbrel::fullscreen_yield {
namespace {
// Remote desktops, virtual machines and screen sharing viewers: the window of another computer,
// which the cat must not cover even when it leaves a sliver of the monitor free. The Windows names
// count too: such a client run through a compatibility layer keeps its own file name.
constexpr std::array remote_client_exes{
    "mstsc.exe",   "msrdc.exe",      "windowsapp.exe", "rdclient.exe",        "wfica32.exe",   "vmware-view.exe",
    "vmplayer.exe", "vmware.exe",    "virtualboxvm.exe", "rustdesk.exe",      "todesk.exe",    "sunloginclient.exe",
    "parsec.exe",  "remmina",        "xfreerdp",       "xfreerdp3",           "sdl-freerdp",   "vncviewer",
    "xtigervncviewer", "xvnc4viewer", "remote-viewer", "virt-viewer",         "virtualbox",    "virtualboxvm",
    "vmplayer",    "vmware",         "rustdesk",       "parsec"};
constexpr std::array screenshot_tool_exes{
    "snipaste.exe", "pixpin.exe",  "screenclippinghost.exe", "snippingtool.exe", "sharex.exe",      "fscapture.exe",
    "flameshot.exe", "greenshot.exe", "lightshot.exe",       "picpick.exe",      "snip.exe",        "iscreenshot.exe",
    "flameshot",    "spectacle",   "gnome-screenshot",       "ksnip",            "xfce4-screenshooter"};

constexpr std::array chat_app_exes{"wechat.exe", "weixin.exe", "wechatappex.exe", "qq.exe", "tim.exe", "dingtalk.exe",
                                   "feishu.exe", "lark.exe",   "wxwork.exe",      "wechat", "qq",     "linuxqq",
                                   "dingtalk",   "feishu",     "bytedance-feishu", "lark",  "wemeetapp"};

template <std::size_t N>
bool listed(const std::array<const char*, N>& table, std::string_view exe) {
  std::string lower = text::ascii_lower(exe);
  return std::any_of(table.begin(), table.end(), [&](const char* name) { return lower == name; });
}

int max_claims(bool quiet) { return quiet ? 2 : 3; }
std::uint64_t first_backoff(int count, bool quiet) {
  constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::array<std::uint64_t, 3> normal{250, 600, 1200}, calm{350, 1000, never};
  return count < 0 || count > 2 ? never : (quiet ? calm : normal)[static_cast<std::size_t>(count)];
}
std::uint64_t second_backoff(int count, bool quiet) {
  constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::array<std::uint64_t, 3> normal{0, 350, 900}, calm{0, 700, never};
  return count < 0 || count > 2 ? never : (quiet ? calm : normal)[static_cast<std::size_t>(count)];
}

// Where a window lies in the stacking order (bottom first); nullopt when it is not listed.
std::optional<std::size_t> stack_index(const std::vector<unsigned long>& stacking, unsigned long id) {
  auto it = std::find(stacking.begin(), stacking.end(), id);
  if (it == stacking.end()) return std::nullopt;
  return static_cast<std::size_t>(it - stacking.begin());
}
}  // namespace

bool is_remote_client(std::string_view exe, std::string_view class_name) {
  return text::ascii_lower(class_name) == "tscshellcontainerclass" || listed(remote_client_exes, exe);
}

bool is_screenshot_tool(std::string_view exe) { return listed(screenshot_tool_exes, exe); }

bool is_chat_app(std::string_view exe) { return listed(chat_app_exes, exe); }

Scan scan_windows_above_pet(const std::vector<platform::StackedWindow>& top_down, const ScanContext& c) {
  using platform::WindowKind;
  Scan out;
  for (const auto& w : top_down) {
    if (w.id == c.pet_id) {
      out.pet_seen = true;
      continue;
    }
    if (!out.pet_seen && c.fg_overlaps && w.id == c.fg) out.fg_above = true;
    if (w.hidden || (w.pid != 0 && w.pid == c.own_pid) || w.frame.empty()) continue;
    const bool of_fg = w.pid != 0 && w.pid == c.fg_pid;
    const int least = c.quiet && of_fg ? 16 : 40;
    if (w.frame.w < least || w.frame.h < least) continue;
    // Tooltips take no clicks and come and go with the pointer.
    if (!overlaps(c.pet, w.frame) || w.kind == WindowKind::tooltip) continue;
    const bool shell_popup =
        w.kind == WindowKind::notification || w.kind == WindowKind::dock || w.kind == WindowKind::menu;
    const bool tool = w.kind == WindowKind::utility || w.skip_taskbar;
    // While a game runs, its own overlays over the pet are left to cover it.
    if (c.quiet && of_fg && w.above && tool && !shell_popup) {
      if (!out.pet_seen) out.covered = true;
      continue;
    }
    if (w.frame.w < 40 || w.frame.h < 40) continue;
    if (shell_popup) {
      if (!out.pet_seen) out.covered = true;
      else if (w.above) out.topmost_below = w.id;
      else out.shell_popup_below = w.id;
      continue;
    }
    if (!w.above) continue;
    bool record = false;
    if (tool && w.frame.w >= 100 && w.frame.w <= 960 && w.frame.h >= 44 && w.frame.h <= 640) {
      record = true;  // a notification-sized popup
    } else {
      auto monitor = platform::nearest_monitor(w.frame, c.monitors);
      bool near_full = monitor && is_near_fullscreen(w.frame, *monitor);
      // NOTE: on this desktop a window kept above the others is one the user pinned there (a
      // note, a video's picture in picture): the pet steps behind it unless it fills the screen.
      record = is_screenshot_tool(w.exe) || (near_full && is_chat_app(w.exe)) || !near_full;
    }
    if (!record) continue;
    if (!out.pet_seen) out.covered = true;
    else out.topmost_below = w.id;
  }
  return out;
}

bool is_near_fullscreen(const platform::Rect& r, const platform::Rect& m) {
  return r.w * 100LL >= std::max(m.w, 1) * 96LL && r.h * 100LL >= std::max(m.h, 1) * 96LL && r.x <= m.x + 8 &&
         r.y <= m.y + 8;
}

bool overlaps(const platform::Rect& a, const platform::Rect& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

Classification classify(const View& v) {
  Classification c;
  if (!v.desktop.active || !v.pet_rect) return c;
  const platform::ForegroundWindow& fg = *v.desktop.active;
  if (fg.id == 0 || fg.id == v.pet_id || fg.pid == 0 || fg.pid == v.desktop.own_pid) return c;
  // Panels, the desktop, notifications and menus are never full screen.
  if (platform::is_shell_kind(fg.kind)) return c;
  // A window whose frame cannot be read counts as overlapping: the other tests decide.
  c.overlaps = fg.frame.empty() || overlaps(*v.pet_rect, fg.frame);
  if (fg.hidden) return c;
  auto monitor = platform::nearest_monitor(fg.frame, v.desktop.monitors);
  // The window manager's full-screen state over the whole monitor: what a game or a video player
  // asks for; the pet yields to it on its monitor even where the two do not overlap.
  bool exclusive = fg.fullscreen && monitor && platform::covers_monitor(fg.frame, *monitor);
  if (!c.overlaps) {
    auto pet_monitor = platform::nearest_monitor(*v.pet_rect, v.desktop.monitors);
    if (exclusive && pet_monitor && *monitor == *pet_monitor) c.kind = Kind::exclusive;
    return c;
  }
  if (exclusive) {
    c.kind = Kind::exclusive;
    return c;
  }
  if (!monitor) return c;
  // (a) A borderless window over the whole monitor; a maximised one is an ordinary window that
  // happens to fill a monitor without panels.
  bool maximized = fg.maximized_h && fg.maximized_v;
  bool covering = v.yield_on_fullscreen && platform::covers_monitor(fg.frame, *monitor) && !maximized;
  // (b) Remote desktops and non-topmost capture windows nearly filling the monitor, whatever the
  // setting says.
  bool remote = is_remote_client(fg.exe, fg.class_name) || (!fg.above && is_screenshot_tool(fg.exe));
  if (covering || (remote && is_near_fullscreen(fg.frame, *monitor))) c.kind = Kind::covering;
  return c;
}

void Yield::clear() {
  yielded_ = fullscreen_ = exclusive_ = retry_ = false;
  claims_ = 0;
  target_ = 0;
}

std::optional<Order> Yield::step(const View& v) {
  if (!v.always_on_top) {
    clear();
    return std::nullopt;
  }
  if (v.panel_open || v.tail_picker || v.dragging) {
    retry_ = false;
    return std::nullopt;
  }
  const std::uint64_t now = v.now_ms;
  if (!started_) {
    // As though the last check, scan, claim and yield were long ago.
    started_ = true;
    auto ago = [now](std::uint64_t ms) { return now > ms ? now - ms : 0; };
    last_check_ = ago(1000), last_scan_ = ago(4000), last_claim_ = ago(35000), last_yield_ = ago(5000);
  }
  auto since = [now](std::uint64_t t) { return now >= t ? now - t : 0; };
  const bool quiet = v.quiet;
  unsigned long fg = v.desktop.active ? v.desktop.active->id : 0;
  bool fg_changed = fg != last_fg_;
  if (!fg_changed) {
    std::uint64_t interval = yielded_ && fullscreen_ ? (exclusive_ || quiet ? 800 : 450) : (quiet ? 450 : 200);
    if (since(last_check_) < interval) return std::nullopt;
  } else {
    claims_ = 0;
    retry_ = false;
  }
  last_check_ = now;
  last_fg_ = fg;
  if (v.pet_id == 0 || v.pet_minimized) return std::nullopt;

  Classification c = classify(v);
  if (c.kind != Kind::none) {
    std::optional<Order> order;
    if (yielded_ && target_ == fg) {
      // The window manager or the user put the pet back on top meanwhile: once more, not in a loop.
      if (v.pet_topmost && since(last_yield_) >= 450) order = Order{Action::yield_behind, fg};
    } else if (c.kind == Kind::covering || v.pet_topmost) {
      order = Order{Action::yield_behind, fg};
    }
    if (order) last_yield_ = now;
    yielded_ = true;
    fullscreen_ = true;
    exclusive_ = c.kind == Kind::exclusive;
    retry_ = false;
    claims_ = 0;
    target_ = fg;
    return order;
  }

  const int max = max_claims(quiet);
  bool scan = fg_changed || (yielded_ && (fullscreen_ || since(last_scan_) >= 400));
  if (!scan && yielded_) return std::nullopt;
  if (!scan) {
    scan = (!v.pet_topmost && claims_ < max && since(last_claim_) >= first_backoff(claims_, quiet)) ||
           (retry_ && claims_ < max && since(last_claim_) >= second_backoff(claims_, quiet)) ||
           since(last_scan_) >= (quiet ? 3000u : 900u);
  }
  if (!scan) return std::nullopt;
  last_scan_ = now;

  Scan found;
  std::vector<platform::StackedWindow> windows;
  if (v.pet_rect && v.windows) windows = v.windows();
  if (!windows.empty()) {
    found = scan_windows_above_pet(windows, {.pet_id = v.pet_id,
                                             .pet = *v.pet_rect,
                                             .fg = fg,
                                             .fg_pid = v.desktop.active ? v.desktop.active->pid : 0,
                                             .fg_overlaps = c.overlaps,
                                             .own_pid = v.desktop.own_pid,
                                             .quiet = quiet,
                                             .monitors = v.desktop.monitors});
  }
  if (found.shell_popup_below) {
    // A shell surface under the cat (a notification, a dock, a menu): the pet goes behind it as
    // behind a covering window, full-screen yield off.
    const unsigned long t = found.shell_popup_below;
    std::optional<Order> order;
    if (yielded_ && target_ == t) {
      if (v.pet_topmost && since(last_yield_) >= 450) order = Order{Action::yield_behind, t};
    } else {
      order = Order{Action::yield_behind, t};
    }
    if (order) last_yield_ = now;
    yielded_ = true;
    fullscreen_ = exclusive_ = retry_ = false;
    claims_ = 0;
    target_ = t;
    return order;
  }
  if (found.topmost_below) {
    if (!quiet) claims_ = 0;
    retry_ = false;
    return Order{Action::step_behind, found.topmost_below};
  }
  if (found.covered) {
    if (!quiet) claims_ = 0;
    retry_ = false;
    return std::nullopt;
  }

  if (yielded_) {
    clear();
    last_claim_ = now;
    return Order{Action::restore, 0};
  }
  // The window in front lies over the pet in the stacking order.
  bool fg_above = found.fg_above;
  if (c.overlaps && windows.empty()) {
    auto f = stack_index(v.desktop.stacking, fg), p = stack_index(v.desktop.stacking, v.pet_id);
    fg_above = f && p && *f > *p;
  }
  if (v.pet_topmost && !fg_above) {
    retry_ = false;
    if (!quiet && since(last_claim_) >= 30'000) claims_ = 0;
    return std::nullopt;
  }
  if (claims_ >= max) {
    retry_ = false;
    return std::nullopt;
  }
  std::uint64_t wait = v.pet_topmost ? second_backoff(claims_, quiet) : first_backoff(claims_, quiet);
  if (since(last_claim_) < wait) return std::nullopt;
  last_claim_ = now;
  ++claims_;
  retry_ = claims_ < max;
  return Order{Action::claim, 0};
}

std::optional<int> Driver::tick(Services& pet, const WatcherInput& in) {
  if (!pet.foreground || !pet.stacking) return std::nullopt;
  if (last_ms_ && in.now_ms - *last_ms_ < interval_ms) {
    std::optional<std::uint64_t> seen = pet.foreground->changes();
    if (desktop_ && seen && *seen != desktop_changes_) return static_cast<int>(interval_ms - (in.now_ms - *last_ms_));
    return std::nullopt;
  }
  last_ms_ = in.now_ms;
  settings::AppSettings s = pet.settings.current();
  View v;
  v.now_ms = in.now_ms;
  v.always_on_top = s.always_on_top;
  v.yield_on_fullscreen = s.yield_on_fullscreen;
  v.quiet = in.game_or_eco;
  v.panel_open = in.panel_open;
  v.tail_picker = in.tail.has_value();
  v.dragging = in.dragging;
  if (v.always_on_top && !in.paused && !in.display_asleep) {
    // The facts change only with the pet window's state, which the host counts where it says so:
    // a resting desktop costs the main thread nothing here.
    std::uint64_t changes = pet.host.window_changes();
    if (!facts_ || facts_changes_ != changes || !pet.stacking->counts_state_changes()) {
      auto read = pet.on_main([&pet] { return pet.stacking->stack_facts(pet::pet_label); });
      if (!read) return std::nullopt;  // quitting
      facts_ = *read;
      facts_changes_ = changes;
    }
    if (const auto& facts = *facts_) {
      v.pet_id = facts->id;
      v.pet_topmost = facts->topmost;
      v.pet_minimized = facts->minimized || !in.window_visible;
    }
    v.pet_rect = in.window;
    std::optional<std::uint64_t> seen = pet.foreground->changes();
    if (!desktop_ || !seen || *seen != desktop_changes_) {
      desktop_ = pet.foreground->snapshot();
      desktop_changes_ = seen.value_or(0);
    }
    v.desktop = *desktop_;
    // The windows' list costs a few questions to the display server per window: it is read again
    // only after a change notice (a window restacked, the front changed) or every 3 s, for a
    // window that moved under the cat without one.
    v.windows = [this, &pet, now = in.now_ms, seen] {
      if (!windows_ || !seen || *seen != windows_changes_ || now - windows_ms_ >= 3000) {
        windows_ = pet.foreground->stacked_windows();
        windows_changes_ = seen.value_or(0);
        windows_ms_ = now;
      }
      return *windows_;
    };
  } else {
    // Paused (the pet is hidden), the display off or no always-on-top: no window work, only the
    // state's rules.
    v.pet_minimized = true;
  }
  auto order = yield_.step(v);
  if (!order) return std::nullopt;
  pet.host.post([&pet, o = *order, main = v.pet_id] {
    // The layered window shows the cat where it draws: it goes along, just below window "main"
    // (the page's controls stay over the cat) once that one went below the target.
    // A yield drops keep-above; a step behind a kept-above window keeps it.
    if (o.action == Action::yield_behind || o.action == Action::step_behind) {
      const bool step = o.action == Action::step_behind;
      if (step) pet.stacking->step_below(pet::pet_label, o.target);
      else pet.stacking->yield_below(pet::pet_label, o.target);
      if (pet.layered) pet.layered->place_below(main, step);
      return;
    }
    // Restore and claim: only for a shown pet that should still be on top.
    auto visible = pet.host.is_visible(pet::pet_label);
    if (!visible || !*visible || !pet.settings.current().always_on_top) return;
    pet.stacking->set_window_topmost(pet::pet_label);
    if (pet.layered && o.action == Action::restore) pet.layered->set_always_on_top(true);
    else if (pet.layered) pet.layered->reassert_topmost();
  });
  return std::nullopt;
}
}  // namespace pimbrel::fullscreen_yield
