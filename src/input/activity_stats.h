// The daily activity statistics: per calendar day, how many keys were pressed and buttons clicked
// in each local hour, the day's clock-out mark, and the user's workday settings. Counting happens
// only while tracking is on (an enabled skill holds the "activity.daily_stats" permission; the
// skills side switches it). The data lives in "activity_stats.json" of the profile folder with a
// ".bak" copy, at most the newest 120 days.
//
// Threads: any. One mutex guards the state. Counting (the input dispatcher) never waits on the
// disk: its periodic saves run on a background worker; commands save at once on their own thread.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace pimbrel::core { class WorkerPool; }

namespace pimbrel::activity_stats {
namespace fs = std::filesystem;

struct WorkdayConfig {
  bool enabled = false;
  std::string clock_out_time = "18:00";
  bool auto_open = false;
  friend bool operator==(const WorkdayConfig&, const WorkdayConfig&) = default;
};

struct DayRecord {
  std::array<std::uint32_t, 24> hourly_keys{};
  std::array<std::uint32_t, 24> hourly_clicks{};
  std::optional<std::string> clock_out_at;
  bool auto_reminded = false;
  bool active() const;  // any key or click
  friend bool operator==(const DayRecord&, const DayRecord&) = default;
};

struct DiskData {
  std::uint32_t schema_version = 1;
  WorkdayConfig workday;
  std::map<std::string, DayRecord> days;  // "YYYY-MM-DD", sorted
};

struct Snapshot {
  std::string date;
  std::uint64_t total_keys = 0, total_clicks = 0;
  std::array<std::uint32_t, 24> hourly_keys{}, hourly_clicks{};
  std::uint32_t peak_hour = 0;
  std::optional<std::string> clock_out_at;
  std::uint32_t personal_rank = 1, personal_rank_total_days = 1;
  std::uint64_t best_keys = 0;
  bool is_new_record = false;
  std::uint32_t streak_days = 0;
  bool tracking_enabled = false;
};

struct HistoryRow {
  std::string date;
  std::uint64_t total_keys = 0, total_clicks = 0;
  std::optional<std::string> clock_out_at;
};

struct LocalTime {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0;
};
LocalTime local_clock_now();  // fields clamped to their ranges
std::string format_date_key(const LocalTime& t);

inline constexpr std::size_t max_days = 120;
inline constexpr std::size_t max_file_bytes = 8u << 20;

// Records and their JSON. Reading is strict: a wrong type, a duplicate key or an hourly array
// that is not 24 long refuses the whole file; unknown keys are ignored.
Result<DiskData> parse_disk_data(std::string_view text);
OrderedJson to_json(const DiskData& data);
Json to_json(const Snapshot& s);
Json to_json(const HistoryRow& row);
Json to_json(const WorkdayConfig& config);
// A command's `config` argument: an object (or an array in field order); missing fields take
// their defaults. The error names the field.
Result<WorkdayConfig> workday_from_json(const Json& value);

// "H:M" with optional blanks and a leading "+" to "HH:MM"; nullopt unless hour < 24, minute < 60.
std::optional<std::string> normalize_clock_out_time(std::string_view text);
// A YYYY-MM-DD key with year 2000..2100, month 1..12, day 1..31 (trimmed); nullopt otherwise.
std::optional<std::string> valid_date_key(std::string_view text);

Snapshot compute_daily_snapshot(const DiskData& data, const std::string& date, bool tracking);
std::vector<HistoryRow> history_rows(const DiskData& data, std::size_t limit);  // newest first
void trim_day_map(DiskData& data);

enum class Kind { key, click };

struct StoreClocks {
  std::function<LocalTime()> local;          // empty: local_clock_now
  std::function<std::uint64_t()> steady_ms;  // the save interval's clock; empty: the real one
  std::function<std::uint64_t()> wall_ms;    // the tick's clock (ms since 1970); empty: the real one
};

class Store {
public:
  using Clocks = StoreClocks;
  // How a periodic save leaves the counting thread; empty runs it on `pool`.
  using Submit = std::function<void(std::function<void()>)>;

  Store(fs::path path, core::WorkerPool& pool, Clocks clocks = {}, Submit submit = {});
  // Waits for a periodic save still queued or running on the worker pool: it holds this store.
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const fs::path& path() const { return path_; }
  void ensure_loaded();

  // Tracking: on/off from the skills side; turning it off saves what is unsaved.
  void set_tracking(bool on);
  bool tracking() const { return tracking_.load(std::memory_order_relaxed); }

  // One new key press or button press into the current local hour. Returns whether the skill
  // host's tick is due (at most once a second).
  bool count(Kind kind);
  // Saves when something changed since the last save; failures are dropped (the next try repeats).
  void flush();

  Snapshot snapshot(std::optional<std::string_view> date = std::nullopt);
  std::vector<HistoryRow> history(std::optional<std::uint64_t> limit);
  Result<Snapshot> clock_out();
  Result<Snapshot> clear_clock_out();
  WorkdayConfig workday();
  // Normalises the time; "无效的下班时间格式…" when it does not.
  Result<WorkdayConfig> set_workday(WorkdayConfig config);

  bool tick_due();  // claims the once-a-second tick

  // Test view.
  DiskData data();
  bool dirty();

private:
  struct Pending {
    DiskData data;
    std::uint64_t version = 0;
  };
  void load_locked();
  Pending take_pending_locked();     // caller holds mutex_
  Result<void> write_pending(Pending& p);  // caller does not hold mutex_
  void save_in_background();  // caller holds mutex_
  std::uint64_t steady_now() const;
  std::uint64_t wall_now() const;

  fs::path path_;
  Clocks clocks_;
  core::WorkerPool& pool_;
  Submit submit_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::atomic<bool> main_damaged_{false};  // kept aside by the first save over it (under file_mutex_)
  DiskData data_;
  bool dirty_ = false;
  std::uint64_t version_ = 0;       // grows with every change
  std::uint64_t last_save_ms_ = 0;  // steady clock
  bool save_queued_ = false;
  unsigned saves_in_flight_ = 0;         // saves on the worker pool not ended yet; under mutex_
  std::condition_variable saves_ended_;  // signalled under mutex_ as each one ends
  std::mutex file_mutex_;  // one writer of the file; never held while taking mutex_
  std::uint64_t written_version_ = 0;
  std::atomic<bool> tracking_{false};
  std::atomic<std::uint64_t> last_tick_ms_{0};
};

fs::path activity_stats_path();  // the profile folder's "activity_stats.json"

inline constexpr std::string_view bad_clock_out_time = "无效的下班时间格式，请使用 HH:MM（例如 18:00）";
}  // namespace pimbrel::activity_stats
