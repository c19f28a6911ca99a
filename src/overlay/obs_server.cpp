#include "overlay/obs_server.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <stop_token>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/accept_loop.h"
#include "core/http.h"
#include "overlay/obs_state.h"
#include "core/text.h"
#include "core/threads.h"

namespace pimbrel::obs {

const std::string_view obs_page_policy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' data: blob:; connect-src 'self' data: blob:; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

std::string format_obs_source_url(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}/obs", port == 0 ? fallback_obs_port : port);
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return diff == 0;
}

bool check_obs_token(std::string_view target, std::optional<std::string_view> header, std::string_view token) {
  if (token.empty()) return false;
  if (header && constant_time_eq(text::trim(*header), token)) return true;
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return false;
  std::optional<bool> decided;
  http::for_each_query_param(target.substr(q + 1), [&](std::string_view key, std::string_view value) {
    if (decided || key != "token" || value.empty()) return;
    decided = constant_time_eq(text::trim(value), token);
  });
  return decided.value_or(false);
}

std::optional<std::string> decode_wardrobe_id(std::string_view segment) {
  std::string_view t = text::trim(segment);
  if (t.empty() || t.size() > 112) return std::nullopt;
  auto replace_all = [](std::string s, std::string_view from) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, from.size(), ":");
    return s;
  };
  std::string id = replace_all(replace_all(std::string(t), "%3A"), "%3a");
  if (id.empty() || id.size() > 96) return std::nullopt;
  if (id.find("..") != std::string::npos || id.find_first_of(std::string_view("/\\%\0", 4)) != std::string::npos)
    return std::nullopt;
  std::string_view rest = id;
  if (rest.starts_with("community:") || rest.starts_with("COMMUNITY:")) rest.remove_prefix(10);
  if (rest.empty()) return std::nullopt;
  for (unsigned char c : rest)
    if (!(std::isalnum(c) && c < 0x80) && c != '_' && c != '-') return std::nullopt;
  return id;
}

std::optional<std::string> resolve_obs_asset_path(std::string_view target) {
  std::string_view p = target.substr(0, target.find('?'));
  while (p.starts_with('/')) p.remove_prefix(1);
  if (p.empty() || p == "obs" || p == "obs/") return std::string("obs.html");
  if (p.find("..") != std::string_view::npos) return std::nullopt;
  for (unsigned char c : p)
    if (c == '\\' || c == '\0' || c == ':' || c == '%' || c < 0x20 || c == 0x7F) return std::nullopt;
  // U+0080..U+009F are written in UTF-8 as C2 80..C2 9F.
  for (std::size_t i = 0; i + 1 < p.size(); ++i)
    if (static_cast<unsigned char>(p[i]) == 0xC2 && static_cast<unsigned char>(p[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(p[i + 1]) <= 0x9F)
      return std::nullopt;
  if (p == "." || p.starts_with("./")) return std::nullopt;
  return std::string(p);
}

std::string insert_token_meta(std::string page, std::string_view token) {
  if (!text::is_valid_utf8(page)) return page;
  std::string meta = fmt::format(R"(<meta name="zuno-obs-token" content="{}" />)", token);
  std::size_t head = text::ascii_lower(page).find("<head>");
  if (head == std::string::npos) return meta + "\n" + page;
  page.insert(head + 6, "\n" + meta);
  return page;
}

namespace {
// Whole-request deadlines. A connection thread blocked in a read cannot watch the clock, so one
// thread shuts down the sockets whose time is up: the blocked read then ends. A connection
// disarms its entry before closing the descriptor, so a reused number is never touched.
class Deadlines {
public:
  std::uint64_t arm(int fd, std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable())
      thread_ = threads::start_named("pimbrel-obs-due", [this](std::stop_token stop) { loop(stop); });
    std::uint64_t id = ++next_;
    entries_[id] = {at, fd};
    cv_.notify_one();
    return id;
  }
  void disarm(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
  }
private:
  struct Entry {
    std::chrono::steady_clock::time_point at;
    int fd;
  };
  void loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      auto now = std::chrono::steady_clock::now();
      auto soonest = now + std::chrono::seconds(60);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.at <= now) {
          ::shutdown(it->second.fd, SHUT_RDWR);
          it = entries_.erase(it);
        } else {
          soonest = std::min(soonest, it->second.at);
          ++it;
        }
      }
      cv_.wait_until(lock, stop, soonest, [] { return false; });
    }
  }
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 0;
  std::jthread thread_;  // declared last: stopped and joined before the members it reads go
};
}  // namespace

