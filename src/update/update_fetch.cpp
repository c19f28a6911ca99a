#include "update/update_fetch.h"

#include <fmt/format.h>


#include "core/http_client.h"
#include "core/text.h"
#include "update/release_check.h"


namespace pimbrel::update_fetch {
namespace hc = http_client;
using std::chrono::milliseconds;

namespace {
std::string https_origin(std::string_view host) { return host.empty() ? std::string() : "https://" + std::string(host); }

std::string join(std::string_view base, std::string_view path) {
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out + std::string(path);
}

std::string failure_text(const hc::Failure& f) { return f.message; }
}  // namespace

Hosts configured_hosts() {
  const auto sources = release_check::Sources::configured();
  return {https_origin(sources.backup_host), https_origin(sources.official_host)};
}

std::vector<std::string> document_urls(const Hosts& hosts, Document document) {
  std::string_view name = document == Document::content_pack   ? "content-pack.json"
                          : document == Document::web_manifest ? "manifest.json"
                                                               : "plugins-catalog.json";
  std::vector<std::string> out;
  if (!hosts.friends_service.empty()) out.push_back(join(hosts.friends_service, fmt::format("/tovuna/hot-update/{}", name)));
  if (!hosts.release_host.empty()) out.push_back(join(hosts.release_host, fmt::format("/hot-update/{}", name)));
  return out;
}

Result<std::string> http_get_text(std::string_view url, int connect_ms, int receive_ms) {
  hc::Request request;
  request.url = std::string(url);
  request.user_agent = release_check::client_user_agent();
  request.timeouts = {milliseconds(connect_ms), milliseconds(receive_ms), milliseconds(0)};
  request.max_bytes = hc::text_cap_bytes;
  auto reply = hc::perform_with_proxy_fallback(request, {milliseconds(2500), milliseconds(receive_ms), milliseconds(0)});
  if (!reply) return fail(failure_text(reply.error()));
  if (!text::is_valid_utf8(reply->body)) return fail("下载内容不是有效的 UTF-8 文本");
  return std::move(reply->body);
}

Result<std::string> fetch_first_text(std::span<const std::string> urls) {
  std::string last = "没有可用的热更新地址";
  for (const auto& url : urls) {
    auto body = http_get_text(url, 3500, 6000);
    if (!body) {
      last = body.error();
      continue;
    }
    if (text::trim(*body).empty()) {
      last = fmt::format("{} 返回空内容", url);
      continue;
    }
    return body;
  }
  return fail(last);
}

Result<std::string> download_signed_package(std::span<const std::string> urls, std::uint64_t max_bytes) {
  std::string last = "没有可用的热更新包地址";
  for (const auto& url : urls) {
    if (!url.starts_with("https://")) {
      last = fmt::format("拒绝非 HTTPS 热更新地址: {}", url);
      continue;
    }
    hc::Request request;
    request.url = url;
    request.user_agent = release_check::client_user_agent();
    request.timeouts = {milliseconds(6000), milliseconds(90000), milliseconds(0)};
    request.max_bytes = max_bytes;
    auto reply = hc::perform_with_proxy_fallback(request, {milliseconds(2500), milliseconds(90000), milliseconds(0)});
    if (!reply) {
      last = failure_text(reply.error());
      continue;
    }
    if (reply->body.empty()) {
      last = fmt::format("{} 返回空内容", url);
      continue;
    }
    return std::move(reply->body);
  }
  return fail(last);
}
}  // namespace pimbrel::update_fetch
