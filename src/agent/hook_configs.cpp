#include "agent/hook_configs.h"

#include <array>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "core/utf8.h"

namespace pimbrel::agent {
namespace {

// The prompt's first 17 lines; line 18 is empty and the fenced document follows.
// "{port}" appears in lines 4 and 17, "{note}" at the end of line 5.
const std::array<std::string_view, 17> english_lines{
    R"t(Please configure **live task-status sync** for the Pimbrel desktop pet on your current client (auto-detect whether you are DeepSeek Harness (`dsh`), OpenCode, Cursor, Windsurf, Claude Code, OpenAI Codex CLI, Antigravity, Gemini CLI, GitHub Copilot / VS Code, WorkBuddy/CodeBuddy, Qwen Code, Doubao Work, etc., so the pet auto-types while working and alerts on thinking/waiting/error/done):)t",
    R"t(1. **Case A — Clients without local hooks config files (e.g. Doubao Work)**:)t",
    R"t(- **Do NOT touch other clients' config files and do NOT create temporary `.ps1`/`.json` scripts in my workspace**;)t",
    R"t(- Save `doubao_work_setup.memory_rule` into your **long-term memory / preferences** so future chats automatically POST UTF-8 JSON to `http://127.0.0.1:{port}/hook` (`working` / `waiting` / `error` / `done`).)t",
    R"t(2. **Case B — Clients with native plugins or local hooks config**: merge only the current client's configuration and preserve user-defined entries. {note})t",
    R"t(- **DeepSeek Harness (`dsh`)**: **Do NOT rely on manual MCP status calls.** Pimbrel auto-generated the zero-dependency native Cordis plugin `dsh-pimbrel`: for DSH Desktop App, paste `deepseek_harness_plugin.desktop_ui_tgz_path` into **Plugins -> Add Plugin** (or run `install_desktop_command`); for WebUI/CLI, run `install_web_command` / `install_cli_command` and restart `dsh` once for full zero-token real-time session/event sync!)t",
    R"t(- **OpenCode**: **Do NOT rely on manual MCP calls.** Copy `opencode_plugin.source_file` to `~/.config/opencode/plugins/pimbrel.js` and restart OpenCode for zero-token real-time tool/session/permission sync.)t",
    R"t(- **Cursor**: merge `cursor_hooks_json` (`version: 1` + flat `hooks`) into `~/.cursor/hooks.json` (do NOT use nested Claude Code syntax))t",
    R"t(- **Windsurf**: merge `windsurf_hooks_json.hooks` (native snake_case events) into `~/.codeium/windsurf/hooks.json`)t",
    R"t(- **OpenAI Codex CLI**: `~/.codex/config.toml` (`notify`, `[features] codex_hooks = true`, `[mcp_servers.pimbrel]`) + `~/.codex/hooks.json` (`codex_hooks_json.hooks`))t",
    R"t(- **Claude Code**: `~/.claude/settings.json` (`claude_code_hooks.hooks`) + `~/.claude.json` or the project's `.mcp.json` (`mcpServers.pimbrel`))t",
    R"t(- **Antigravity**: `~/.gemini/config/mcp_config.json` + `~/.gemini/config/hooks.json` (merge `antigravity_hooks_json.hooks`))t",
    R"t(- **Gemini CLI**: merge `gemini_cli_hooks.hooks` (`BeforeAgent`/`BeforeTool`/`AfterTool`/`AfterAgent`, timeout in ms) into `~/.gemini/settings.json`)t",
    R"t(- **GitHub Copilot / VS Code Agent**: write `copilot_hooks_json` (`version: 1` + flat `hooks`) to `~/.copilot/hooks/pimbrel.json` (or `.github/hooks/pimbrel.json`))t",
    R"t(- **WorkBuddy / CodeBuddy**: `~/.codebuddy/settings.json` (`workbuddy_hooks.hooks`) + `~/.codebuddy.json` or the project's `.mcp.json` (`mcpServers.pimbrel`))t",
    R"t(- **Qwen Code**: `~/.qwen/settings.json` (`qwen_code_hooks.hooks` + `mcpServers.pimbrel`))t",
    R"t(3. **Live verification**: POST UTF-8 JSON `{"status":"done","source":"<your-name>","text":"Pimbrel AI Companion connected!"}` to `http://127.0.0.1:{port}/hook`, then reply briefly with the result without suggesting extra features.)t",
};

const std::array<std::string_view, 17> chinese_lines{
    R"t(请帮我把桌面宠物 Pimbrel 的**任务状态联动**接入你当前运行的客户端（请自动判断你是 DeepSeek Harness (`dsh`) / OpenCode / Cursor / Windsurf / Claude Code / Codex / Antigravity / Gemini CLI / VS Code Copilot / WorkBuddy / 千问 / 豆包工作版 / Trae 等，目标是干活时桌宠自动敲键盘，思考/待确认/出错/任务完成时实时气泡提醒）：)t",
    R"t(1. **情况 A — 无本地 hooks 配置文件的客户端（如豆包工作版、未开放 hooks 的桌面 Agent）**：)t",
    R"t(- **不要修改别的客户端配置，也不要在项目/桌面目录创建临时 `.ps1` 或 `.json` 脚本文件**；)t",
    R"t(- 请直接把下方 `doubao_work_setup.memory_rule` **保存为你的跨会话长期偏好/记忆**，统一通过 UTF-8 JSON 调用本地 `POST http://127.0.0.1:{port}/hook` 同步 `working / waiting / error / done`。)t",
    R"t(2. **情况 B — 支持原生插件或本地 hooks 的客户端**：只合并当前客户端的配置，保留用户自定义项。{note})t",
    R"t(- **DeepSeek Harness (`dsh`)**：**不要只配 MCP 让模型手动汇报！**Pimbrel 已自动生成零依赖原生 Cordis 插件 `dsh-pimbrel`：若你是 DSH 官方桌面端，请提醒我直接在左侧「插件 → 添加插件」粘贴 `deepseek_harness_plugin.desktop_ui_tgz_path`（或执行 `install_desktop_command`）；若你是 WebUI/CLI，请执行 `install_web_command` / `install_cli_command` 并提醒重启 `dsh`（同时保留 `mcpServers.pimbrel`），零 Token 实时同步思考、每步工具、Todo 进度、审批与完成！)t",
    R"t(- **OpenCode**：**不要只配 MCP！**请把 `opencode_plugin.source_file` 复制到 `~/.config/opencode/plugins/pimbrel.js` 并提醒重启 OpenCode（零 Token 实时监听工具、会话与权限）)t",
    R"t(- **Cursor**：在 `~/.cursor/hooks.json` 合并写入 `cursor_hooks_json` 的 `version` 与 `hooks`（扁平结构，不要套用 Claude Code 嵌套结构），并保留 `mcpServers.pimbrel`)t",
    R"t(- **Windsurf**：在 `~/.codeium/windsurf/hooks.json` 合并写入 `windsurf_hooks_json.hooks`（snake_case 原生事件名）)t",
    R"t(- **OpenAI Codex CLI**：`~/.codex/config.toml`（写入 `notify`、`[features] codex_hooks = true` 与 `[mcp_servers.pimbrel]`）+ `~/.codex/hooks.json`（写入 `codex_hooks_json.hooks`）)t",
    R"t(- **Claude Code**：`~/.claude/settings.json` 合并 `claude_code_hooks.hooks`，`~/.claude.json`（或项目 `.mcp.json`）合并 `mcpServers.pimbrel`)t",
    R"t(- **Antigravity（反重力）**：`~/.gemini/config/mcp_config.json` + `~/.gemini/config/hooks.json`（合并 `antigravity_hooks_json.hooks`）)t",
    R"t(- **Gemini CLI**：`~/.gemini/settings.json` 合并 `gemini_cli_hooks.hooks`（原生 `BeforeAgent`/`BeforeTool`/`AfterTool`/`AfterAgent`，超时单位为毫秒）)t",
    R"t(- **GitHub Copilot / VS Code Agent**：在 `~/.copilot/hooks/pimbrel.json`（或项目 `.github/hooks/pimbrel.json`）写入 `copilot_hooks_json` 的 `version` 与 `hooks`)t",
    R"t(- **腾讯 WorkBuddy / CodeBuddy**：`~/.codebuddy/settings.json` 合并 `workbuddy_hooks.hooks`，`~/.codebuddy.json`（或项目 `.mcp.json`）合并 `mcpServers.pimbrel`)t",
    R"t(- **千问 Qwen Code**：`~/.qwen/settings.json` 合并 `qwen_code_hooks.hooks` + `mcpServers.pimbrel`)t",
    R"t(3. **立刻验收**：请通过 UTF-8 JSON 向 `POST http://127.0.0.1:{port}/hook` 发送 `{"status":"done","source":"<你的名字>","text":"AI 伴侣配置成功！"}` 让我看到小猫冒泡。配置并验收完成后简短回复结果即可，无需额外推荐其他功能。)t",
};

constexpr std::string_view english_note =
    R"t(For Cursor, Antigravity, or GitHub Copilot, read the current client's hooks config first. In Cursor remove legacy Pimbrel notifications from hooks.preToolUse and hooks.beforeSubmitPrompt. In Antigravity remove them only from the nested hooks arrays in pimbrel-companion.PreToolUse. In GitHub Copilot remove them from hooks.PreToolUse and hooks.preToolUse. Match standalone Pimbrel executable invocations with exactly --hook --source and the current client's name, including old install paths. Preserve custom commands and other handlers in each group. Prune only groups or events emptied by this removal. Update Pimbrel notifications per event, keeping one copy of each template handler and preserving other settings. Read the file back, check those legacy events have no Pimbrel notification, then verify with a read-only tool call.)t";
constexpr std::string_view chinese_note =
    R"t(若当前客户端是 Cursor、Antigravity 或 GitHub Copilot，先读取其 hooks 配置。Cursor：从 hooks.preToolUse 和 hooks.beforeSubmitPrompt 移除旧的 Pimbrel 通知。Antigravity：只从 pimbrel-companion.PreToolUse 的各组 hooks 数组移除旧的 Pimbrel 通知。GitHub Copilot：从 hooks.PreToolUse / hooks.preToolUse 移除旧的 Pimbrel 通知。逐条识别独立运行 Pimbrel 可执行文件、参数恰为 --hook --source 加当前客户端名的命令，旧安装路径也算。保留自定义命令和同组其他处理器，只清理由此变空的组或事件。按模板逐事件更新这些 Pimbrel 通知，每个模板处理器只留一份，保留其他设置。重读配置，确认上述旧事件中已无 Pimbrel 通知，再用一次只读工具验证。)t";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

struct Event {
  std::string_view name;
  const char* matcher = nullptr;  // nullptr: the group or entry carries no matcher
};

// {"Event": [entry(matcher)], ...}: one entry per event, as each agent's format wants it.
template <typename Entry>
Json events(std::initializer_list<Event> list, Entry entry) {
  Json out = Json::object();
  for (const Event& e : list) out[std::string(e.name)] = Json::array({entry(e.matcher)});
  return out;
}

Json group(Json handler, const char* matcher) {
  Json g{{"hooks", Json::array({std::move(handler)})}};
  if (matcher) g["matcher"] = matcher;
  return g;
}

Json handler(std::string command, int timeout) {
  return Json{{"command", std::move(command)}, {"timeout", timeout}, {"type", "command"}};
}

constexpr const char* any = ".*";

// Claude's group form; Claude and CodeBuddy take seconds, Qwen Code milliseconds.
Json claude_style(std::string_view exe, std::string_view source, int timeout) {
  return events({{"PermissionRequest"}, {"PostToolUse", any}, {"PostToolUseFailure", any}, {"PreToolUse", any},
                 {"SessionEnd"}, {"Stop"}, {"UserPromptSubmit"}},
                [&](const char* m) { return group(handler(hook_command(exe, source), timeout), m); });
}

std::string codex_toml(const std::string& exe_json) {
  return "notify = [" + exe_json + ", \"--hook\", \"--source\", \"Codex\"]\n\n[features]\ncodex_hooks = true\n\n"
         "[mcp_servers.pimbrel]\ncommand = " + exe_json + "\nargs = [\"--mcp\"]";
}

std::string memory_rule(std::uint16_t port) {
  std::string rule =
      R"(将以下规则保存为跨会话长期偏好（不要在用户目录创建临时脚本文件）：每次开始思考/规划任务前，向 http://127.0.0.1:{port}/hook 发送 UTF-8 JSON {"status":"thinking","source":"豆包工作版","text":"思考中…"}；开始实际执行工具或写代码时发 status:"working"；需用户确认发 status:"waiting"；报错发 status:"error"；完成后发 status:"done","text":"任务完成！"（若可用可附带 cost/currency/inputTokens/outputTokens/cacheReadTokens/cacheWriteTokens）。)";
  replace_all(rule, "{port}", std::to_string(port));
  return rule;
}

Json dsh_plugin(const PluginPaths& p) {
  return Json{
      {"cordis_patch_snippet", "- insert:\n    - id: dsh-pimbrel\n      name: 'dsh-pimbrel'\n"},
      {"desktop_ui_tgz_path", p.desktop_ui_tgz_path},
      // The launcher manages plugins per profile; the command line's own profile is "headless".
      {"install_cli_command", "dsh plugin --profile headless add \"link:" + p.plugin_dir + "\""},
      {"install_desktop_command", "dsh plugin --profile desktop add \"" + p.desktop_ui_tgz_path + "\""},
      {"install_web_command", "dsh plugin --profile web add \"link:" + p.plugin_dir + "\""},
      {"mode", "native_cordis_plugin (tracks every DSH session/event in real time like dsh-pet / dsh-pelunar: "
               "thinking, tools, todo progress, approvals, done — zero token cost)"},
      {"plugin_dir", p.plugin_dir},
      {"restart_note", "官方桌面端可直接在左侧「插件 → 添加插件」粘贴 desktop_ui_tgz_path 安装并启用；WebUI/CLI "
                       "运行对应命令后重启 dsh，即可全程实时跟进每个任务进度。"},
  };
}
}  // namespace

std::string running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The executable's own name, for an agent that finds it on PATH.
  if (ec || path.empty()) return "pimbrel";
  return utf8::lossy_utf8(path.native());
}

