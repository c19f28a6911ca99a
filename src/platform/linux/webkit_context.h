// The web engine's one context that every window's view is made in: where the pages keep their
// data and cache, the web processes' own memory pressure handling and the cache model; and the
// switches a view reads when it is made (the script engine's optimising tiers, the engine's named
// features). Main thread.
#pragma once
#include <webkit2/webkit2.h>

#include "platform/desktop.h"

namespace pimbrel::platform::linux_desktop {
// A new context (the caller owns the reference).
WebKitWebContext* make_web_context(const DesktopInit& init);

// Takes the optimising tiers' switches that nobody set before the program started; called once,
// before other threads run.
void reserve_script_tier_switches();

// Turns the optimising tiers off while one view and its web process are made and back on at once,
// so that only that process runs without them. Main thread, during the window's making.
class ScriptTierSwitch {
public:
  explicit ScriptTierSwitch(bool optimising) : set_(!optimising) { flip("false"); }
  ~ScriptTierSwitch() { restore(); }
  ScriptTierSwitch(const ScriptTierSwitch&) = delete;
  ScriptTierSwitch& operator=(const ScriptTierSwitch&) = delete;
  void restore() {
    flip("true");
    set_ = false;
  }
private:
  void flip(const char* value);
  bool set_;
};

// Switches one of the engine's named features (its own identifiers, as the feature list gives
// them); a name this engine version lacks is left alone and said once in the log.
void set_engine_feature(WebKitSettings* settings, const char* identifier, bool enabled);
}  // namespace pimbrel::platform::linux_desktop
