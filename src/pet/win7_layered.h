// The layered renderer: on a desktop that composites nothing the pet page cannot be shown as a
// transparent web view, so the page sends its frames as raw pixels and the layered window shows
// them, cut to the cat. Window "main" stays mapped at the layered window's place, shaped to
// nothing, or to the rectangles of the page's controls that must take the pointer (its menu, the
// game bars); it keeps its page painting and its pointer watcher as in the ordinary mode.
//
// Threads: start(), stop(), sync_overlay() and the window's input run on the main thread; frames
// arrive there too and are converted and masked on the thread "pimbrel-win7-ulw" (run()), which
// posts one paint at a time back. The setters may be called from any thread.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "pet/drag.h"
#include "platform/layered_window.h"

namespace pimbrel::pet {
struct Services;

namespace win7 {
inline constexpr int max_side = 4096;
inline constexpr std::uint8_t min_alpha = 51;
inline constexpr std::uint8_t hover_alpha = 36;

// The frame size the headers "x-w" and "x-h" give (unsigned decimal, 1..4096 each), or nullopt:
// a missing or unparsable header, or a side out of range, refuses the frame.
std::optional<platform::Size> frame_size(std::optional<std::string_view> w, std::optional<std::string_view> h);
// The page's straight-alpha RGBA as premultiplied BGRA (the same length).
void to_premultiplied_bgra(std::span<const std::uint8_t> rgba, std::vector<std::uint8_t>& out);
// The window's constant alpha for an opacity setting (0.1 or 10..100 percent, clamped): 51..255.
std::uint8_t constant_alpha(double opacity);
// The shape of a frame: 1 where the pixel's own alpha is at least 128 and the 4 x 4 ordered
// dither keeps it at the window's constant alpha (all of them at 255), else 0.
void shape_mask(std::span<const std::uint8_t> bgra, platform::Size size, std::uint8_t alpha, std::vector<std::uint8_t>& mask);
// The page's overlay rectangles: a flat list read five numbers at a time (left, top, right,
// bottom, radius, inclusive edges); a trailing incomplete group and empty rectangles are dropped.
std::vector<platform::RoundRect> overlay_rects(const Json& flat);

// Whether no pixel of the page's RGBA frame is fully clear: the treat feeding's frame, which
// covers the whole window so that the window takes the pointer everywhere.
bool covers_window(std::span<const std::uint8_t> rgba);

// Whether a press on the layered window is handled (the gate before any pointer work).
struct GateFacts {
  bool started = false;  // the renderer is wired to the program (else only hoverFaded counts)
  bool alt = false, fishing = false, treat = false, hover_faded = false, click_through_locked = false;
};
bool pointer_enabled(const GateFacts& f);

// The one-time frame dump: the width and the height as 32-bit little-endian numbers, then the
// bytes. The file is created anew (never over an existing one, never through a link), mode 0600.
bool write_frame_dump(const std::filesystem::path& path, platform::Size size, std::span<const std::uint8_t> bytes);
}  // namespace win7

class Win7Layered {
public:
  // `window`: the desktop's layered window (nullptr where it has none: start() then fails).
  Win7Layered(Services& pet, platform::LayeredWindow* window) : pet_(pet), desktop_window_(window) {}
  ~Win7Layered();
  Win7Layered(const Win7Layered&) = delete;
  Win7Layered& operator=(const Win7Layered&) = delete;

  // Main thread: makes the layered window over window "main" (which it parks: shaped to nothing)
  // and applies the settings' opacity, always-on-top and click-through. False without a window.
  bool start(double opacity, bool always_on_top, bool click_through);
  void stop();  // main thread: the window goes; the setters only store from then on

