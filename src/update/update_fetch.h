// Fetching from the update service: its two hosts, the signed documents (tried on the friends
// service host first, then on the release host), text GETs and size-capped package downloads over
// the one HTTP client. Blocking: worker threads only. No state between calls.
//
// The hosts are the release check's: the friends service host (PIMBREL_RELEASE_BACKUP_HOST,
// TOVUNA_RELEASE_BACKUP_HOST) and the official release host (PIMBREL_RELEASE_HOST,
// TOVUNA_RELEASE_HOST), each a host name with an optional port. An empty host has no endpoint.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pimbrel::update_fetch {
enum class Document { content_pack, web_manifest, plugin_catalog };

struct Hosts {
  std::string friends_service;  // https origins ("https://host[:port]"), or empty
  std::string release_host;
};
Hosts configured_hosts();
// The document's endpoints in the order they are tried; hosts without a value give none.
std::vector<std::string> document_urls(const Hosts& hosts, Document document);

// An HTTPS GET of a UTF-8 text of at most 2 MiB, with the one retry without proxy.
Result<std::string> http_get_text(std::string_view url, int connect_ms, int receive_ms);
// The first endpoint's non-blank body; else the last endpoint's failure.
Result<std::string> fetch_first_text(std::span<const std::string> urls);
// The first URL (lower-case "https://" only) that delivers a non-empty body within max_bytes.
Result<std::string> download_signed_package(std::span<const std::string> urls, std::uint64_t max_bytes);
}  // namespace pimbrel::update_fetch
