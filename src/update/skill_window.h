// The skill host window's native side: the window a skill opens in (its size within bounds and
// its title), the cat snapshots a skill asks the pet window for, and which source pages of a
// skill may be opened in the browser.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/window_host.h"
#include "update/skills.h"

namespace pimbrel::skill_window {

// What the window of one skill looks like: W x H, its minimum, whether it resizes, its title.
struct Shape {
  platform::Size size_log;
  platform::Size min_size_log;
  bool resizable = true;
  std::string title;
};
Shape shape_of(const skills::InstalledSkill& skill);
// The window as it opens on `id`: "skill-host.html?skill=<id>", decorated, opaque, centred (the
// caller adds the engine's arguments).
platform::WindowConfig window_config(std::string_view id, const Shape& shape);

// What a skill asked for, after defaults and bounds.
struct SnapshotRequest {
  std::string pose = "exhausted";
  std::uint32_t width = 960, height = 640;
};
SnapshotRequest snapshot_request(std::optional<std::string> pose, std::optional<std::int64_t> width,
                                 std::optional<std::int64_t> height);

struct SnapshotReply {
  std::string data_url, mode, breed;
};
OrderedJson to_json(const SnapshotReply& reply);

inline constexpr std::chrono::milliseconds snapshot_wait{4000};

// Snapshot requests in flight, by id: ids start at 1 and are never reused; an entry lives from
// the request until its answer or its time-out, so a late or foreign answer finds nothing.
class SnapshotWaiters {
public:
  std::uint64_t open();
  // Waits for the answer of `id` (at most `limit`), then forgets the id whatever happened.
  Result<SnapshotReply> wait(std::uint64_t id, std::chrono::milliseconds limit = snapshot_wait);
  void cancel(std::uint64_t id);
  // False when nobody waits for `id` (never issued, answered already, or given up).
  bool deliver(std::uint64_t id, SnapshotReply reply);
  std::size_t pending() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::optional<SnapshotReply>> waiting_;
};
// The program's one set of waiters.
SnapshotWaiters& snapshot_waiters();

// Whether a skill's source page may be opened: an https URL on the host of one of `prefixes`
// ("https://host/path/" separated by "|"), on exactly that host (no user part, no port unless the
// prefix has it), under that path, which ends with "/" so that ".../repo-evil" is not under
// ".../repo". The trimmed URL is what is compared.
bool source_url_allowed(std::string_view url, std::string_view prefixes);
// The build's allowed source prefixes and the skills plaza page.
std::string_view source_prefixes();
std::string_view plaza_url();
}  // namespace pimbrel::skill_window