struct ObsServer::Run {
  std::atomic<bool> running{true};
  std::string token;
  std::uint16_t port = 0;
  int listener = -1;
  ServerSources sources;
  Hub* hub = nullptr;
  // Each run's connections share one deadline thread; it ends with the run's last connection.
  mutable Deadlines deadlines;
};

namespace {

using Clock = std::chrono::steady_clock;

struct Request {
  std::string method, target;
  std::optional<std::string> host, origin, sec_fetch_site, token;
  bool duplicate_host = false;
};

std::string_view status_text(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 400: return "400 Bad Request";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 405: return "405 Method Not Allowed";
    case 431: return "431 Request Header Fields Too Large";
    case 503: return "503 Service Unavailable";
  }
  return "500 Internal Server Error";
}

void write_obs_response(int fd, int status, std::string_view type, std::string_view cache, std::string_view extra,
                        std::string_view body, bool head_only = false) {
  std::string head = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: {}\r\nX-Content-Type-Options: nosniff\r\n"
      "X-Frame-Options: DENY\r\nCross-Origin-Resource-Policy: same-origin\r\n{}Connection: close\r\n\r\n",
      status_text(status), type, body.size(), cache, extra);
  if (!http::write_all(fd, head)) return;
  if (!head_only && !body.empty()) (void)http::write_all(fd, body);
}

