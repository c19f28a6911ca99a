#include "agent/mcp.h"

#include <fmt/format.h>

#include "agent/mcp_catalogue.h"
#include "core/text.h"
#include "core/identity.h"
#include "settings/settings_file.h"

namespace pimbrel::agent {
namespace {
Json reply(const Json& id, Json result) { return Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}}; }
Json error_reply(const Json& id, int code, std::string message) {
  return Json{{"error", {{"code", code}, {"message", std::move(message)}}}, {"id", id}, {"jsonrpc", "2.0"}};
}
}  // namespace

Json mcp_parse_error(std::string_view detail) {
  return error_reply(nullptr, -32700, fmt::format("Parse error: {}", detail));
}

std::optional<Json> handle_mcp_request(const Json& request, const ToolCallbacks& callbacks) {
  if (!request.is_object()) return std::nullopt;
  auto id_it = request.find("id");
  if (id_it == request.end()) return std::nullopt;
  const Json& id = *id_it;
  std::string method;
  if (auto m = request.find("method"); m != request.end() && m->is_string()) method = m->get<std::string>();
  if (method.starts_with("notifications/")) return std::nullopt;
  static const Json empty_object = Json::object();
  const Json* params = &empty_object;
  if (auto p = request.find("params"); p != request.end()) params = &*p;

  if (method == "initialize") {
    std::string version(mcp_default_protocol_version);
    if (params->is_object())
      if (auto v = params->find("protocolVersion"); v != params->end() && v->is_string()) {
        const auto& asked = v->get_ref<const std::string&>();
        if (asked == "2025-06-18" || asked == "2025-03-26" || asked == "2024-11-05") version = asked;
      }
    return reply(id, Json{{"capabilities", {{"tools", {{"listChanged", false}}}}},
                          {"instructions", mcp_instructions},
                          {"protocolVersion", version},
                          {"serverInfo", {{"name", "pimbrel"}, {"version", identity::version}}}});
  }
  if (method == "ping") return reply(id, Json::object());
  if (method == "tools/list") return reply(id, Json{{"tools", list_mcp_tools()}});
  if (method == "tools/call") {
    std::string name;
    Json arguments = Json::object();
    if (params->is_object()) {
      if (auto n = params->find("name"); n != params->end() && n->is_string()) name = n->get<std::string>();
      if (auto a = params->find("arguments"); a != params->end()) arguments = *a;
    }
    return reply(id, call_mcp_tool(name, arguments, callbacks));
  }
  return error_reply(id, -32601, fmt::format("Method not found: {}", method));
}

namespace {
void write_line(std::FILE* out, const Json& value) {
  std::string line = json::compact(value);
  line += '\n';
  (void)std::fwrite(line.data(), 1, line.size(), out);
  (void)std::fflush(out);
}

enum class LineRead { line, too_long, end };
// One line without its terminator; a line over the limit is read to its end and dropped.
LineRead read_line(std::FILE* in, std::string& line) {
  line.clear();
  bool too_long = false;
  bool any = false;
  for (;;) {
    int c = getc_unlocked(in);
    if (c == EOF) {
      if (!any) return LineRead::end;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (line.size() >= mcp_line_limit) too_long = true;
    else line.push_back(static_cast<char>(c));
  }
  if (too_long) return LineRead::too_long;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return LineRead::line;
}
}  // namespace

void run_mcp_stdio(std::FILE* in, std::FILE* out, const ToolCallbacks& callbacks) {
  std::string line;
  for (;;) {
    LineRead r = read_line(in, line);
    if (r == LineRead::end) return;
    if (r == LineRead::too_long) {
      write_line(out, mcp_parse_error(fmt::format("message line longer than {} bytes", mcp_line_limit)));
      continue;
    }
    // A broken line is one bad message, not the end of the session.
    if (!text::is_valid_utf8(line)) {
      write_line(out, mcp_parse_error("message line is not valid UTF-8"));
      continue;
    }
    std::string_view trimmed = text::trim(line);
    if (trimmed.empty()) continue;
    auto value = json::parse_strict(trimmed);
    if (!value) {
      write_line(out, mcp_parse_error(value.error()));
      continue;
    }
    if (value->is_object()) {
      auto m = value->find("method");
      if (m != value->end() && m->is_string() && *m == "tools/call" && !settings::load_settings().mcp_enabled) {
        if (auto id = value->find("id"); id != value->end())
          write_line(out, Json{{"id", *id}, {"jsonrpc", "2.0"}, {"result", mcp_tool_error(mcp_disabled_tool_message)}});
        continue;
      }
    }
    if (auto answer = handle_mcp_request(*value, callbacks)) write_line(out, *answer);
  }
}
}  // namespace pimbrel::agent
