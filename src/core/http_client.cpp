#include "core/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <type_traits>

#include "core/log.h"
#include "core/text.h"

namespace pimbrel::http_client {
namespace {

constexpr long max_redirects = 10;
constexpr std::size_t ca_file_cap = 4 * 1024 * 1024;

// libcurl is loaded with the first request, not at start: it brings the TLS, Kerberos, LDAP and SSH
// libraries with it (several MiB mapped, and their relocations at every start), while most runs
// make no request for a long while and the short-lived modes never make one. Only the header's
// types and constants are used at build time; the functions come from the library once loaded,
// which then stays.
struct CurlLib {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};
inline constexpr const char* curl_soname = "libcurl.so.4";

// The library, loaded and initialised on the first call; nullptr when it cannot be (logged once).
const CurlLib* loaded_curl() {
  static const CurlLib* lib = []() -> const CurlLib* {
    void* handle = ::dlopen(curl_soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      log::line("http", fmt::format("cannot load {}: {}", curl_soname, ::dlerror()));
      return nullptr;
    }
    static CurlLib l;
    bool ok = true;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      ok = ok && fn != nullptr;
    };
    bind(l.global_init, "curl_global_init");
    bind(l.version_info, "curl_version_info");
    bind(l.easy_init, "curl_easy_init");
    bind(l.easy_setopt, "curl_easy_setopt");
    bind(l.easy_perform, "curl_easy_perform");
    bind(l.easy_getinfo, "curl_easy_getinfo");
    bind(l.easy_cleanup, "curl_easy_cleanup");
    bind(l.easy_strerror, "curl_easy_strerror");
    bind(l.slist_append, "curl_slist_append");
    bind(l.slist_free_all, "curl_slist_free_all");
    bind(l.url, "curl_url");
    bind(l.url_set, "curl_url_set");
    bind(l.url_get, "curl_url_get");
    bind(l.url_cleanup, "curl_url_cleanup");
    bind(l.free, "curl_free");
    if (!ok || l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      log::line("http", fmt::format("{} is not usable", curl_soname));
      return nullptr;
    }
    return &l;
  }();
  return lib;
}
// Only after loaded_curl() succeeded.
const CurlLib& lib() { return *loaded_curl(); }

std::optional<std::uint16_t> read_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

bool is_loopback_host(std::string_view host) {
  std::string h = text::ascii_lower(host);
  return h == "127.0.0.1" || h == "localhost" || h == "[::1]" || h == "::1";
}

std::optional<std::string> read_file_capped(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    out.append(buf, static_cast<std::size_t>(in.gcount()));
    if (out.size() > ca_file_cap) return std::nullopt;
  }
  return out;
}

// libcurl takes one CA bundle in memory in place of its default file, so an extra bundle is
// added by handing it both: the default file's certificates and the extra ones.
std::expected<std::optional<std::string>, std::string> ca_bundle_with_extra() {
  const char* extra = std::getenv("TOVUNA_CA_FILE");
  if (!extra || !*extra) return std::nullopt;
  auto added = read_file_capped(extra);
  if (!added) return std::unexpected(fmt::format("无法读取证书文件 {}", extra));
  std::string bundle;
  if (const curl_version_info_data* info = lib().version_info(CURLVERSION_NOW); info && info->cainfo) {
    if (auto system = read_file_capped(info->cainfo)) bundle = std::move(*system);
  }
  bundle.push_back('\n');
  bundle += *added;
  return bundle;
}

struct Transfer {
  const Request& request;
  const Sink& sink;
  CURL* curl = nullptr;
  Clock clock;
  std::string body;
  std::uint64_t total_bytes = 0;
  std::uint64_t window_bytes = 0;
  std::chrono::steady_clock::time_point started_at, window_started_at;
  bool status_checked = false;
  std::optional<std::string> error;  // set by the callback that ended the transfer
  std::string host;
  std::string location;  // the last reply head's Location, for a refused redirect's message
};