void write_obs_simple_response(int fd, int status, std::string_view body, std::string_view extra = {}) {
  write_obs_response(fd, status, "text/plain; charset=utf-8", "no-store", extra, body);
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

enum class Head { ok, close, answered };

Head read_head(http::Reader& reader, int fd, Request& req) {
  auto first = http::read_http_line(reader, obs_line_bytes);
  if (!first || !*first) return Head::close;
  std::string_view line = text::trim(**first);
  if (line.empty()) return Head::close;
  auto parts = words(line);
  req.method = parts.size() > 0 ? std::string(parts[0]) : std::string();
  req.target = parts.size() > 1 ? std::string(parts[1]) : std::string("/");

  for (int lines = 0;; ++lines) {
    if (lines == obs_max_header_lines) {
      write_obs_simple_response(fd, 431, "Too Many Headers");
      return Head::answered;
    }
    auto got = http::read_http_line(reader, obs_line_bytes);
    if (!got) {
      if (got.error() != http::ReadError::line_too_long) return Head::close;
      write_obs_simple_response(fd, 431, "Header Too Long");
      return Head::answered;
    }
    if (!*got) return Head::ok;
    std::string_view l = text::trim(**got);
    if (l.empty()) return Head::ok;
    std::size_t colon = l.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = l.substr(0, colon);
    std::string value(text::trim(l.substr(colon + 1)));
    if (text::equals_ignore_ascii_case(name, "host")) {
      if (req.host) req.duplicate_host = true;
      else req.host = std::move(value);
    } else if (text::equals_ignore_ascii_case(name, "origin")) {
      req.origin = std::move(value);
    } else if (text::equals_ignore_ascii_case(name, "sec-fetch-site")) {
      req.sec_fetch_site = std::move(value);
    } else if (text::equals_ignore_ascii_case(name, "x-zuno-obs-token")) {
      req.token = std::move(value);
    }
  }
}

bool local_with_port(std::string_view value, std::uint16_t port) {
  auto host = http::parse_local_host_header(value);
  return host && host->port && *host->port == port;
}

// Only pages of this server (or a browser source with no page at all) may reach it.
bool request_allowed(const Request& req, std::uint16_t port) {
  if (!req.host || req.duplicate_host || !local_with_port(*req.host, port)) return false;
  if (req.origin) {
    std::string_view o = text::trim(*req.origin);
    if (!o.starts_with("http://") || !local_with_port(o.substr(7), port)) return false;
  }
  if (req.sec_fetch_site) {
    std::string_view s = text::trim(*req.sec_fetch_site);
    if (!text::equals_ignore_ascii_case(s, "same-origin") && !text::equals_ignore_ascii_case(s, "none")) return false;
  }
  return true;
}

constexpr std::string_view stream_head =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/event-stream; charset=utf-8\r\n"
    "Cache-Control: no-cache, no-transform\r\n"
    "Connection: keep-alive\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Cross-Origin-Resource-Policy: same-origin\r\n"
    "X-Accel-Buffering: no\r\n"
    "\r\n";
static_assert(stream_head.size() == 252);

void serve_stream(int fd, const ObsServer::Run& run) {
  Hub& h = *run.hub;
  // The place is taken before anything is written, so a burst cannot open a 17th stream.
  if (!h.try_reserve()) return write_obs_simple_response(fd, 503, "Too Many OBS Clients");
  timeval none{0, 0}, write_limit{obs_stream_write_timeout_seconds, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  std::shared_ptr<EventQueue> queue;
  if (http::write_all(fd, stream_head) &&
      http::write_all(fd, format_sse_event("state", run.sources.state_json ? run.sources.state_json() : "{}"))) {
    queue = h.join();
    std::string text;
    while (run.running.load()) {
      auto got = queue->next(text, std::chrono::seconds(obs_ping_seconds));
      if (got == EventQueue::Wait::closed) break;
      if (got == EventQueue::Wait::event) {
        if (!http::write_all(fd, text)) break;
      } else if (run.running.load() && !http::write_all(fd, ": ping\n\n")) {
        break;
      }
    }
  }
  h.release();
  if (queue) queue->receiver_gone();
}

void serve_request(int fd, const ObsServer::Run& run, std::uint64_t& deadline_id) {
  timeval tv{obs_head_deadline_seconds, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  http::Reader reader(fd);
  Request req;
  if (read_head(reader, fd, req) != Head::ok) return;
  if (!request_allowed(req, run.port)) return write_obs_simple_response(fd, 403, "Forbidden");
  const bool head = req.method == "HEAD";
  if (req.method != "GET" && !head) return write_obs_simple_response(fd, 405, "Method Not Allowed", "Allow: GET, HEAD\r\n");

  const std::string_view target = req.target;
  const std::string_view path = target.substr(0, target.find('?'));
  constexpr std::string_view json_type = "application/json; charset=utf-8";
  auto token_ok = [&] {
    return check_obs_token(target, req.token ? std::optional<std::string_view>(*req.token) : std::nullopt, run.token);
  };
  auto forbidden = [&] { write_obs_simple_response(fd, 403, "Forbidden"); };
  // The reply gets a deadline of its own: a reader that stalls must not keep the place either.
  run.deadlines.disarm(deadline_id);
  deadline_id = run.deadlines.arm(fd, Clock::now() + std::chrono::seconds(2 * obs_head_deadline_seconds));

  if (path == "/obs/models/pelunar-body.glb") {
    if (!token_ok()) return forbidden();
    auto model = run.sources.whale_model ? run.sources.whale_model() : std::nullopt;
    if (!model) return write_obs_response(fd, 404, "model/gltf-binary", "no-store", {}, {});
    return write_obs_response(fd, 200, "model/gltf-binary", "no-store", {}, *model, head);
  }
  for (auto [prefix, refusal, accessory] : {std::tuple{std::string_view("/obs/wardrobe-accessory/"), "Invalid accessory ID", true},
                                            std::tuple{std::string_view("/obs/wardrobe-skin-assets/"), "Invalid skin ID", false}}) {
    if (!path.starts_with(prefix)) continue;
    if (!token_ok()) return forbidden();
    auto id = decode_wardrobe_id(path.substr(prefix.size()));
    if (!id) return write_obs_simple_response(fd, 400, refusal);
    if (accessory) {
      Json spec = run.sources.accessory_spec ? run.sources.accessory_spec(*id) : Json();
      if (spec.is_null()) return write_obs_simple_response(fd, 404, "Not Found");
      return write_obs_response(fd, 200, json_type, "no-store", {}, json::compact(spec), head);
    }
    Json assets = run.sources.skin_assets ? run.sources.skin_assets(*id) : Json::object();
    if (assets.is_null()) assets = Json::object();
    return write_obs_response(fd, 200, json_type, "no-store", {}, json::compact(assets), head);
  }
  if (path == "/obs/events") {
    if (!token_ok()) return forbidden();
    if (head) return write_obs_response(fd, 200, "text/event-stream; charset=utf-8", "no-cache, no-transform", {}, {});
    run.deadlines.disarm(deadline_id);
    deadline_id = 0;
    return serve_stream(fd, run);
  }
  if (path == "/obs/state") {
    if (!token_ok()) return forbidden();
    std::string doc = run.sources.state_json ? run.sources.state_json() : "{}";
    return write_obs_response(fd, 200, json_type, "no-store", {}, doc, head);
  }

  auto asset_path = resolve_obs_asset_path(target);
  if (!asset_path) return write_obs_simple_response(fd, 400, "Invalid path");
  std::string key = *asset_path;
  while (key.ends_with('/')) key.pop_back();
  std::optional<platform::Asset> found;
  if (run.sources.assets)
    for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("index.html")}) {
      if (candidate.empty()) continue;
      if ((found = run.sources.assets->get(candidate))) break;
    }
  if (!found) return write_obs_simple_response(fd, 404, "Not Found");
  if (*asset_path == "obs.html") {
    std::string page = insert_token_meta(std::move(found->bytes), run.token);
    return write_obs_response(fd, 200, found->mime, "no-store", fmt::format("Content-Security-Policy: {}\r\n", obs_page_policy),
                              page, head);
  }
  std::string_view cache = asset_path->starts_with("assets/") ? "public, max-age=3600" : "no-store";
  write_obs_response(fd, 200, found->mime, cache, {}, found->bytes, head);
}

void handle_obs_request(int fd, std::shared_ptr<const ObsServer::Run> run) {
  std::uint64_t deadline_id = run->deadlines.arm(fd, Clock::now() + std::chrono::seconds(obs_head_deadline_seconds));
  try {
    serve_request(fd, *run, deadline_id);
  } catch (...) {
    // One request never brings the server down; the peer sees the connection close.
  }
  if (deadline_id) run->deadlines.disarm(deadline_id);
  // A reply sent before the whole request was read (431) would be lost to a reset if the
  // socket closed with unread input: end our side, then drop what still comes, briefly.
  ::shutdown(fd, SHUT_WR);
  timeval tv{0, 100000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char sink[4096];
  auto until = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < until && ::recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

}  // namespace

ObsServer::ObsServer(ServerSources sources, Hub& hub) : sources_(std::move(sources)), hub_(hub) {}

ObsServer::~ObsServer() { stop(); }

void ObsServer::shutdown_locked() {
  if (!run_) return;
  std::shared_ptr<Run> run = std::move(run_);
  run->running.store(false);
  hub_.close_all();
  // Wakes the blocked accept; the loop then closes the listener and joins every connection.
  // Joining it here means the old listener is closed before a new one binds, also on the same port.
  accept_.request_stop();
  if (accept_.joinable()) accept_.join();
}

void ObsServer::sync(bool enabled, std::uint16_t port) {
  const std::uint16_t effective = port == 0 ? fallback_obs_port : port;
  std::lock_guard slot(slot_mutex_);
  if (!enabled) return shutdown_locked();
  if (run_ && run_->port == effective && run_->running.load()) return;
  shutdown_locked();

  unsigned char raw[16];
  if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    std::fputs("[Pimbrel OBS] Failed to generate CSPRNG session token; refusing to start server\n", stderr);
    return;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : raw) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  auto listener = accept_loop::bind_loopback(effective);
  if (!listener) {
    std::fputs(fmt::format("[Pimbrel OBS] Failed to bind 127.0.0.1:{}\n", effective).c_str(), stderr);
    return;
  }
  auto run = std::make_shared<Run>();
  run->token = std::move(token);
  run->port = effective;
  run->listener = listener->fd;
  run->sources = sources_;
  run->hub = &hub_;
  run_ = run;
  accept_ = threads::start_named("pimbrel-obs-accept", [run, listener = *listener, open = &open_connections_](std::stop_token stop) {
    accept_loop::Options options{"pimbrel-obs-c", max_obs_connections, open,
                                 std::chrono::seconds(obs_head_deadline_seconds), max_waiting_obs_connections,
                                 kept_obs_places_for_whole};
    accept_loop::run(listener, options, [&run](int fd) { handle_obs_request(fd, run); }, stop);
  });
  if (!accept_.joinable()) {
    ::close(run->listener);
    run_.reset();
    std::fputs("[Pimbrel OBS] Failed to start the accept thread\n", stderr);
  }
}

void ObsServer::stop() {
  std::lock_guard slot(slot_mutex_);
  shutdown_locked();
}

std::optional<std::uint16_t> ObsServer::port() const {
  std::lock_guard slot(slot_mutex_);
  if (!run_) return std::nullopt;
  return run_->port;
}

std::string ObsServer::token() const {
  std::lock_guard slot(slot_mutex_);
  return run_ ? run_->token : std::string();
}
}  // namespace pimbrel::obs
