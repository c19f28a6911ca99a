// The overlay server: HTTP/1.1 on 127.0.0.1 through which streaming software shows the pet. It
// serves the overlay page with a per-run session token written into it, the page's files, the
// state document (/obs/state), the event stream (/obs/events), the character model and the
// wardrobe's asset files. Every request must name the loopback host with the server's own port,
// cross-site browser requests are refused, and every data route needs the token.
//
// Blocking sockets: one accept thread per run, one thread per connection (at most 32 open, of
// which at most 16 streams), one request per connection. A request's head must arrive whole
// within 5 s, so clients that drip bytes cannot keep the connection places taken.
// sync()/stop() may be called from any thread; one lock serialises them.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "platform/window_host.h"

namespace pimbrel::obs {

inline constexpr unsigned max_obs_connections = 32;
// Connections whose request has not come yet wait without a place (see the agent server).
inline constexpr unsigned max_waiting_obs_connections = 128;
// Places only requests that came whole may take (the server reads no bodies: one that declares a
// large body and sends its start is answered, then its rest drained for at most half a second).
inline constexpr unsigned kept_obs_places_for_whole = 4;
inline constexpr std::uint16_t fallback_obs_port = 27421;  // what a requested port of 0 means
inline constexpr std::size_t obs_line_bytes = 8192;        // a line of 8193 bytes or more is refused
inline constexpr int obs_max_header_lines = 64;            // the empty line that ends them included
inline constexpr int obs_head_deadline_seconds = 5;
inline constexpr int obs_stream_write_timeout_seconds = 5;
inline constexpr int obs_ping_seconds = 15;

// "http://127.0.0.1:<port>/obs"; port 0 gives the fallback port.
std::string format_obs_source_url(std::uint16_t port);

bool constant_time_eq(std::string_view a, std::string_view b);
// The "x-zuno-obs-token" header (trimmed) or else the first non-empty "token" query value.
bool check_obs_token(std::string_view target, std::optional<std::string_view> header, std::string_view token);
// A wardrobe id from a path segment ("community%3Aname" allowed); nullopt when refused.
std::optional<std::string> decode_wardrobe_id(std::string_view segment);
// The asset path a target names ("/", "/obs", "/obs/" give "obs.html"); nullopt when refused.
std::optional<std::string> resolve_obs_asset_path(std::string_view target);
// The page with the token's meta element after its first <head> (or in front); bytes that are
// not UTF-8 are returned unchanged.
std::string insert_token_meta(std::string page, std::string_view token);
extern const std::string_view obs_page_policy;  // the page's Content-Security-Policy

// What requests read. Every member is called on connection threads.
struct ServerSources {
  const platform::AssetSource* assets = nullptr;
  std::function<std::string()> state_json;                 // the state document
  std::function<std::optional<std::string>()> whale_model;  // the checked model bytes
  std::function<Json(std::string_view id)> accessory_spec;  // null when there is none
  std::function<Json(std::string_view id)> skin_assets;     // {} when there is none
};

class Hub;

class ObsServer {
public:
  // `hub`: where the event streams join; it outlives the server.
  ObsServer(ServerSources sources, Hub& hub);
  ~ObsServer();
  ObsServer(const ObsServer&) = delete;
  ObsServer& operator=(const ObsServer&) = delete;

  // Makes the running server match: off stops it; on with the port it already runs on keeps
  // the run (and its token); otherwise the old run is stopped, its listener closed, and a new
  // one started with a new token. Failures go to stderr as "[Pimbrel OBS] ..." lines.
  void sync(bool enabled, std::uint16_t port);
  void stop();

  std::optional<std::uint16_t> port() const;  // the running port
  std::string token() const;                  // the running token ("" when stopped)
  // Connections that have a handler thread, over every run of this server.
  unsigned open_connections() const { return open_connections_.load(); }

  struct Run;
private:
  void shutdown_locked();
  ServerSources sources_;
  Hub& hub_;
  mutable std::mutex slot_mutex_;
  std::shared_ptr<Run> run_;
  std::atomic<unsigned> open_connections_{0};  // declared before the thread that counts into it
  // The run is shared with the connection threads, so it must not own the thread that holds it.
  std::jthread accept_;
};
}  // namespace pimbrel::obs
