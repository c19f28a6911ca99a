#include "commands/bodies_platform.h"

#include "shell/app_config.h"
#include "shell/i18n.h"

namespace pimbrel::commands {
Result<Reply> trackpad_unavailable(const Call&, Context&) { return Json(true); }
Result<Reply> get_resolved_locale(const Call&, Context&) {
  return Json(std::string(i18n::normalize_locale_tag(i18n::detect_system_locale())));
}
Result<Reply> get_app_version(const Call&, Context&) { return Json(std::string(app_config::version)); }
Result<Reply> diagnose_macos_input(const Call&, Context&) { return Json(); }
Result<Reply> open_macos_input_permissions(const Call&, Context&) { return Json(); }
Result<Reply> linux_grant_input_access(const Call&, Context&) { return fail("unsupported platform"); }
}  // namespace pimbrel::commands
