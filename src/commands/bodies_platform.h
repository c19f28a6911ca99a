// Bodies of the commands that only tell the page what this system offers.
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
Result<Reply> trackpad_unavailable(const Call&, Context&);
Result<Reply> get_resolved_locale(const Call&, Context&);  // the system's interface language tag
Result<Reply> get_app_version(const Call&, Context&);
Result<Reply> diagnose_macos_input(const Call&, Context&);
Result<Reply> open_macos_input_permissions(const Call&, Context&);
Result<Reply> linux_grant_input_access(const Call&, Context&);
Result<Reply> get_admin_status(const Call&, Context&);        // elevated: effective uid 0
Result<Reply> get_macos_input_status(const Call&, Context&);  // fixed figures on this system
Result<Reply> get_runtime_trust_metrics(const Call&, Context&);  // memoryMb measured (process/footprint.h)
}  // namespace pimbrel::commands
