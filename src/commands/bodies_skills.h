// Command bodies of the skills: install by code (background: it fetches), list, enable or
// disable, uninstall, the skill host's package load and the running skill's own storage. Every
// change of the index is announced to all windows with "zuno-skills-updated".
#pragma once
#include <string_view>

#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
Result<Reply> skills_install(const Call& call, Context& ctx);       // {code} -> SkillInstallResult
Result<Reply> skills_list(const Call& call, Context& ctx);          // {} -> [InstalledSkillMeta]
Result<Reply> skills_set_enabled(const Call& call, Context& ctx);   // {id, enabled} -> list
Result<Reply> skills_uninstall(const Call& call, Context& ctx);     // {id} -> list
Result<Reply> skills_load_package(const Call& call, Context& ctx);  // {id} -> SkillPackage (skill host only)
Result<Reply> skills_storage_get(const Call& call, Context& ctx);   // {id, key} -> value or null
Result<Reply> skills_storage_set(const Call& call, Context& ctx);   // {id, key, value} -> null
// A report image of the running skill (permission "image.export"): saved as a new file on the
// desktop (-> its path), or offered on the clipboard as image/png (-> null).
Result<Reply> skill_save_png(const Call& call, Context& ctx);  // {dataUrl, filename}
Result<Reply> skill_copy_png(const Call& call, Context& ctx);  // {dataUrl}
// The skill window on an installed, enabled skill: opened, or the open one re-targeted.
Result<Reply> skills_open_window(const Call& call, Context& ctx);  // {id} -> null
// A picture of the cat for the running skill (permission "pet.snapshot"), drawn by the pet page,
// which answers with skill_deliver_cat_snapshot (from "main" alone).
Result<Reply> skill_request_cat_snapshot(const Call& call, Context& ctx);  // {pose?, width?, height?}
Result<Reply> skill_deliver_cat_snapshot(const Call& call, Context& ctx);  // {reqId, dataUrl, mode, breed}
// The browser on a skill's source page (only under the official repositories), or on the plaza.
Result<Reply> skills_open_source_url(const Call& call, Context& ctx);  // {id} -> null
Result<Reply> skills_open_plaza_url(const Call& call, Context& ctx);   // {} -> null
// The skill host's own commands, reachable from that window although it is outside the capability.
bool is_skill_host_command(std::string_view name);
}  // namespace pimbrel::commands
