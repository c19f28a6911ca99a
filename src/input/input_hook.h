// The hook thread: it watches every key and mouse event of the desktop through the platform's
// input capture, stamps a few times and flags of the shared input state, turns each event into a small
// HookMessage on the hook channel without waiting, and owns the three global hotkeys. All
// interpretation happens on the input dispatcher. The user's input is only observed, never taken.
//
// Threads: run_hook_thread is the thread body; InputHook's methods run on that thread. HookLink's
// methods may be called from any thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "input/hook_channel.h"
#include "input/input_state.h"
#include "platform/input_capture.h"

namespace pimbrel::input_hook {

inline constexpr int hotkey_id_pause = 0x4B50;
inline constexpr int hotkey_id_boss = 0x4D48;
inline constexpr int hotkey_id_clipboard_compress = 0x4D4D;
// The clipboard compressor's shortcut is taken from the desktop only while the pet page can act
// on it: a global grab with nothing behind it only steals the keys from every other program.
inline constexpr bool clipboard_compression_built = true;

// Hotkey codes: bit 30 marks a valid code, the low 16 bits hold the virtual key, bits 16, 17 and
// 18 stand for Ctrl, Alt and Shift. code_unset: the setting was never applied (use the default).
inline constexpr std::uint32_t code_valid_bit = 1u << 30;
inline constexpr std::uint32_t code_ctrl = 1u << 16, code_alt = 1u << 17, code_shift = 1u << 18;
inline constexpr std::uint32_t code_unset = 0xFFFFFFFFu;
// The codes of the default texts "Alt+Shift+P", "Ctrl+Shift+H" and "Ctrl+Shift+M".
inline constexpr std::uint32_t default_pause_code = code_valid_bit | code_alt | code_shift | 'P';
inline constexpr std::uint32_t default_boss_code = code_valid_bit | code_ctrl | code_shift | 'H';
inline constexpr std::uint32_t default_clipboard_code = code_valid_bit | code_ctrl | code_shift | 'M';

std::optional<platform::Hotkey> decode_hotkey_code(std::uint32_t code);

// The cells the settings side stores the parsed shortcut texts in (code_unset until applied)
// and the hook thread registers from; after changing them the writer calls
// post_reregister_hotkeys(). The composition root builds one and hands it to both.
struct HotkeyCodes {
  std::atomic<std::uint32_t> pause{code_unset};
  std::atomic<std::uint32_t> boss{code_unset};
  std::atomic<std::uint32_t> clipboard{code_unset};
};

// The keyboard and mouse procedures: the few stamps and the translation into hook messages.
// Owned by the hook thread; pure apart from the shared flags and the send function.
class HookProcedures {
public:
  using Send = std::function<bool(const input::HookMessage&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  HookProcedures(input::SharedState& state, Send send, Clock clock = &std::chrono::steady_clock::now);

  void key(const platform::RawKey& key);
  void button(platform::MouseButton button, bool down, bool pen);
  void wheel(std::int16_t delta, bool pen);
  void move(platform::Point p, std::uint32_t time_ms, bool pen);

  // A move held back by the 24 ms thinning is sent when its window ends, so the pointer's
  // last position of a burst is never lost. When that is due (nullopt: nothing held back).
  std::optional<std::chrono::milliseconds> pending_move_due() const;
  void flush_pending_move();

  static constexpr std::uint32_t move_gap_ms = 24;
  // The input-method substitution letters.
  static constexpr char ime_letters[17] = "ASDFJKLEIRUGHTNO";

private:
  void stamp(bool pen);
  input::SharedState& state_;
  Send send_;
  Clock clock_;
  struct LastMove {
    platform::Point p;
    std::uint32_t time = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<LastMove> last_move_;
  std::optional<platform::Point> pending_;
};

// The sink the hook thread runs the capture with: procedures, hook state and hotkeys.
class InputHook : public platform::InputSink {
public:
  InputHook(platform::InputCapture& capture, input::SharedState& state, const HotkeyCodes& codes, HookProcedures::Send send);

  void on_started() override;
  void on_key(const platform::RawKey& key) override { procedures_.key(key); }
  void on_button(platform::MouseButton b, bool down, bool pen) override { procedures_.button(b, down, pen); }
  void on_wheel(std::int16_t delta, bool pen) override { procedures_.wheel(delta, pen); }
  void on_move(platform::Point p, std::uint32_t t, bool pen) override { procedures_.move(p, t, pen); }
  void on_hotkey(int id) override;
  std::optional<std::chrono::milliseconds> timer_due() override { return procedures_.pending_move_due(); }
  void on_timer() override { procedures_.flush_pending_move(); }

  // Brings the observation in line with the suspended flag.
  void apply_hook_state();
  // Asks for fresh events: keys always, the mouse too when `with_mouse`. A failure keeps the old ones.
  void rearm(bool with_mouse);
  void register_global_hotkeys();
  void release();  // when the loop ends: hotkeys unbound, observation stopped

private:
  void register_hotkey(int id, std::uint32_t code, std::uint32_t default_code, bool& registered);
  platform::InputCapture& capture_;
  input::SharedState& state_;
  const HotkeyCodes& codes_;
  HookProcedures::Send send_;
  HookProcedures procedures_;
  bool keys_observed_ = false, mouse_observed_ = false;
  bool pause_registered_ = false, boss_registered_ = false, clipboard_registered_ = false;
};

// How the rest of the program reaches the running hook thread: the settings (new shortcuts), the
// pause guard and the update (suspending), the power and game paths (re-arming). The composition
// root makes one and hands it to the hook thread's body and to each of those; while no hook
// thread runs on it, every post does nothing. Any thread.
class HookLink {
public:
  HookLink() = default;
  HookLink(const HookLink&) = delete;
  HookLink& operator=(const HookLink&) = delete;

  bool running() const;
  void post_reregister_hotkeys();
  void post_rearm(bool with_mouse);
  // Suspends or resumes global input (the pause guard, the update install, the restart as
  // administrator). Suspending also forgets held Alt, Ctrl and the left button.
  void set_input_suspended(input::SharedState& state, bool suspended);

private:
  friend void run_hook_thread(platform::InputCapture*, input::SharedState&, const HotkeyCodes&, input::HookChannel&,
                              HookLink&, std::stop_token);
  void attach(InputHook* hook, platform::InputCapture* capture);
  void detach();
  template <class F>
  void post(F&& fn);
  mutable std::mutex mutex_;
  InputHook* hook_ = nullptr;  // lives on the hook thread's stack while attached
  platform::InputCapture* capture_ = nullptr;
};

// The thread body: runs the capture until stop (or until the source is unavailable, which is
// logged once: the program then runs without global input), sending to `channel`. `link` reaches
// this thread while it runs.
void run_hook_thread(platform::InputCapture* capture, input::SharedState& state, const HotkeyCodes& codes,
                     input::HookChannel& channel, HookLink& link, std::stop_token stop);
}  // namespace pimbrel::input_hook
