#include "pet/win7_layered.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/text.h"
#include "core/threads.h"
#include "input/input_state.h"
#include "pet/drag.h"
#include "pet/window_stacking.h"
#include "pet/services.h"
#include "pet/window_state.h"
#include "platform/stacking.h"
#include "process/profile.h"
#include "settings/settings_rules.h"

namespace pimbrel::pet {
namespace win7 {
namespace {
std::optional<int> side(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = text::trim(*text);
  unsigned long v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < 1 || v > max_side) return std::nullopt;
  return static_cast<int>(v);
}

// The 4 x 4 ordered dither: a pixel shows where its threshold lies below the constant alpha.
constexpr std::array<std::array<int, 4>, 4> bayer{{{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}};
}  // namespace

std::optional<platform::Size> frame_size(std::optional<std::string_view> w, std::optional<std::string_view> h) {
  auto sw = side(w), sh = side(h);
  if (!sw || !sh) return std::nullopt;
  return platform::Size{*sw, *sh};
}

void to_premultiplied_bgra(std::span<const std::uint8_t> rgba, std::vector<std::uint8_t>& out) {
  out.resize(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    unsigned r = rgba[i], g = rgba[i + 1], b = rgba[i + 2], a = rgba[i + 3];
    if (a == 0) {
      r = g = b = 0;
    } else if (a != 255) {
      r = (r * a + 127) / 255;
      g = (g * a + 127) / 255;
      b = (b * a + 127) / 255;
    }
    out[i] = static_cast<std::uint8_t>(b);
    out[i + 1] = static_cast<std::uint8_t>(g);
    out[i + 2] = static_cast<std::uint8_t>(r);
    out[i + 3] = static_cast<std::uint8_t>(a);
  }
}

std::uint8_t constant_alpha(double opacity) {
  double a = std::round(settings::normalize_opacity(opacity) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(a, double(min_alpha), 255.0));
}

void shape_mask(std::span<const std::uint8_t> bgra, platform::Size size, std::uint8_t alpha, std::vector<std::uint8_t>& mask) {
  auto pixels = static_cast<std::size_t>(std::max(size.w, 0)) * static_cast<std::size_t>(std::max(size.h, 0));
  mask.assign(pixels, 0);
  if (bgra.size() < pixels * 4) return;
  // How many of the sixteen thresholds lie below the alpha, rounded: 16 at 255, 8 at 128.
  int kept = (int(alpha) * 16 + 127) / 255;
  for (int y = 0; y < size.h; ++y) {
    const auto& row = bayer[static_cast<std::size_t>(y & 3)];
    std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(size.w);
    for (int x = 0; x < size.w; ++x) {
      std::size_t i = base + static_cast<std::size_t>(x);
      mask[i] = bgra[i * 4 + 3] >= 128 && row[static_cast<std::size_t>(x & 3)] < kept;
    }
  }
}

std::vector<platform::RoundRect> overlay_rects(const Json& flat) {
  std::vector<platform::RoundRect> out;
  if (!flat.is_array()) return out;
  auto number = [](const Json& v) -> std::optional<double> {
    if (!v.is_number()) return std::nullopt;
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return std::clamp(std::trunc(d), -1e6, 1e6);
  };
  for (std::size_t i = 0; i + 5 <= flat.size(); i += 5) {
    auto l = number(flat[i]), t = number(flat[i + 1]), r = number(flat[i + 2]), b = number(flat[i + 3]), rad = number(flat[i + 4]);
    if (!l || !t || !r || !b || !rad || !(*l < *r) || !(*t < *b)) continue;
    double d = std::min({std::max(*rad, 0.0) * 2, *r - *l, *b - *t});
    // The edges are inclusive: the region reaches one past right and bottom.
    out.push_back(platform::RoundRect{int(*l), int(*t), int(*r) + 1, int(*b) + 1, int(d)});
  }
  return out;
}

bool covers_window(std::span<const std::uint8_t> rgba) {
  if (rgba.size() < 4) return false;
  for (std::size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] == 0) return false;
  return true;
}

bool pointer_enabled(const GateFacts& f) {
  if (!f.started) return !f.hover_faded;
  return f.alt || f.fishing || f.treat || (!f.hover_faded && !f.click_through_locked);
}

bool write_frame_dump(const std::filesystem::path& path, platform::Size size, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string out;
  out.reserve(8 + bytes.size());
  for (auto v : {static_cast<std::uint32_t>(size.w), static_cast<std::uint32_t>(size.h)})
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool ok = done == out.size();
  ok = ::close(fd) == 0 && ok;
  return ok;
}
}  // namespace win7

