// The privacy guard: it decides whether the keyboard focus of the window in front is in a password
// field, each time the desktop tells of a new window in front or the accessibility bus of a focus
// move, and about seven times a second where neither is told or the flag is on; while the display
// sleeps, only when it wakes. While it is, the shared input state's privacy flag is set and
// every window hears "zuno-privacy" true; the dispatcher then sends only `privacyTyping` (no key
// identity) to the pet page and to the overlay's streaming clients.
//
// The rules are pure over a foreground snapshot and the accessibility tree's answers; the clock,
// the probes and the outputs come in through Env. Guard::tick belongs to one thread (the guard's).
#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "input/input_state.h"
#include "platform/accessibility.h"
#include "platform/foreground.h"

namespace pimbrel::privacy_guard {

inline constexpr std::uint64_t tick_ms = 140;
// The wait between ticks while the guard rests (see Guard::resting): a change of the window in
// front ends it early.
inline constexpr std::uint64_t rest_tick_ms = 1000;
// The longest wait while the focus in front is told of (see Guard::told): one more look now and
// then, for what changes without a focus move (a field whose role or name changes under it).
inline constexpr std::uint64_t told_tick_ms = 2000;

// The wait while the display sleeps (every tick a miss then): its waking, which the display watch
// tells, ends it early.
inline constexpr std::uint64_t asleep_tick_ms = 5000;

// Whether a label, name or description says "password" (exclusion words such as "search" win).
bool contains_password_word(std::string_view text);

// Name tables over a process's executable file name (lower-cased inside). Windows names count
// too: a program under a compatibility layer shows its .exe in the arguments (see classify_name).
bool is_browser_exe(std::string_view exe);
bool is_creative_app(std::string_view exe);
bool is_office_app(std::string_view exe);
// The name the tables test: the executable's file name, or for a program run through a
// compatibility layer the file name of the first ".exe" in its arguments (either slash).
std::string classify_name(std::string_view exe, std::string_view cmdline);

// Two consecutive misses end an active spell, one hit starts it; release ends it at once.
// Each call gives the new flag value when the flag changes.
class Hysteresis {
public:
  std::optional<bool> hit();
  std::optional<bool> miss();
  std::optional<bool> release();
  bool active() const { return active_; }
private:
  bool active_ = false, pending_miss_ = false;
};

// Processes whose deep searches keep missing slowly are spared them for a while (never the
// cheap check of the focused object). Times in milliseconds on the guard's clock.
struct SlowCheckEntry {
  std::optional<std::uint64_t> until;
  std::uint32_t pid = 0;
  std::uint8_t strikes = 0, level = 0;
};
class SlowChecks {
public:
  static constexpr std::size_t capacity = 64;
  void note(std::uint32_t pid, std::uint64_t took_ms, std::uint64_t now, bool browser);
  bool suppressed(std::uint32_t pid, std::uint64_t now) const;
  const std::deque<SlowCheckEntry>& entries() const { return entries_; }
private:
  SlowCheckEntry* find(std::uint32_t pid);
  void append(SlowCheckEntry e);
  std::deque<SlowCheckEntry> entries_;
};

// The evidence of one focused object: a password role, or a text field named as one. `fg_pid`
// is the process in front; `own_pid` this program's (its panels' fields count too).
bool field_is_password(const platform::FocusedField& field, std::uint32_t fg_pid, std::uint32_t own_pid);

// One line of the debug log, and the log itself: opt-in, mode 0600, lines of the same decision
// for the same window at most every 500 ms, and a file of 256 KiB or more is set aside as
// "privacy.log.1" before the next line.
struct LogLine {
  std::uint64_t wall_ms = 0;
  bool decision = false;
  unsigned long fg = 0;
  std::uint32_t pid = 0;
  std::string exe, fg_class, title, focus_role;
  bool recent3s = false;
};
std::string format_log_line(const LogLine& line);
class PrivacyLog {
public:
  static constexpr std::uintmax_t rotate_bytes = 256 * 1024;
  explicit PrivacyLog(std::filesystem::path file) : file_(std::move(file)) {}
  void write(const LogLine& line, std::uint64_t now_ms);  // failures are ignored
private:
  std::filesystem::path file_;
  std::optional<std::uint64_t> last_time_;
  bool last_decision_ = false;
  unsigned long last_fg_ = 0;
};
// The switch: "--privacy-debug" among the arguments or PIMBREL_PRIVACY_DEBUG set (any value).
bool privacy_debug_from(std::span<const std::string> args, const char* env_value);
// Computed once per process from /proc/self/cmdline and the environment.
bool privacy_debug_enabled();

struct Env {
  platform::ForegroundProbe* foreground = nullptr;
  platform::AccessibilityProbe* accessibility = nullptr;
  input::SharedState* state = nullptr;  // the shared input flags; required
  std::function<bool()> paused;           // the pet is paused
  std::function<bool()> enabled;          // `privacyPasswordGuard`
  std::function<bool()> display_asleep;
  std::function<std::uint64_t()> now_ms;  // monotonic; input::monotonic_ms by default
  std::function<std::uint64_t()> wall_ms;
  // A key or mouse button was pressed within the last ms milliseconds.
  std::function<bool(std::uint64_t ms)> user_active_within;
  // Called after the flag was stored, with its new value ("zuno-privacy" to every window).
  std::function<void(bool on)> changed;
  PrivacyLog* log = nullptr;              // set only while debugging is on
  // Called once each time the guard loses or regains sight of fields (no accessibility bus).
  std::function<void(std::string_view line)> notice;
};

class Guard {
public:
  explicit Guard(Env env);
  void tick();
  bool active() const { return hysteresis_.active(); }
  // The flag is off and the last tick could see no field (no accessibility bus, or no window in
  // front): until the window in front changes or a bus appears, every tick ends the same way.
  bool resting() const;
  // The flag is off and the last tick saw everything that could change its answer being told: the
  // focused object is the front program's own (its focus moves are told), or the front program
  // has no application on the bus (its first focus is told when it joins), or no search could be
  // made for it now anyway. Until a notice, a new tick would end the same way.
  bool told() const;
  // The flag is off and the last tick found the display asleep.
  bool display_rest() const { return asleep_ && !hysteresis_.active(); }
  // How long the thread sleeps after this tick at most; `front_notices` and `focus_notices` say
  // whether the desktop tells of a new window in front and the bus of focus moves (either ends
  // the sleep early).
  std::uint64_t next_wait_ms(bool front_notices, bool focus_notices) const;
  const SlowChecks& slow_checks() const { return slow_; }
  int deep_searches() const { return deep_searches_; }
private:
  enum class Outcome { hit, miss };
  Outcome decide(const platform::ForegroundSnapshot& snap);
  void apply(std::optional<bool> change);
  std::uint64_t now() const;
  bool user_active_within(std::uint64_t ms) const;
  void forget_left_click();

  Env env_;
  Hysteresis hysteresis_;
  SlowChecks slow_;
  std::optional<unsigned long> remembered_fg_;
  struct GateRecord {
    std::optional<std::uint64_t> time;
    unsigned long fg = 0;
    bool result = false;
  } gate_;
  std::optional<platform::AccessibilityState> seen_state_;
  bool switch_noted_ = false;
  int deep_searches_ = 0;
  std::string last_role_;
  bool nothing_in_front_ = false;
  bool told_ = false;
  bool asleep_ = false;
};

// The thread body: a tick after each wait of Guard::next_wait_ms, cut short by a notice of the
// desktop or the bus, or a change of the display's sleep told through `display_changes`, that
// came after the last tick began, until stop is requested.
void run_privacy_guard(std::stop_token stop, Guard& guard, platform::ForegroundProbe* foreground,
                       platform::AccessibilityProbe* accessibility, threads::WakeList* display_changes = nullptr);
}  // namespace pimbrel::privacy_guard
