// The accessibility tree through the AT-SPI bus (libatspi), for the privacy guard. libatspi is
// not thread-safe, so all of it runs on one thread of its own ("zuno-atspi") with its own main
// context: a listener on "object:state-changed:focused" remembers the focused object, and the
// guard's calls are handed to that thread and waited for (at most 250 ms each). One question at
// a time: while an earlier one still runs there, a new one is not queued behind it.
#pragma once
#include <memory>

#include "platform/accessibility.h"

namespace pimbrel::platform::linux_desktop {

class AtspiAccessibility : public AccessibilityProbe {
public:
  AtspiAccessibility();   // the thread starts on the first call
  ~AtspiAccessibility() override;  // stops and joins the thread
  AccessibilityState state() override;
  std::optional<bool> screen_reader_switch() override;
  std::optional<FocusedField> focused() override;
  std::optional<FocusedField> search(std::uint32_t pid) override;
  bool asked() const override;
  struct Impl;
private:
  std::unique_ptr<Impl> impl_;
};
}  // namespace pimbrel::platform::linux_desktop