namespace {
// The pointer watcher's own measures of a tap and of the start of a drag.
constexpr double drag_distance = 6;
constexpr std::uint32_t tap_ms = 320;
}  // namespace

Win7Layered::~Win7Layered() {
  if (drag_.joinable()) drag_.join();
}

void Win7Layered::start_drag(DragRequest request) {
  if (pet_.native_drag_running.load()) return;
  if (drag_.joinable()) drag_.join();
  if (pet_.dismiss_wardrobe) pet_.dismiss_wardrobe();
  drag_ = threads::start_named("pimbrel-pet-drag", [this, request](std::stop_token) { (void)run_native_drag(pet_, request); });
}

bool Win7Layered::start(double opacity, bool always_on_top, bool click_through) {
  platform::LayeredWindow* window = desktop_window_;
  alpha_ = win7::constant_alpha(opacity);
  topmost_ = always_on_top;
  click_through_ = click_through;
  if (!window) return false;
  auto main = pet_.host.outer_rect(pet_label);
  platform::Rect at = main ? *main : platform::Rect{0, 0, 1, 1};
  if (!window->create(at, always_on_top, pet_label, [this](const platform::LayeredInput& in) { on_input(in); })) return false;
  window_ = window;
  window_->set_click_through(click_through);
  // Window "main" stays mapped (a page out of sight keeps drawing) but shows and takes nothing.
  window_->shape_host_window(pet_label, {}, false);
  started_ = true;
  wake();
  return true;
}

void Win7Layered::stop() {
  started_ = false;
  if (window_) window_->destroy();
  window_ = nullptr;
  fishing_captured_ = false;
  treat_captured_ = false;
}

void Win7Layered::wake() {
  {
    std::lock_guard lock(queue_lock_);
    remask_ = true;
  }
  queue_cv_.notify_one();
}

void Win7Layered::set_opacity(double opacity) {
  std::uint8_t alpha = win7::constant_alpha(opacity);
  bool previewed = false;
  {
    std::lock_guard lock(queue_lock_);
    previewed = preview_alpha_.has_value();
    preview_alpha_.reset();
  }
  if (alpha_.exchange(alpha) != alpha || previewed) wake();
}

void Win7Layered::preview_opacity(double opacity) {
  {
    std::lock_guard lock(queue_lock_);
    preview_alpha_ = win7::constant_alpha(opacity);
    preview_until_ = std::chrono::steady_clock::now() + preview_hold;
    remask_ = true;
  }
  queue_cv_.notify_one();
}

void Win7Layered::set_hover_fade(bool on) {
  if (hover_faded_.exchange(on) != on) wake();
}

void Win7Layered::set_always_on_top(bool on) {
  topmost_ = on;
  pet_.host.post([this, on] {
    if (!window_) return;
    window_->set_keep_above(on);
    restack(on);
  });
}

void Win7Layered::reassert_topmost() {
  pet_.host.post([this] { raise_topmost_now(); });
}

void Win7Layered::raise_topmost_now() {
  if (!window_ || !topmost_) return;
  auto visible = pet_.host.is_visible(pet_label);
  if (!visible || !*visible) return;
  window_->raise_topmost();
  restack(true);
}

void Win7Layered::place_below(unsigned long sibling, bool keep_above) {
  if (!keep_above) topmost_ = false;
  if (window_) window_->place_below(sibling, keep_above);
}

void Win7Layered::restack(bool on) {
  if (!window_) return;
  if (overlay_active_) {
    if (on && pet_.stacking) pet_.stacking->set_window_topmost(pet_label);
    else window_->raise_host_window(pet_label);
  }
  if (on && pet_.stacking) keep_popups_above();
}

void Win7Layered::keep_popups_above() {
  window_stacking::Popup menu{"menu", &pet_.state.menu.open};
  window_stacking::Popup wardrobe{"wardrobe", &pet_.state.wardrobe.open};
  window_stacking::keep_popups_above(pet_.host, *pet_.stacking, menu, wardrobe);
}

void Win7Layered::set_click_through(bool on) {
  if (click_through_.exchange(on) == on) return;
  pet_.host.post([this] {
    if (window_) window_->set_click_through(click_through_.load());
  });
}

std::size_t Win7Layered::frame_length(std::optional<std::string_view> w, std::optional<std::string_view> h) const {
  if (!started_) return 0;
  auto size = win7::frame_size(w, h);
  return size ? static_cast<std::size_t>(size->w) * static_cast<std::size_t>(size->h) * 4 : 0;
}

