// The accessibility tree's view of the keyboard focus, for the privacy guard: which object has
// it, of which process, its role and the texts that name it. Two depths: focused() answers from
// the object the accessibility bus last reported as focused (cheap, every tick); search() walks
// the active application's tree for a focused password object (costly; the guard rations it).
// Both are called from the guard's thread only and give nullopt when nothing usable is focused.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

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
  virtual std::optional<FocusedField> focused() = 0;
  virtual std::optional<FocusedField> search(std::uint32_t pid) = 0;
  // Whether the last focused() or search() was put to the tree at all: false when the tree was
  // still busy with an earlier question and this one was not asked (its nullopt says nothing
  // about the application, so a search that was not made is not a slow search).
  virtual bool asked() const { return true; }
};
}  // namespace pimbrel::platform
