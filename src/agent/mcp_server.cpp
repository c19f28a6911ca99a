#include "agent/mcp_server.h"

#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/accept_loop.h"
#include "core/http.h"
#include "agent/mcp.h"
#include "core/utf8.h"
#include "core/text.h"
#include "core/identity.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

namespace pimbrel::agent {
namespace {
constexpr std::string_view json_utf8 = "application/json; charset=utf-8";

struct Request {
  std::string method, path, query;
  std::uint64_t content_length = 0;
  bool chunked = false;
  std::optional<std::string> host;
  bool duplicate_host = false;
  std::optional<std::string> origin, sec_fetch_site, content_type;
};

void respond(int fd, std::string_view status, std::string_view type, std::string_view body,
             std::string_view extra = {}) {
  (void)http::write_all(fd, http::format_response(status, type, body, extra));
}
void respond_json(int fd, std::string_view status, const Json& body, std::string_view extra = {}) {
  respond(fd, status, json_utf8, json::compact(body), extra);
}
void forbidden(int fd, std::string_view why) { respond_json(fd, "403 Forbidden", Json{{"error", why}}); }

std::uint64_t parse_content_length(std::string_view v) {
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && p == v.data() + v.size() && !v.empty() ? n : 0;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

enum class Head { ok, close, answered };

Head read_head(http::Reader& reader, int fd, Request& req) {
  auto first = http::read_http_line(reader, mcp_line_bytes);
  if (!first || !*first) return Head::close;
  auto parts = words(text::trim(**first));
  if (parts.size() < 2) return Head::close;
  req.method = parts[0];
  std::string_view target = parts[1];
  std::size_t q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string_view::npos) req.query = target.substr(q + 1);

  for (int lines = 0;; ++lines) {
    if (lines == mcp_max_header_lines) {
      respond_json(fd, "431 Request Header Fields Too Large", Json{{"error", "Too many headers"}});
      return Head::answered;
    }
    auto line = http::read_http_line(reader, mcp_line_bytes);
    if (!line) {
      if (line.error() != http::ReadError::line_too_long) return Head::close;
      respond_json(fd, "431 Request Header Fields Too Large", Json{{"error", "Header line too long"}});
      return Head::answered;
    }
    if (!*line) return Head::ok;
    std::string_view l = text::trim(**line);
    if (l.empty()) return Head::ok;
    std::size_t colon = l.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = text::ascii_lower(l.substr(0, colon));
    std::string value(text::trim(l.substr(colon + 1)));
    if (name == "content-length") req.content_length = parse_content_length(value);
    else if (name == "transfer-encoding") req.chunked = req.chunked || text::ascii_lower(value).find("chunked") != std::string::npos;
    else if (name == "host") {
      if (req.host) req.duplicate_host = true;
      else req.host = std::move(value);
    } else if (name == "origin") req.origin = std::move(value);
    else if (name == "sec-fetch-site") req.sec_fetch_site = std::move(value);
    else if (name == "content-type") req.content_type = std::move(value);
  }
}

// The loopback server's guard against browsers and DNS rebinding.
bool host_and_origin_pass(const Request& req, std::uint16_t port) {
  if (req.duplicate_host || !req.host) return false;
  auto host = http::parse_local_host_header(*req.host);
  if (!host || !host->port) return false;
  if (req.origin) return false;
  if (*host->port != port) return false;
  if (req.sec_fetch_site && !text::equals_ignore_ascii_case(text::trim(*req.sec_fetch_site), "none")) return false;
  return true;
}

// Reads the body for a JSON route; nullopt when the connection was answered or must close.
std::optional<std::string> read_json_body(http::Reader& reader, int fd, const Request& req, std::size_t limit) {
  if (!http::is_json_content_type(req.content_type)) {
    respond_json(fd, "415 Unsupported Media Type", Json{{"error", "Content-Type must be application/json"}});
    return std::nullopt;
  }
  reader.set_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(mcp_body_deadline_seconds));
  reader.set_min_rate(http::body_min_bytes, http::body_rate_window);
  auto body = http::read_http_body(reader, req.content_length, req.chunked, limit);
  if (!body) {
    if (body.error() == http::ReadError::too_large)
      respond(fd, "413 Payload Too Large", "application/json", R"({"error":"Payload too large"})");
    return std::nullopt;
  }
  return std::move(*body);
}

void agent_event_intake(http::Reader& reader, int fd, const Request& req, const McpServerState& state) {
  auto body = read_json_body(reader, fd, req, hook_body_limit);
  if (!body) return;
  Json payload = Json::object();
  if (!body->empty()) {
    auto parsed = json::parse_strict(*body);
    if (!parsed) {
      respond_json(fd, "400 Bad Request", Json{{"error", "Invalid JSON: " + parsed.error()}, {"ok", false}});
      return;
    }
    payload = std::move(*parsed);
  }
  HookOverrides query;
  http::for_each_query_param(req.query, [&query](std::string_view key, std::string_view value) {
    if (value.empty()) return;
    std::string v = utf8::lossy_utf8(value);
    if (key == "source") query.source = v;
    else if (key == "session") query.session = v;
    else if (key == "event" || key == "status") query.event = v;
  });

  std::optional<AgentCompanionEvent> event;
  Result<AgentCompanionEvent> direct = fail("");
  if (req.path == "/agent/event") direct = agent_event_from_json(payload);
  if (direct) {
    AgentCompanionEvent e = std::move(*direct);
    if (!e.session && query.session) e.session = query.session;
    fill_agent_event_usage(e, payload);
    e.kind = text::fold(e.kind);
    if (e.kind == "status" || e.kind == "action" || e.kind == "bubble") {
      if (e.status) e.status = normalize_agent_status(*e.status);
      if (e.action) e.action = normalize_agent_action(*e.action);
      auto clean = [](std::optional<std::string>& f, std::size_t max) {
        if (f) f = clean_short_text(*f, max);
      };
      clean(e.source, source_chars);
      clean(e.session, session_chars);
      clean(e.text, text_chars);
      clean(e.tool, tool_chars);
      if (e.ttl_ms) e.ttl_ms = std::clamp(*e.ttl_ms, min_ttl_ms, max_ttl_ms);
      sanitize_agent_usage(e);
      if (e.ts == 0) e.ts = unix_time_millis();
      event = std::move(e);
    }
  } else {
    event = agent_event_from_hook(payload, query);
  }
  Json reply{{"dispatched", event.has_value()}, {"event", nullptr}, {"ok", true}};
  if (event) {
    reply["event"] = agent_event_to_json(*event);
    if (state.callbacks.event_sink) state.callbacks.event_sink(std::move(*event));
  }
  respond_json(fd, "200 OK", reply);
}

void json_rpc_intake(http::Reader& reader, int fd, const Request& req, const McpServerState& state) {
  auto body = read_json_body(reader, fd, req, mcp_body_limit);
  if (!body) return;
  auto parsed = json::parse_strict(*body);
  if (!parsed) {
    respond_json(fd, "400 Bad Request", mcp_parse_error(parsed.error()));
    return;
  }
  if (parsed->is_array()) {
    Json replies = Json::array();
    for (const auto& message : *parsed)
      if (auto r = handle_mcp_request(message, state.callbacks)) replies.push_back(std::move(*r));
    if (replies.empty()) respond(fd, "202 Accepted", "application/json", "");
    else respond_json(fd, "200 OK", replies);
    return;
  }
  if (auto r = handle_mcp_request(*parsed, state.callbacks)) respond_json(fd, "200 OK", *r);
  else respond(fd, "202 Accepted", "application/json", "");
}

void serve(int fd, const McpServerState& state) {
  timeval tv{mcp_read_timeout_seconds, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  http::Reader reader(fd);
  reader.set_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(mcp_head_deadline_seconds));
  Request req;
  if (read_head(reader, fd, req) != Head::ok) return;
  if (!host_and_origin_pass(req, state.port)) return forbidden(fd, "Forbidden origin or host");
  if (req.method == "OPTIONS")
    return respond_json(fd, "405 Method Not Allowed", Json{{"error", "Method not allowed"}},
                        "Allow: GET, POST, DELETE\r\n");
  if (!state.mcp_switch || !state.mcp_switch->load(std::memory_order_relaxed))
    return forbidden(fd, "MCP server is disabled in Pimbrel settings");

  const std::string& m = req.method;
  const std::string& p = req.path;
  if (m == "GET" && (p == "/health" || p == "/"))
    return respond_json(fd, "200 OK",
                        Json{{"agentEventEndpoint", "/agent/event"},
                             {"hookEndpoint", "/hook"},
                             {"mcpEndpoint", "/mcp"},
                             {"name", "pimbrel"},
                             {"ok", true},
                             {"version", identity::version}});
  if (m == "GET" && p == "/mcp")
    return respond_json(fd, "405 Method Not Allowed", Json{{"error", "Use POST /mcp for JSON-RPC requests"}},
                        "Allow: POST, DELETE\r\n");
  if (m == "DELETE" && p == "/mcp") return respond(fd, "204 No Content", "text/plain", "");
  if (m == "POST" && (p == "/hook" || p == "/agent/event")) return agent_event_intake(reader, fd, req, state);
  if (m == "POST" && (p == "/mcp" || p == "/")) return json_rpc_intake(reader, fd, req, state);
  respond_json(fd, "404 Not Found",
               Json{{"error", "Not found. Use POST /mcp, POST /hook, POST /agent/event, or GET /health"}});
}
}  // namespace