long response_code(CURL* curl) {
  long status = 0;
  lib().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::optional<std::string> pace_failure(Transfer& t) {
  const Pace& pace = *t.request.pace;
  auto now = t.clock();
  if (now - t.started_at > pace.total) return pace.total_message;
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - t.window_started_at);
  if (age < pace.window) return std::nullopt;
  std::uint64_t seconds = static_cast<std::uint64_t>(age.count());
  std::uint64_t needed = pace.min_bytes_per_second != 0 &&
                                 seconds > std::numeric_limits<std::uint64_t>::max() / pace.min_bytes_per_second
                             ? std::numeric_limits<std::uint64_t>::max()
                             : seconds * pace.min_bytes_per_second;
  if (t.window_bytes < needed) return pace.slow_message;
  t.window_started_at = now;
  t.window_bytes = 0;
  return std::nullopt;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.status_checked) {
    t.status_checked = true;
    long status = response_code(t.curl);
    if (!t.request.any_status && (status < 200 || status > 299)) {
      t.error = fmt::format("{} 返回 HTTP {}", t.host, status);
      return 0;
    }
  }
  const std::uint64_t cap = t.request.max_bytes;
  if (cap != 0 && (t.total_bytes > cap || n > cap - t.total_bytes)) {
    t.error = t.request.cap_message.empty() ? fmt::format("下载内容超过 {} 字节安全上限", cap) : t.request.cap_message;
    return 0;
  }
  if (t.sink) {
    if (auto taken = t.sink({data, n}); !taken) {
      t.error = taken.error();
      return 0;
    }
  } else {
    t.body.append(data, n);
  }
  t.total_bytes += n;
  t.window_bytes += n;
  if (t.request.pace) {
    if (auto failed = pace_failure(t)) {
      t.error = std::move(*failed);
      return 0;
    }
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.request.cancel.stop_requested()) return 0;
  t.error = std::string(cancelled_message);
  return 1;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.location.clear();
  } else if (line.size() > 9 && text::ascii_lower(line.substr(0, 9)) == "location:") {
    t.location = std::string(text::trim(line.substr(9)));
  }
  return size * count;
}

// The message for a request that never got a reply head, by libcurl's code.
std::string setup_failure_message(CURL* curl, CURLcode rc, std::string_view host) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return fmt::format("连接 {} 失败 (错误码 {})", host, static_cast<int>(rc));
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
      return fmt::format("等待 {} 响应失败 (错误码 {})", host, static_cast<int>(rc));
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t sent_at = 0;
      lib().easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &sent_at);
      if (sent_at > 0) return fmt::format("等待 {} 响应失败 (错误码 {})", host, static_cast<int>(rc));
      return fmt::format("连接 {} 超时或失败 (错误码 {})", host, static_cast<int>(rc));
    }
    default:
      return fmt::format("连接 {} 超时或失败 (错误码 {})", host, static_cast<int>(rc));
  }
}

struct CurlDeleter {
  void operator()(CURL* c) const { lib().easy_cleanup(c); }
  void operator()(CURLU* u) const { lib().url_cleanup(u); }
  void operator()(curl_slist* l) const { lib().slist_free_all(l); }
};

}  // namespace

std::expected<Target, std::string> split_url(std::string_view url) {
  Target t;
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
    t.secure = true;
    t.port = 443;
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
    t.port = 80;
  } else {
    return std::unexpected(fmt::format("不支持的更新地址协议: {}", url));
  }
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  t.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (authority.empty()) return std::unexpected(std::string("更新地址缺少主机名"));
  t.host = std::string(authority);
  if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    if (auto port = read_port(authority.substr(colon + 1))) {
      t.host = std::string(authority.substr(0, colon));
      t.port = *port;
    }
  }
  return t;
}

bool has_system_proxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && !text::trim(v).empty()) return true;
  }
  return false;
}

bool is_proxy_failure_code(int code) { return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY; }

