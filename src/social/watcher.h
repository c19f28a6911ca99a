// The friends watcher: one background thread that, while the user is signed in, waits for the
// next interaction a friend sends (a long poll held by the service, or a plain poll where the
// service has no long-poll path), hands each to the pages, and keeps the home snapshot, the pages'
// summary and the tray's count current. Nothing it meets is shown or logged: each failure ends in
// a pause and the next cycle tries again.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "core/json.h"
#include "social/operations.h"

namespace pimbrel::social {

// An interaction reply as the pages get it with `tovuna-friend-interaction`: `kind` (a non-empty
// text, else none), `sender` (a text as it is, else "好友小猫"), then `senderId`, `breed`, `body`
// when each is a text. Null and other shapes carry none.
std::optional<OrderedJson> parse_friend_interaction(const Json& reply);

// Leftover request-header files in the profile's `tmp` folder ("tovuna-social-hdr-*.cfg") older
// than `max_age` on `now`, or whose age cannot be read, are deleted; errors ignored.
inline constexpr std::chrono::seconds header_file_max_age{120};
void sweep_header_files(const std::filesystem::path& profile_dir, std::filesystem::file_time_type now);

inline constexpr std::chrono::milliseconds signed_out_pause{2000};
inline constexpr std::chrono::milliseconds failed_wait_pause{1500};
inline constexpr std::chrono::milliseconds fallback_poll_pause{1400};
inline constexpr std::chrono::milliseconds home_refresh_period{8000};
inline constexpr int long_poll_timeout_ms = 7500;

// The watcher's clock: the wall clock the home refresh is timed on and the pause between steps.
struct WatcherClock {
  std::function<std::chrono::system_clock::time_point()> now;              // empty: the system clock
  std::function<bool(std::stop_token, std::chrono::milliseconds)> sleep;  // false once stopped; empty: a real wait
};

// The loop, until `stop` (which also ends a request under way). `client` outlives it.
void run_social_watcher(std::stop_token stop, const Client& client, const WatcherClock& clock = {});
}  // namespace pimbrel::social