  // Any thread.
  void set_opacity(double opacity);
  // A slider's preview: shown until the setting is applied, or 220 ms after the last preview.
  void preview_opacity(double opacity);
  static constexpr std::chrono::milliseconds preview_hold{220};
  void set_hover_fade(bool on);
  // Keep-above of the layered window, then the order of the pet's windows as restack() puts it.
  void set_always_on_top(bool on);
  // The layered window back on top of the kept-above windows, then restack(true); only for a
  // shown pet that is kept above. The watcher calls it when its claim falls due.
  void reassert_topmost();
  // Main thread: the layered window just below `sibling`, window "main" once that went below
  // another program's window. Behind a full-screen window it drops its keep-above (`keep_above`
  // false, until set_always_on_top(true) gives it back); behind a kept-above one it keeps it.
  void place_below(unsigned long sibling, bool keep_above);
  void set_click_through(bool on);
  std::uint8_t alpha() const { return alpha_.load(); }
  std::uint64_t present_count() const { return present_count_.load(); }

  // The frame upload, main thread: the body length the headers ask for (0: refused), then the
  // page's RGBA body of exactly that length.
  std::size_t frame_length(std::optional<std::string_view> w, std::optional<std::string_view> h) const;
  void take_frame(std::optional<std::string_view> w, std::optional<std::string_view> h, std::string rgba);

  // Main thread: shapes window "main" to the page's rectangles (none: parked); `focus_menu` gives
  // it the keyboard for the in-page menu.
  void sync_overlay(const Json& rects, bool focus_menu);
  bool overlay_active() const { return overlay_active_.load(); }

  // Main thread: the watcher's question, whether the pointer is over the pet's own window.
  std::optional<bool> under_pointer() const;
  void on_input(const platform::LayeredInput& in);

  // The thread "pimbrel-win7-ulw": converts and masks frames until the stop.
  void run(std::stop_token stop);

private:
  void paint();
  void wake();
  void emit_fishing(std::string_view kind, platform::Point at, std::optional<int> delta, bool alt);
  void emit_treat(std::string_view kind, platform::Point at);
  Json point(platform::Point at) const;
  bool gate(bool alt) const;
  void release_captures();
  // Main thread: while the page's controls show, window "main" goes back above the layered
  // window (kept above itself when `on`); when `on`, the open menu and wardrobe windows then go
  // above both, controls or not (a rising layered window covers them as well).
  void restack(bool on);
  void raise_topmost_now();
  void keep_popups_above();  // the open menu and wardrobe windows above the pet's (main thread)

  // On its own thread, unless a drag runs already.
  void start_drag(DragRequest request);

  Services& pet_;
  platform::LayeredWindow* desktop_window_;
  // A left press on the cat that belongs to no game: a tap when let go soon and near, a drag of
  // the pet (the native drag, which moves window "main") once it moves away (main thread).
  std::optional<platform::Point> press_root_;
  platform::Point press_at_{0, 0};
  std::uint32_t press_time_ = 0;
  std::jthread drag_;
  platform::LayeredWindow* window_ = nullptr;  // once made; main thread
  std::atomic<bool> started_{false};
  std::atomic<std::uint8_t> alpha_{255};
  std::atomic<bool> hover_faded_{false}, topmost_{true}, click_through_{false};
  std::atomic<bool> overlay_active_{false};
  std::atomic<bool> fishing_captured_{false}, treat_captured_{false};
  std::atomic<bool> paint_pending_{false}, dump_done_{false};
  std::atomic<std::uint64_t> present_count_{0};
  bool catch_all_ = false;  // main thread

  // Frames waiting for the converter (the newest only), and what it asks to redo.
  std::mutex queue_lock_;
  std::condition_variable queue_cv_;
  std::string raw_;
  platform::Size raw_size_{0, 0};
  bool raw_ready_ = false, remask_ = false;
  std::optional<std::uint8_t> preview_alpha_;                  // under queue_lock_
  std::chrono::steady_clock::time_point preview_until_{};      // under queue_lock_

  // The converted frame and its shape (the converter writes, the paint copies).
  std::mutex frame_lock_;
  std::vector<std::uint8_t> bgra_, mask_;
  platform::Size size_{0, 0};
};
}  // namespace pimbrel::pet
