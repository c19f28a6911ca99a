// The agent server: HTTP/1.1 on 127.0.0.1 through which agents (POST /mcp, JSON-RPC) and
// coding-agent hooks (POST /hook, POST /agent/event) reach the running pet, plus GET /health.
// Blocking sockets, one request per connection, one thread per connection (at most 64 open),
// every reply closes the connection. Requests must name the loopback host with the server's
// own port and carry no Origin, so pages in a browser cannot drive it. While the live switch
// is off every request is refused. Thread rules are on each function.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "agent/mcp_tools.h"
#include "core/accept_loop.h"
#include "core/result.h"

namespace pimbrel::agent {

inline constexpr unsigned max_mcp_connections = 64;
// Connections still waiting for their request (the head, then the body or its first 16 KiB) hold
// no place and no thread: they wait in the accept loop's hall (at most this many), so clients
// trickling their heads or bodies cannot keep out one that sends its request at once.
inline constexpr unsigned max_waiting_mcp_connections = 256;
// Of the 64 places, these are kept for requests that came whole; one that sent only the start of a
// large body takes one of the others and must then keep up http::body_min_bytes per
// http::body_rate_window until its body is in.
inline constexpr unsigned kept_mcp_places_for_whole = 8;
inline constexpr int mcp_read_timeout_seconds = 5;
// Whole-phase limits on top of the per-read time-out, so clients that send a byte now and then
// cannot hold the 64 places: the request line and header must be in within the first, the body
// within the second (the largest body over loopback takes milliseconds).
inline constexpr int mcp_head_deadline_seconds = 5;
inline constexpr int mcp_body_deadline_seconds = 10;
inline constexpr std::size_t mcp_line_bytes = 8192;
inline constexpr int mcp_max_header_lines = 64;
inline constexpr std::size_t hook_body_limit = 524288;
inline constexpr std::size_t mcp_body_limit = 2097152;

// Shared by the accept thread and every connection thread; not changed after creation.
struct McpServerState {
  const std::atomic<bool>* mcp_switch = nullptr;  // the application's live switch
  ToolCallbacks callbacks;  // reload of the running program; emission of "zuno-agent-event"
  std::uint16_t port = 0;   // the listening port (the Host check compares with it)
  // Counts the connections being served; its owner outlives the accept loop. None: uncounted.
  std::atomic<unsigned>* open_connections = nullptr;
};

using accept_loop::Listener;

// The accept loop (core/accept_loop); returns only when `stop` is requested, after the listener
// is closed and every connection thread joined. Accept thread.
void serve_mcp_http(Listener listener, std::shared_ptr<const McpServerState> state, std::stop_token stop = {});

// Serves one request on an accepted socket; the accept loop closes it. Connection thread.
void handle_mcp_connection(int fd, const McpServerState& state);

// What the running program lends the agent server: its settings reload (after a tool saved a
// change) and the emission of "zuno-agent-event" to every window. Built by the windowed start
// and handed to the set-up's agent-server thread; either may be empty.
struct AppHooks {
  std::function<void()> reload_settings;
  std::function<void(const Json& event)> emit_agent_event;
};

// The running program's agent server: the port saved in the settings, the live switch of the
// application state, the hooks above. Set-up thread; returns at `stop`.
void run_app_agent_server(const std::atomic<bool>& mcp_switch, const AppHooks& hooks, std::stop_token stop);

// The set-up thread's body: binds the state's port (0 stands for the default port) and serves
// until `stop`; a port that cannot be bound ends it silently.
void run_mcp_server_thread(McpServerState state, std::stop_token stop = {});
}  // namespace pimbrel::agent
