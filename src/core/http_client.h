// The one outgoing HTTP client: every request the program makes to a server on the network
// (release checks and downloads, signed documents, friends, skill registries) goes through
// perform(). Built on libcurl; blocking; no state kept between calls, so any thread may call it
// at any time (never the main thread: a request can take minutes).
//
// What every request gets, whatever the caller asks:
// - HTTPS only, redirects included (at most 10, each one HTTPS again). Plain HTTP is taken only
//   when the caller allows loopback and the host is 127.0.0.1, localhost or [::1].
// - TLS 1.2 or later, the peer's certificate and its host name always checked. An extra CA bundle
//   may be added with the environment variable TOVUNA_CA_FILE (self-hosted servers); nothing turns
//   the checks off.
// - The body capped while it arrives, in the write callback, before anything parses it.
// - Proxy::system follows the proxy environment variables (https_proxy, all_proxy, no_proxy…);
//   Proxy::direct uses none at all.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace pimbrel::http_client {

inline constexpr std::size_t text_cap_bytes = 2 * 1024 * 1024;

// The result of splitting a URL; `secure` is true for "https://".
struct Target {
  std::string host;
  std::uint16_t port = 0;
  std::string path;  // always begins with "/", query and fragment included
  bool secure = false;
};
// Only "https://" and "http://" in lower case read; a port that does not read as a 16-bit number
// stays part of the host (the connection then fails).
std::expected<Target, std::string> split_url(std::string_view url);

enum class Proxy { system, direct };

struct Timeouts {
  std::chrono::milliseconds connect{5000};  // name resolution, TCP and TLS together
  std::chrono::milliseconds receive{10000};  // longest silence while waiting for or reading the reply
  std::chrono::milliseconds total{0};        // the whole request; 0 = no limit
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Limits on a long download, checked at each arriving chunk on the request's clock: the whole
// request may take `total` (exactly `total` still passes); every window of `window` or more whole
// seconds must bring at least its age in whole seconds × `min_bytes_per_second`.
struct Pace {
  std::chrono::seconds total{180};
  std::chrono::seconds window{5};
  std::uint64_t min_bytes_per_second = 30720;
  std::string total_message = "下载总耗时超时";
  std::string slow_message = "下载速度过慢";
};

// Takes each chunk of the body as it arrives; an error ends the request with that message.
using Sink = std::function<std::expected<void, std::string>(std::span<const char> chunk)>;

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines, sent as they stand
  std::string body;                  // sent with POST
  std::string user_agent;
  Timeouts timeouts;
  Proxy proxy = Proxy::system;
  bool allow_loopback_http = false;
  // Body bytes allowed; 0 = no cap (only with a sink). Crossing it fails with `cap_message`,
  // or "下载内容超过 <cap> 字节安全上限" when that is empty.
  std::uint64_t max_bytes = text_cap_bytes;
  std::string cap_message;
  // false: a status outside 200–299 fails as "<host> 返回 HTTP <status>" without reading the
  // body; true: any status is returned with its (capped) body.
  bool any_status = false;
  std::optional<Pace> pace;
  Clock clock;  // empty = std::chrono::steady_clock::now
  // A stop ends the request with `cancelled_message` (no libcurl code: nothing retries it). libcurl
  // looks about once a second while it waits, so a held long poll ends within a second.
  std::stop_token cancel;
};
inline constexpr std::string_view cancelled_message = "请求已取消";

struct Reply {
  long status = 0;
  std::string body;  // empty when a sink took it
  std::uint64_t body_bytes = 0;
};

struct Failure {
  std::string message;  // ready to show the user
  // The libcurl code, present only when no HTTP reply was obtained (resolving, connecting, TLS,
  // sending, waiting for the reply head): the proxy fallback and the friends' client order look
  // at it alone.
  std::optional<int> code;
  long status = 0;  // the reply's status when there was one
};

using Outcome = std::expected<Reply, Failure>;

// One request. With a sink the body goes there chunk by chunk and Reply::body stays empty.
Outcome perform(const Request& request, const Sink& sink = {});

// Whether one of the proxy variables (https_proxy, HTTPS_PROXY, http_proxy, HTTP_PROXY, all_proxy,
// ALL_PROXY, in that order) is set to a value that is not blank.
bool has_system_proxy();
// libcurl's codes that say the proxy itself failed.
bool is_proxy_failure_code(int code);

// The request with the system's proxies; when it failed before any reply and either a proxy is
// configured or the code is a proxy failure, once more directly with `retry_timeouts`. The second
// outcome replaces the first. A sink must accept being restarted (no bytes reached it before a
// failure that carries a code).
Outcome perform_with_proxy_fallback(Request request, const Timeouts& retry_timeouts, const Sink& sink = {});

// Reads "v0.7.0-beta.2" as 0.7.0: trimmed, leading "v"/"V" removed, cut at "-" or "+", three
// decimal pieces (a missing or unreadable one, or one past 64 bits, is 0).
struct Triplet {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Triplet&) const = default;
};
Triplet parse_version_triplet(std::string_view text);

}  // namespace pimbrel::http_client
