#include "commands/bodies_platform.h"

#include <unistd.h>

#include "commands/context.h"
#include "core/identity.h"
#include "process/footprint.h"
#include "i18n/i18n.h"

namespace pimbrel::commands {
Result<Reply> trackpad_unavailable(const Call&, Context&) { return Json(true); }
Result<Reply> get_resolved_locale(const Call&, Context&) {
  return Json(std::string(i18n::normalize_locale_tag(i18n::detect_system_locale())));
}
Result<Reply> get_app_version(const Call&, Context&) { return Json(std::string(identity::version)); }
Result<Reply> diagnose_macos_input(const Call&, Context&) { return Json(); }
Result<Reply> open_macos_input_permissions(const Call&, Context&) { return Json(); }
Result<Reply> linux_grant_input_access(const Call&, Context&) { return fail("unsupported platform"); }

Result<Reply> get_admin_status(const Call&, Context&) {
  return Json{{"supported", true}, {"elevated", geteuid() == 0}, {"macInputDiag", false}, {"linuxWaylandInputHint", false}};
}

Result<Reply> get_macos_input_status(const Call&, Context&) {
  return Json{{"supported", false},          {"accessibility", true},      {"inputMonitoring", true},
              {"tapActive", true},           {"tapHasKeyboard", true},     {"hidActive", false},
              {"appkitActive", false},       {"secureInputEnabled", false}, {"keyEventsReceived", 0u}};
}

Result<Reply> get_runtime_trust_metrics(const Call&, Context& ctx) {
  // Measured each time, not a fixed figure: the panel shows it as what the program uses now.
  // 0.0 when /proc cannot be read, which the panel shows as no figure at all.
  double mb = footprint::tree_memory_mb(ctx.proc_root ? ctx.proc_root : "/proc", static_cast<int>(getpid()));
  return Json{{"memoryMb", mb}, {"offlineCapable", true}};
}
}  // namespace pimbrel::commands