void Win7Layered::take_frame(std::optional<std::string_view> w, std::optional<std::string_view> h, std::string rgba) {
  auto size = win7::frame_size(w, h);
  if (!started_ || !size || rgba.size() != static_cast<std::size_t>(size->w) * static_cast<std::size_t>(size->h) * 4) return;
  {
    std::lock_guard lock(queue_lock_);
    raw_ = std::move(rgba);
    raw_size_ = *size;
    raw_ready_ = true;
  }
  queue_cv_.notify_one();
}

void Win7Layered::run(std::stop_token stop) {
  std::stop_callback on_stop(stop, [this] {
    std::lock_guard lock(queue_lock_);
    queue_cv_.notify_all();
  });
  bool catch_all = false;
  std::string raw;
  while (!stop.stop_requested()) {
    platform::Size size{0, 0};
    bool have_raw = false, remask = false;
    std::optional<std::uint8_t> preview;
    {
      std::unique_lock lock(queue_lock_);
      auto ready = [&] { return stop.stop_requested() || raw_ready_ || remask_; };
      // A preview ends on its own when no other comes: then the setting's alpha shows again.
      if (preview_alpha_) {
        if (!queue_cv_.wait_until(lock, preview_until_, ready)) {
          preview_alpha_.reset();
          remask_ = true;
        }
      } else {
        queue_cv_.wait(lock, ready);
      }
      if (stop.stop_requested()) break;
      preview = preview_alpha_;
      if (raw_ready_) {
        raw.swap(raw_);
        size = raw_size_;
        raw_ready_ = false;
        have_raw = true;
      }
      remask = remask_;
      remask_ = false;
    }
    // A frame with no clear pixel at all is the treat feeding's (the page fills the whole window
    // faintly): the window then takes the pointer everywhere, which its shape alone would not.
    if (have_raw && started_) {
      bool covers = win7::covers_window(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
      if (covers != catch_all) {
        catch_all = covers;
        pet_.host.post([this, covers] {
          if (window_ && catch_all_ != covers) {
            catch_all_ = covers;
            window_->set_catch_all(covers);
          }
        });
      }
    }
    if (!have_raw && !remask) continue;
    {
      std::lock_guard lock(frame_lock_);
      if (have_raw) {
        win7::to_premultiplied_bgra(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), bgra_);
        size_ = size;
      }
      if (size_.w <= 0 || bgra_.empty()) continue;
      std::uint8_t alpha = preview.value_or(alpha_.load());
      if (hover_faded_ && !preview) alpha = std::min(alpha, win7::hover_alpha);  // a preview ends the fade
      win7::shape_mask(bgra_, size_, alpha, mask_);
    }
    if (!paint_pending_.exchange(true)) pet_.host.post([this] { paint(); });
  }
}

void Win7Layered::paint() {
  paint_pending_ = false;
  if (!window_) return;
  std::vector<std::uint8_t> bgra, mask;
  platform::Size size;
  {
    std::lock_guard lock(frame_lock_);
    if (size_.w <= 0 || size_.h <= 0 || bgra_.size() != std::size_t(size_.w) * std::size_t(size_.h) * 4) return;
    bgra = bgra_;
    mask = mask_;
    size = size_;
  }
  window_->paint(bgra, size, mask);
  std::uint64_t count = ++present_count_;
  if (count > 5 && !dump_done_.load()) {
    auto target = profile::read_env("PIMBREL_WIN7_ULW_DUMP");
    std::string path = target ? std::string(text::trim(*target)) : std::string();
    if (!path.empty() && !dump_done_.exchange(true)) (void)win7::write_frame_dump(path, size, bgra);
  }
}

void Win7Layered::sync_overlay(const Json& rects, bool focus_menu) {
  if (!window_) return;
  auto list = win7::overlay_rects(rects);
  overlay_active_ = !list.empty();
  // Whatever the watcher last decided, the page's controls take the pointer.
  if (!list.empty()) (void)pet_.host.set_input_region(pet_label, std::nullopt);
  window_->shape_host_window(pet_label, list, focus_menu && !list.empty());
  // Window "main" was raised with its controls: an open menu or wardrobe stays above it.
  if (!list.empty() && !focus_menu && pet_.stacking) keep_popups_above();
}

std::optional<bool> Win7Layered::under_pointer() const {
  if (!window_) return std::nullopt;
  return window_->under_pointer();
}

Json Win7Layered::point(platform::Point at) const {
  auto scale = pet_.host.scale_factor(pet_label);
  double s = scale && std::isfinite(*scale) ? std::max(*scale, 0.5) : 1.0;
  return Json{{"x", at.x / s}, {"y", at.y / s}};
}