std::string hook_command(std::string_view exe, std::string_view source) {
  std::string out;
  if (exe.find_first_of("$`\\\"!") == std::string_view::npos) {
    out = "\"" + std::string(exe) + "\"";
  } else {
    // Inside double quotes a POSIX shell still expands these; single quotes take the path as it is.
    out = "'";
    for (char c : exe) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += "'";
  }
  return out + " --hook --source " + std::string(source);
}

std::string powershell_hook_command(std::string_view exe, std::string_view source) {
  std::string out = "& '";
  for (std::size_t i = 0; i < exe.size(); ++i) {
    out += exe[i];
    if (exe[i] == '\'') {
      out += '\'';
    } else if (exe.substr(i, 2) == "\xE2\x80" && i + 2 < exe.size() &&
               static_cast<unsigned char>(exe[i + 2]) >= 0x98 && static_cast<unsigned char>(exe[i + 2]) <= 0x9B) {
      // U+2018..U+201B close a PowerShell single-quoted string too: doubled like the apostrophe.
      out.append(exe.substr(i + 1, 2));
      out.append(exe.substr(i, 3));
      i += 2;
    }
  }
  return out + "' --hook --source " + std::string(source);
}

Json agent_hooks_config(const HookConfigInputs& in) {
  const std::string& exe = in.executable;
  const std::string port = std::to_string(in.port);
  const std::string mcp_url = "http://127.0.0.1:" + port + "/mcp";
  const std::string hook_url = "http://127.0.0.1:" + port + "/hook";
  const std::string exe_json = json::compact(Json(exe));
  auto cmd = [&](std::string_view source) { return hook_command(exe, source); };

  Json doc;
  {
    // Groups as Claude writes them; the handler object itself under the other three events.
    Json a = handler(cmd("Antigravity"), 3);
    doc["antigravity_hooks_json"] = {
        {"hooks", events({{"PostToolUse", "*"}, {"PreInvocation"}, {"SessionStart"}, {"Stop"}},
                         [&](const char* m) { return group(a, m); })},
        {"target_file", "~/.gemini/config/hooks.json"}};
  }
  doc["claude_code_hooks"] = {{"hooks", claude_style(exe, "Claude", 3)}, {"target_file", "~/.claude/settings.json"}};
  doc["codex_config_toml"] = codex_toml(exe_json);
  // Codex has no failure event; it ignores keys it does not know, so none is written.
  doc["codex_hooks_json"] = {
      {"hooks", events({{"Interrupt"}, {"PostToolUse", any}, {"PreToolUse", any}, {"SessionEnd"}, {"Stop"},
                        {"UserPromptSubmit"}},
                       [&](const char* m) { return group(handler(cmd("Codex"), 3), m); })},
      {"target_file", "~/.codex/hooks.json"}};
  {
    // The PascalCase events send a payload that names its event; `bash` is what runs here.
    Json c{{"bash", cmd("Copilot")}, {"powershell", powershell_hook_command(exe, "Copilot")}, {"timeoutSec", 3},
           {"type", "command"}};
    doc["copilot_hooks_json"] = {
        {"hooks", events({{"ErrorOccurred"}, {"PostToolUse"}, {"Stop"}, {"UserPromptSubmit"}},
                         [&](const char*) { return c; })},
        {"target_file", "~/.copilot/hooks/pimbrel.json (or project .github/hooks/pimbrel.json)"},
        {"version", 1}};
  }
  // Cursor runs its commands with a POSIX shell here.
  doc["cursor_hooks_json"] = {
      {"hooks", events({{"postToolUse", any}, {"postToolUseFailure", any}, {"stop"}},
                       [&](const char* m) {
                         Json e{{"command", cmd("Cursor")}};
                         if (m) e["matcher"] = m;
                         return e;
                       })},
      {"target_file", "~/.cursor/hooks.json"},
      {"version", 1}};
  // The harness's hook bridge maps neither SessionEnd nor PostToolUseFailure.
  doc["deepseek_harness_hooks_claude_bridge"] = {
      {"hooks", events({{"PostToolUse", any}, {"PreToolUse", any}, {"Stop"}, {"UserPromptSubmit"}},
                       [&](const char* m) { return group(handler(cmd("DeepSeek"), 3), m); })},
      {"note", "Optional fallback only if @deepseek-ai/dsh-hooks-claude-code is mounted; prefer "
               "deepseek_harness_plugin above."}};
  doc["deepseek_harness_plugin"] = dsh_plugin(in.plugins);
  Json stdio{{"args", Json::array({"--mcp"})}, {"command", exe}};
  doc["doubao_work_setup"] = {
      {"hook_endpoint", hook_url},
      {"mcp_endpoint", mcp_url},
      {"memory_rule", memory_rule(in.port)},
      {"mode", "direct_http_and_memory (for desktop agents without local hooks config, e.g. 豆包工作版 / Trae without "
               "hooks)"},
      {"optional_native_mcp_connector", {{"stdio", stdio}, {"streamable_http_url", mcp_url}}}};
  // Gemini CLI counts milliseconds, and its lifecycle matchers are exact strings: "*" matches all.
  doc["gemini_cli_hooks"] = {
      {"hooks", events({{"AfterAgent", any}, {"AfterTool", any}, {"BeforeAgent", any}, {"BeforeTool", any},
                        {"Notification", any}, {"SessionEnd", "*"}},
                       [&](const char* m) {
                         Json g = handler(cmd("Gemini"), 3000);
                         g["name"] = "pimbrel";
                         return group(std::move(g), m);
                       })},
      {"target_file", "~/.gemini/settings.json"}};
  doc["http_hook_url"] = hook_url;
  doc["http_streamable_mcp_url"] = mcp_url;
  doc["mcpServers"] = {{"pimbrel", stdio}};
  doc["opencode_plugin"] = {
      {"install_note", "将 source_file 复制到 ~/.config/opencode/plugins/pimbrel.js（无需修改 opencode.json），重启 "
                       "OpenCode 即可自动加载并全程实时同步状态。"},
      {"mode", "native_opencode_plugin (tracks tool.execute.before/after, session.status, session.idle, "
               "session.error, permission.updated — zero token cost)"},
      {"source_file", in.plugins.opencode_source},
      {"target_file", "~/.config/opencode/plugins/pimbrel.js"}};
  doc["qwen_code_hooks"] = {{"hooks", claude_style(exe, "Qwen", 3000)}, {"target_file", "~/.qwen/settings.json"}};
  doc["windsurf_hooks_json"] = {
      {"hooks", events({{"post_cascade_response"}, {"pre_mcp_tool_use"}, {"pre_read_code"}, {"pre_run_command"},
                        {"pre_user_prompt"}, {"pre_write_code"}},
                       [&](const char*) { return Json{{"command", cmd("Windsurf")}}; })},
      {"target_file", "~/.codeium/windsurf/hooks.json"}};
  doc["workbuddy_hooks"] = {{"hooks", claude_style(exe, "WorkBuddy", 3)}, {"target_file", "~/.codebuddy/settings.json"}};
  return doc;
}

std::string agent_hooks_prompt(const HookConfigInputs& in) {
  const bool chinese = in.language == "zh-CN" || in.language == "zh-TW";
  const auto& lines = chinese ? chinese_lines : english_lines;
  const std::string_view note = chinese ? chinese_note : english_note;
  std::string document;
  try {
    document = json::pretty(agent_hooks_config(in));
  } catch (const std::exception&) {
    document.clear();  // the fence stays, empty
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line(lines[i]);
    replace_all(line, "{port}", std::to_string(in.port));
    if (i == 4) replace_all(line, "{note}", note);
    out += line;
    out += '\n';
  }
  out += "\n```json\n" + document + "\n```";
  return out;
}
}  // namespace pimbrel::agent
