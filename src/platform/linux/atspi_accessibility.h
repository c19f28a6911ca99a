// The accessibility tree through the AT-SPI bus, for the privacy guard. A thread of its own
// ("zuno-atspi") with its own main context holds a private connection to the bus: a match on
// "object:state-changed:focused" remembers the focused object, and the guard's calls are handed
// to that thread and waited for (at most 250 ms each). One question at a time: while an earlier
// one still runs there, a new one is not queued behind it. A bus that goes away is looked for
// again every 2 s; until it is back the state is no_bus. Each focus gained, and the bus coming
// back, wakes the Wakeups handed to also_wake.
#pragma once
#include <memory>

#include "platform/accessibility.h"

namespace pimbrel::platform::linux_desktop {

class AtspiAccessibility : public AccessibilityProbe {
public:
  AtspiAccessibility();   // the thread starts on the first call
  ~AtspiAccessibility() override;  // stops and joins the thread
  AccessibilityState state() override;
  // Kept from the last reading, read again when 2 s old (the user or a screen reader may turn it
  // on meanwhile).
  std::optional<bool> screen_reader_switch() override;
  std::optional<bool> read_switch_now() override;
  Result<void> turn_switch_on() override;
  std::optional<FocusedField> focused() override;
  std::optional<FocusedField> search(std::uint32_t pid) override;
  bool asked() const override;
  bool searched_application_found() const override;
  bool tells_focus() override;
  void also_wake(threads::Wakeup* w) override;
  void stop_waking(threads::Wakeup* w) override;
  struct Impl;
private:
  std::unique_ptr<Impl> impl_;
};
}  // namespace pimbrel::platform::linux_desktop
