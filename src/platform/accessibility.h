// The accessibility tree's view of the keyboard focus, for the privacy guard: which object has
// it, of which process, its role and the texts that name it. Two depths: focused() answers from
// the object the accessibility bus last reported as focused (cheap, every tick); search() walks
// the active application's tree for a focused password object (costly; the guard rations it).
// Both are called from the guard's thread only and give nullopt when nothing usable is focused.
// Where the bus tells of focus moves, each one is also a notice to the Wakeups handed in, so the
// guard can sleep between them instead of asking again and again.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/threads.h"

namespace pimbrel::platform {

enum class FieldRole { password_text, text, entry, other };

struct FocusedField {
  std::uint32_t pid = 0;  // process of the application that owns the object
  FieldRole role = FieldRole::other;
  bool focused = false;   // the object still holds the FOCUSED state
  bool editable = false;
  int height = 0;         // on screen, pixels; 0 when unknown
  std::string name, description, labelled_by;  // labelled_by: the name of the labelling object
};

enum class AccessibilityState {
  observing,     // the bus answers and applications can register
  no_bus,        // no accessibility bus: no field can ever be seen
};

class AccessibilityProbe {
public:
  virtual ~AccessibilityProbe() = default;
  virtual AccessibilityState state() = 0;
  // Whether toolkits that register only on request (web engines, some widget kits) are asked to:
  // the bus's own switch, read and never changed by this program. nullopt when unreadable.
  virtual std::optional<bool> screen_reader_switch() { return std::nullopt; }
  // The same switch asked of the bus now, and turned on (only ever at the user's request: every
  // program on the desktop that registers on request then shows its interface on the bus). Any
  // thread.
  virtual std::optional<bool> read_switch_now() { return std::nullopt; }
  virtual Result<void> turn_switch_on() { return fail("accessibility: this desktop has no accessibility switch"); }
  virtual std::optional<FocusedField> focused() = 0;
  virtual std::optional<FocusedField> search(std::uint32_t pid) = 0;
  // Whether the last focused() or search() was put to the tree at all: false when the tree was
  // still busy with an earlier question and this one was not asked (its nullopt says nothing
  // about the application, so a search that was not made is not a slow search).
  virtual bool asked() const { return true; }
  // Whether the last search(pid) that was asked found an application of that process on the bus
  // at all. One that has none shows no field until it joins, and its first focus is told then.
  virtual bool searched_application_found() const { return true; }
  // Whether focus moves are told now: each one wakes every Wakeup handed to also_wake (until
  // stop_waking), and so does the bus coming back. False: only asking again finds a move.
  // Any thread.
  virtual bool tells_focus() { return false; }
  virtual void also_wake(threads::Wakeup* w) { (void)w; }
  virtual void stop_waking(threads::Wakeup* w) { (void)w; }
};
}  // namespace pimbrel::platform