void Win7Layered::emit_fishing(std::string_view kind, platform::Point at, std::optional<int> delta, bool alt) {
  Json p = kind == "cancel" ? Json{{"x", 0}, {"y", 0}} : point(at);
  p["kind"] = kind;
  p["delta"] = delta ? Json(*delta) : Json(nullptr);
  p["altKey"] = alt;
  pet_.emit(pet_label, "zuno-win7-fishing-pointer", p);
}

void Win7Layered::emit_treat(std::string_view kind, platform::Point at) {
  Json p = kind == "cancel" ? Json{{"x", 0}, {"y", 0}} : point(at);
  p["kind"] = kind;
  pet_.emit(pet_label, "zuno-win7-treat-pointer", p);
}

bool Win7Layered::gate(bool alt) const {
  settings::AppSettings s = pet_.settings.current ? pet_.settings.current() : settings::AppSettings{};
  return win7::pointer_enabled({.started = started_.load(),
                                .alt = alt,
                                .fishing = pet_.state.activities.fishing_active.load(),
                                .treat = pet_.state.activities.treat_active.load(),
                                .hover_faded = hover_faded_.load(),
                                .click_through_locked = s.click_through_locked});
}

void Win7Layered::release_captures() {
  bool had = fishing_captured_.exchange(false);
  had = treat_captured_.exchange(false) || had;
  if (had && window_) window_->release_pointer();
}

void Win7Layered::on_input(const platform::LayeredInput& in) {
  using Kind = platform::LayeredInput::Kind;
  bool alt = in.alt || pet_.input.alt_held.load();
  bool fishing = pet_.state.activities.fishing_active.load(), treat = pet_.state.activities.treat_active.load();
  switch (in.kind) {
    case Kind::press:
      if (!gate(alt)) return;
      if (in.button == 1) {
        pet_.emit("", "zuno-win7-close-menu", nullptr);
        if (fishing && !alt) {
          fishing_captured_ = true;
          window_->grab_pointer(in.time);
          emit_fishing("down", in.at, std::nullopt, alt);
        } else if (!fishing && !alt && treat) {
          treat_captured_ = true;
          window_->grab_pointer(in.time);
          emit_treat("down", in.at);
        }
        else {
          press_root_ = in.root;
          press_at_ = in.at;
          press_time_ = in.time;
        }
      } else if (in.button == 2) {
        pet_.emit("", "zuno-win7-close-menu", nullptr);
        // The left button belongs to the game: the middle one moves the pet meanwhile.
        if (fishing || treat) {
          release_captures();
          start_drag({});
        }
      }
      return;
    case Kind::motion:
      if (press_root_ && std::hypot(double(in.root.x - press_root_->x), double(in.root.y - press_root_->y)) >= drag_distance) {
        platform::Point from = *press_root_;
        press_root_.reset();
        start_drag({true, from});
      }
      if (fishing_captured_) {
        if (pet_.native_drag_running.load()) release_captures();
        else emit_fishing("move", in.at, std::nullopt, alt);
      } else if (treat_captured_) {
        if (treat && !pet_.native_drag_running.load()) emit_treat("move", in.at);
        else release_captures();
      }
      return;
    case Kind::release:
      if (in.button == 1) {
        if (press_root_) {
          bool near = std::hypot(double(in.root.x - press_root_->x), double(in.root.y - press_root_->y)) < drag_distance;
          press_root_.reset();
          // A quick press and release in place is a tap on the cat, as the page takes it.
          if (near && in.time - press_time_ <= tap_ms) {
            Json tap = point(press_at_);
            pet_.emit(pet_label, "zuno-native-tap", Json{{"clientX", tap["x"]}, {"clientY", tap["y"]}});
          }
        }
        if (fishing_captured_.exchange(false)) {
          window_->release_pointer();
          emit_fishing("up", in.at, std::nullopt, alt);
        } else if (treat_captured_.exchange(false)) {
          window_->release_pointer();
          emit_treat("up", in.at);
        }
      } else if (in.button == 3 && started_ && gate(alt)) {
        pet_.emit("", "zuno-win7-contextmenu", point(in.at));
      }
      return;
    case Kind::wheel:
      if (fishing && gate(alt)) emit_fishing("wheel", in.at, in.wheel_steps * 120, alt);
      return;
    case Kind::shown:
      // Mapped again with "main", on top of its band: the cat would cover the popups, and
      // the page's controls with it.
      if (topmost_) raise_topmost_now();
      else restack(false);
      return;
    case Kind::grab_lost:
      press_root_.reset();
      if (fishing_captured_.exchange(false)) emit_fishing("cancel", {}, std::nullopt, alt);
      if (treat_captured_.exchange(false)) emit_treat("cancel", {});
      return;
  }
}
}  // namespace pimbrel::pet
