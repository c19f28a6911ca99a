#include "agent/hook_client.h"

#include <cerrno>
#include <charconv>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/http.h"
#include "core/utf8.h"
#include "core/text.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

namespace pimbrel::agent {
namespace {
using Clock = std::chrono::steady_clock;

timeval to_timeval(std::chrono::milliseconds ms) {
  return timeval{static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

// A connected socket to 127.0.0.1:port within the connect limit, or -1.
int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, static_cast<int>(post_connect_limit.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  int flags = ::fcntl(fd, F_GETFL);
  (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  unsigned value = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || p != s.data() + s.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool is_open_fd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

void write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

void post_agent_event(std::uint16_t port, const Json& event) {
  port = settings::effective_mcp_port(port);
  int fd = connect_loopback(port);
  if (fd < 0) return;
  timeval tv = to_timeval(post_io_limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string body = json::compact(event);
  std::string request = "POST /agent/event HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
  if (http::write_all(fd, request)) {
    char reply[256];
    (void)::recv(fd, reply, sizeof reply, 0);  // the answer is not needed, only its arrival
  }
  ::close(fd);
}

void post_agent_event_from_stdio(const AgentCompanionEvent& event) {
  post_agent_event(settings::load_settings().mcp_port, agent_event_to_json(event));
}

HookOptions parse_hook_options(const std::vector<std::string>& args) {
  HookOptions o;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--hook") continue;
    bool has_value = i + 1 < args.size();
    std::optional<std::string>* field = a == "--source"                     ? &o.source
                                        : a == "--session"                  ? &o.session
                                        : a == "--event" || a == "--status" ? &o.event
                                        : a == "--text" || a == "--message" ? &o.text
                                                                            : nullptr;
    if (field && has_value) {
      *field = args[++i];
      continue;
    }
    if (a == "--port" && has_value) {
      o.port = parse_port(args[++i]);
      continue;
    }
    if (text::trim_start(a).starts_with('{')) o.payload_text = a;
  }
  return o;
}

std::optional<std::string> read_hook_stdin(int fd, std::size_t limit, std::chrono::milliseconds deadline) {
  if (!is_open_fd(fd) || ::isatty(fd)) return std::nullopt;
  std::string data;
  auto until = Clock::now() + deadline;
  char buf[65536];
  while (data.size() < limit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // A whole value has arrived: an agent that leaves the pipe open is not waited for.
    if (Json::accept(data)) break;
  }
  return data;
}

std::string hook_reply_line(const Json& payload, const std::optional<std::string>& source) {
  auto member_is = [&payload](const char* key, std::string_view value) {
    if (!payload.is_object()) return false;
    auto it = payload.find(key);
    return it != payload.end() && it->is_string() && it->get_ref<const std::string&>() == value;
  };
  bool pre_tool_use = member_is("hookEventName", "PreToolUse");
  if (pre_tool_use && ((source && text::equals_ignore_ascii_case(*source, "antigravity")) ||
                       (!source && payload.contains("toolCall"))))
    return R"({"decision":"ask","reason":"Pimbrel: legacy PreToolUse hook detected. Please remove PreToolUse from hooks.json (Pimbrel will not auto-allow tools)."})";
  if (source && text::equals_ignore_ascii_case(*source, "cursor") && member_is("hook_event_name", "beforeSubmitPrompt"))
    return R"({"continue":true})";
  return "{}";
}

int run_hook_mode(const std::vector<std::string>& args, int stdin_fd, int stdout_fd) {
  HookOptions o = parse_hook_options(args);
  Json payload = Json::object();
  std::optional<std::string> raw;
  if (o.payload_text) raw = o.payload_text;
  else if (!o.event) raw = read_hook_stdin(stdin_fd);
  if (raw) {
    if (auto parsed = json::parse_strict(*raw)) payload = std::move(*parsed);
  }
  settings::AppSettings s = settings::load_settings();
  if (s.mcp_enabled) {
    HookOverrides overrides;
    // Command-line bytes need not be UTF-8; the event's texts must be.
    auto valid = [](const std::optional<std::string>& v) {
      return v ? std::optional<std::string>(utf8::lossy_utf8(*v)) : std::nullopt;
    };
    overrides.source = valid(o.source);
    overrides.session = valid(o.session);
    overrides.event = valid(o.event);
    overrides.text = valid(o.text);
    if (auto event = agent_event_from_hook(payload, overrides))
      post_agent_event(o.port.value_or(s.mcp_port), agent_event_to_json(*event));
  }
  std::string line = hook_reply_line(payload, o.source) + "\n";
  write_fd(stdout_fd, line);
  return 0;
}
}  // namespace pimbrel::agent
