// What a build of the desktop library may add to every window and to the program's events. The
// end-to-end suite's build links its test probes in here; the product library carries none: the
// weak hook below then resolves to null and nothing of this runs. Main thread, except that the
// emitter an extension is lent may be called from any thread.
#pragma once
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/desktop.h"

namespace pimbrel::platform::linux_desktop {
class Extension {
public:
  virtual ~Extension() = default;
  // A window's content manager, before its view exists: add scripts and message handlers. A
  // sealed window's handlers belong in `world` (null: the default one), reached by a relay.
  virtual void attach(WebKitUserContentManager* content, const std::string& label, const char* world) = 0;
  // Whether the pages' console lines go to the program's stdout.
  virtual bool page_console_to_stdout() const = 0;
  // The program's emit (empty: taken back; the extension stops calling the old one first).
  virtual void set_emitter(Desktop::Emit emit) = 0;
};

// Defined only by a library build that carries an extension; null when that build decides it has
// nothing to do in this run.
std::unique_ptr<Extension> make_extension() __attribute__((weak, visibility("hidden")));
}  // namespace pimbrel::platform::linux_desktop