void handle_mcp_connection(int fd, const McpServerState& state) {
  try {
    serve(fd, state);
  } catch (...) {
    // The server never falls over on one request; the peer just sees the connection close.
  }
  // A reply sent before the whole request was read (413, 431) would be lost to a reset if the
  // socket closed with unread input: end our side, then drop what still comes, briefly.
  ::shutdown(fd, SHUT_WR);
  timeval tv{0, 100000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char sink[16384];
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until && ::recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

void serve_mcp_http(Listener listener, std::shared_ptr<const McpServerState> state, std::stop_token stop) {
  accept_loop::Options options{"pimbrel-agent-c", max_mcp_connections, state->open_connections,
                               std::chrono::seconds(mcp_head_deadline_seconds), max_waiting_mcp_connections,
                               kept_mcp_places_for_whole};
  accept_loop::run(listener, options, [&state](int fd) { handle_mcp_connection(fd, *state); }, stop);
}

void run_app_agent_server(const std::atomic<bool>& mcp_switch, const AppHooks& hooks, std::stop_token stop) {
  McpServerState state;
  state.mcp_switch = &mcp_switch;
  state.port = settings::load_settings().mcp_port;
  state.callbacks.apply_settings = hooks.reload_settings;
  if (hooks.emit_agent_event)
    state.callbacks.event_sink = [emit = hooks.emit_agent_event](AgentCompanionEvent e) { emit(agent_event_to_json(e)); };
  run_mcp_server_thread(std::move(state), stop);
}

void run_mcp_server_thread(McpServerState state, std::stop_token stop) {
  state.port = settings::effective_mcp_port(state.port);
  auto listener = accept_loop::bind_loopback(state.port);
  if (!listener) return;  // another program holds the port: the pet runs without the server
  serve_mcp_http(*listener, std::make_shared<const McpServerState>(std::move(state)), stop);
}
}  // namespace pimbrel::agent