Outcome perform(const Request& request, const Sink& sink) {
  if (request.cancel.stop_requested()) return std::unexpected(Failure{std::string(cancelled_message)});
  auto target = split_url(request.url);
  if (!target) return std::unexpected(Failure{target.error()});
  if (!loaded_curl())
    return std::unexpected(Failure{fmt::format("初始化 HTTP 会话失败 (错误码 {})", static_cast<int>(CURLE_FAILED_INIT)),
                                   static_cast<int>(CURLE_FAILED_INIT)});

  // The host libcurl will connect to is the one its own parser finds, so the loopback rule is
  // checked on that parse ("http://localhost:80@elsewhere/" is not loopback).
  std::unique_ptr<CURLU, CurlDeleter> url(lib().url());
  if (!url || lib().url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK)
    return std::unexpected(Failure{fmt::format("连接 {} 失败 (错误码 {})", target->host, static_cast<int>(CURLE_URL_MALFORMAT))});
  std::string host = target->host;
  if (char* h = nullptr; lib().url_get(url.get(), CURLUPART_HOST, &h, 0) == CURLUE_OK) {
    host = h;
    lib().free(h);
  }
  if (!target->secure && !(request.allow_loopback_http && is_loopback_host(host)))
    return std::unexpected(Failure{fmt::format("不支持的更新地址协议: {}", request.url)});

  auto bundle = ca_bundle_with_extra();
  if (!bundle) return std::unexpected(Failure{bundle.error()});

  std::unique_ptr<CURL, CurlDeleter> curl(lib().easy_init());
  if (!curl)
    return std::unexpected(Failure{fmt::format("初始化 HTTP 会话失败 (错误码 {})", static_cast<int>(CURLE_FAILED_INIT)),
                                   static_cast<int>(CURLE_FAILED_INIT)});
  CURL* c = curl.get();
  Transfer t{request, sink};
  t.curl = c;
  t.host = host;
  t.clock = request.clock ? request.clock : Clock([] { return std::chrono::steady_clock::now(); });
  t.started_at = t.window_started_at = t.clock();

  std::unique_ptr<curl_slist, CurlDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = lib().slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& h : request.headers) add_header(h);
  add_header("Expect:");  // no 100-continue round trip before a POST body

  char errors[CURL_ERROR_SIZE] = {};
  lib().easy_setopt(c, CURLOPT_CURLU, url.get());
  lib().easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
  lib().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(c, CURLOPT_PROTOCOLS_STR, target->secure ? "https" : "http,https");
  lib().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  lib().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib().easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
  lib().easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  lib().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  lib().easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  lib().easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_blob blob{};
  if (*bundle) {
    blob = {(*bundle)->data(), (*bundle)->size(), CURL_BLOB_NOCOPY};
    lib().easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    lib().easy_setopt(c, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  if (request.proxy == Proxy::direct) lib().easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (!request.user_agent.empty()) lib().easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (headers) lib().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    lib().easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    lib().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    lib().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  lib().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
  if (request.timeouts.total.count() > 0)
    lib().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.total.count()));
  // Silence: under one byte a second for the receive time-out (libcurl counts whole seconds).
  long quiet_seconds = static_cast<long>((request.timeouts.receive.count() + 999) / 1000);
  lib().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, quiet_seconds < 1 ? 1L : quiet_seconds);
  lib().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  lib().easy_setopt(c, CURLOPT_WRITEDATA, &t);
  lib().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  lib().easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (request.cancel.stop_possible()) {
    lib().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    lib().easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    lib().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = lib().easy_perform(c);
  long status = response_code(c);
  if (t.error) return std::unexpected(Failure{std::move(*t.error), std::nullopt, status});
  if (rc != CURLE_OK) {
    log::line("http", fmt::format("{}: {} ({})", host, errors[0] ? errors : lib().easy_strerror(rc), static_cast<int>(rc)));
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status < 400)
      return std::unexpected(Failure{fmt::format("不支持的更新地址协议: {}", t.location), std::nullopt, status});
    if (rc == CURLE_TOO_MANY_REDIRECTS)
      return std::unexpected(Failure{fmt::format("{} 返回 HTTP {}", host, status), std::nullopt, status});
    if (status == 0) return std::unexpected(Failure{setup_failure_message(c, rc, host), static_cast<int>(rc)});
    return std::unexpected(Failure{fmt::format("读取响应内容失败 (错误码 {})", static_cast<int>(rc)), std::nullopt, status});
  }
  if (!request.any_status && (status < 200 || status > 299))
    return std::unexpected(Failure{fmt::format("{} 返回 HTTP {}", host, status), std::nullopt, status});
  return Reply{status, std::move(t.body), t.total_bytes};
}

Outcome perform_with_proxy_fallback(Request request, const Timeouts& retry_timeouts, const Sink& sink) {
  request.proxy = Proxy::system;
  Outcome first = perform(request, sink);
  if (first || !first.error().code) return first;
  if (!has_system_proxy() && !is_proxy_failure_code(*first.error().code)) return first;
  request.proxy = Proxy::direct;
  request.timeouts = retry_timeouts;
  return perform(request, sink);
}

Triplet parse_version_triplet(std::string_view text) {
  std::string_view s = text::trim(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  s = s.substr(0, s.find_first_of("-+"));
  std::uint64_t pieces[3] = {0, 0, 0};
  for (int i = 0; i < 3 && !s.empty(); ++i) {
    auto dot = s.find('.');
    std::string_view piece = s.substr(0, dot);
    s = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint64_t v = 0;
    bool ok = !piece.empty();
    for (char c : piece) {
      if (c < '0' || c > '9' || v > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(c - '0')) / 10) {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    pieces[i] = ok ? v : 0;
  }
  return {pieces[0], pieces[1], pieces[2]};
}

}  // namespace pimbrel::http_client
