// A page's batch of usage events looked over again before it leaves for the friends service:
// the pages are trusted to filter, and the native side still sends only what the batch may
// hold. Pure; any thread.
#pragma once
#include <cstddef>
#include <optional>

#include "core/json.h"

namespace pimbrel::social {
inline constexpr std::size_t usage_batch_max_events = 25;
inline constexpr std::size_t usage_text_max = 48;
inline constexpr std::size_t usage_version_max = 32;
inline constexpr std::size_t usage_props_max = 16;

// The batch rebuilt from what it may carry ({anonId, platform, appVersion, events: [{name,
// props}]}, nothing else): events with a malformed name are dropped, property values other than
// texts of at most 48 characters, finite numbers and booleans are dropped, and a search's typed
// text never goes. Nothing (the batch is refused whole) for a missing or malformed id, platform or
// version, more than 25 events, or no event left.
std::optional<Json> checked_usage_batch(const Json& payload);
}  // namespace pimbrel::social
