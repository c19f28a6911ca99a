#include "input/activity_stats.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "core/files.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "process/profile.h"

namespace pimbrel::activity_stats {

bool DayRecord::active() const {
  auto nonzero = [](std::uint32_t v) { return v != 0; };
  return std::any_of(hourly_keys.begin(), hourly_keys.end(), nonzero) ||
         std::any_of(hourly_clicks.begin(), hourly_clicks.end(), nonzero);
}

LocalTime local_clock_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = std::clamp(tm.tm_mon + 1, 1, 12);
  t.day = std::clamp(tm.tm_mday, 1, 31);
  t.hour = std::clamp(tm.tm_hour, 0, 23);
  t.minute = std::clamp(tm.tm_min, 0, 59);
  return t;
}

std::string format_date_key(const LocalTime& t) { return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day); }

// --- records ---

namespace {
Result<std::uint32_t> read_u32(const Json& v, std::string_view what) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return fail(fmt::format("{}: expected an unsigned 32-bit number", what));
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

Result<bool> read_bool(const Json& v, std::string_view what) {
  if (!v.is_boolean()) return fail(fmt::format("{}: expected a boolean", what));
  return v.get<bool>();
}

Result<std::array<std::uint32_t, 24>> read_hours(const Json& v, std::string_view what) {
  if (!v.is_array() || v.size() != 24) return fail(fmt::format("{}: expected 24 numbers", what));
  std::array<std::uint32_t, 24> out{};
  for (std::size_t i = 0; i < 24; ++i) {
    auto n = read_u32(v[i], what);
    if (!n) return fail(n.error());
    out[i] = *n;
  }
  return out;
}

Result<DayRecord> read_day(const Json& v, const std::string& date) {
  if (!v.is_object()) return fail(fmt::format("days.{}: expected an object", date));
  DayRecord d;
  if (auto* m = json::member(v, "hourlyKeys")) {
    auto h = read_hours(*m, "hourlyKeys");
    if (!h) return fail(h.error());
    d.hourly_keys = *h;
  }
  if (auto* m = json::member(v, "hourlyClicks")) {
    auto h = read_hours(*m, "hourlyClicks");
    if (!h) return fail(h.error());
    d.hourly_clicks = *h;
  }
  if (auto* m = json::member(v, "clockOutAt"); m && !m->is_null()) {
    if (!m->is_string()) return fail("clockOutAt: expected text or null");
    d.clock_out_at = m->get<std::string>();
  }
  if (auto* m = json::member(v, "autoReminded")) {
    auto b = read_bool(*m, "autoReminded");
    if (!b) return fail(b.error());
    d.auto_reminded = *b;
  }
  return d;
}

Json hours_json(const std::array<std::uint32_t, 24>& hours) { return Json(hours); }
}  // namespace

Result<WorkdayConfig> workday_from_json(const Json& v) {
  WorkdayConfig c;
  const Json* enabled = nullptr;
  const Json* time = nullptr;
  const Json* auto_open = nullptr;
  if (v.is_object()) {
    enabled = json::member(v, "enabled");
    time = json::member(v, "clockOutTime");
    auto_open = json::member(v, "autoOpen");
  } else if (v.is_array()) {
    if (v.size() > 3) return fail("invalid length, expected a struct WorkdayConfig with 3 elements");
    if (v.size() > 0) enabled = &v[0];
    if (v.size() > 1) time = &v[1];
    if (v.size() > 2) auto_open = &v[2];
  } else {
    return fail("invalid type, expected a struct WorkdayConfig");
  }
  if (enabled) {
    auto b = read_bool(*enabled, "enabled");
    if (!b) return fail(b.error());
    c.enabled = *b;
  }
  if (time) {
    if (!time->is_string()) return fail("clockOutTime: expected text");
    c.clock_out_time = time->get<std::string>();
  }
  if (auto_open) {
    auto b = read_bool(*auto_open, "autoOpen");
    if (!b) return fail(b.error());
    c.auto_open = *b;
  }
  return c;
}

Result<DiskData> parse_disk_data(std::string_view text) {
  auto parsed = json::parse_object(text);
  if (!parsed) return fail(parsed.error());
  const Json& root = *parsed;
  DiskData data;
  if (auto* m = json::member(root, "schemaVersion")) {
    auto n = read_u32(*m, "schemaVersion");
    if (!n) return fail(n.error());
    data.schema_version = *n;
  }
  if (auto* m = json::member(root, "workday")) {
    if (!m->is_object()) return fail("workday: expected an object");
    auto w = workday_from_json(*m);
    if (!w) return fail(w.error());
    data.workday = *w;
  }
  if (auto* m = json::member(root, "days")) {
    if (!m->is_object()) return fail("days: expected an object");
    for (auto it = m->begin(); it != m->end(); ++it) {
      auto day = read_day(it.value(), it.key());
      if (!day) return fail(day.error());
      data.days.emplace(it.key(), *day);
    }
  }
  return data;
}

OrderedJson to_json(const DiskData& data) {
  OrderedJson days = OrderedJson::object();
  for (const auto& [date, d] : data.days) {
    OrderedJson row;
    row["hourlyKeys"] = d.hourly_keys;
    row["hourlyClicks"] = d.hourly_clicks;
    row["clockOutAt"] = d.clock_out_at ? OrderedJson(*d.clock_out_at) : OrderedJson(nullptr);
    row["autoReminded"] = d.auto_reminded;
    days[date] = std::move(row);
  }
  OrderedJson workday;
  workday["enabled"] = data.workday.enabled;
  workday["clockOutTime"] = data.workday.clock_out_time;
  workday["autoOpen"] = data.workday.auto_open;
  OrderedJson out;
  out["schemaVersion"] = data.schema_version;
  out["workday"] = std::move(workday);
  out["days"] = std::move(days);
  return out;
}

Json to_json(const Snapshot& s) {
  return Json{{"date", s.date},
              {"totalKeys", s.total_keys},
              {"totalClicks", s.total_clicks},
              {"hourlyKeys", hours_json(s.hourly_keys)},
              {"hourlyClicks", hours_json(s.hourly_clicks)},
              {"peakHour", s.peak_hour},
              {"clockOutAt", s.clock_out_at ? Json(*s.clock_out_at) : Json(nullptr)},
              {"personalRank", s.personal_rank},
              {"personalRankTotalDays", s.personal_rank_total_days},
              {"bestKeys", s.best_keys},
              {"isNewRecord", s.is_new_record},
              {"streakDays", s.streak_days},
              {"trackingEnabled", s.tracking_enabled}};
}

Json to_json(const HistoryRow& r) {
  return Json{{"date", r.date},
              {"totalKeys", r.total_keys},
              {"totalClicks", r.total_clicks},
              {"clockOutAt", r.clock_out_at ? Json(*r.clock_out_at) : Json(nullptr)}};
}

Json to_json(const WorkdayConfig& c) {
  return Json{{"enabled", c.enabled}, {"clockOutTime", c.clock_out_time}, {"autoOpen", c.auto_open}};
}

// --- rules ---

namespace {
std::optional<unsigned> parse_unsigned(std::string_view s) {
  s = text::trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::uint64_t sum(const std::array<std::uint32_t, 24>& hours) {
  std::uint64_t total = 0;
  for (auto v : hours) total += v;
  return total;
}
}  // namespace

std::optional<std::string> normalize_clock_out_time(std::string_view text_in) {
  std::string_view s = text::trim(text_in);
  auto colon = s.find(':');
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  auto hour = parse_unsigned(s.substr(0, colon));
  auto minute = parse_unsigned(s.substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return fmt::format("{:02}:{:02}", *hour, *minute);
}

std::optional<std::string> valid_date_key(std::string_view text_in) {
  std::string_view s = text::trim(text_in);
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d || *y < 2000 || *y > 2100 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  return std::string(s);
}

void trim_day_map(DiskData& data) {
  while (data.days.size() > max_days) data.days.erase(data.days.begin());
}

Snapshot compute_daily_snapshot(const DiskData& data, const std::string& date, bool tracking) {
  Snapshot s;
  s.date = date;
  DayRecord day;
  if (auto it = data.days.find(date); it != data.days.end()) day = it->second;
  s.hourly_keys = day.hourly_keys;
  s.hourly_clicks = day.hourly_clicks;
  s.total_keys = sum(day.hourly_keys);
  s.total_clicks = sum(day.hourly_clicks);
  for (std::uint32_t h = 1; h < 24; ++h)
    if (day.hourly_keys[h] > day.hourly_keys[s.peak_hour]) s.peak_hour = h;
  s.clock_out_at = day.clock_out_at;

  std::vector<std::pair<std::string, std::uint64_t>> ranked;
  for (const auto& [d, rec] : data.days)
    if (d != date && rec.active()) ranked.emplace_back(d, sum(rec.hourly_keys));
  ranked.emplace_back(date, s.total_keys);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first > b.first;
  });
  for (std::size_t i = 0; i < ranked.size(); ++i)
    if (ranked[i].first == date) s.personal_rank = static_cast<std::uint32_t>(i + 1);
  s.personal_rank_total_days = static_cast<std::uint32_t>(ranked.size());
  s.best_keys = ranked.front().second;
  s.is_new_record = s.personal_rank == 1 && s.total_keys > 0;

  for (auto it = data.days.rbegin(); it != data.days.rend(); ++it) {
    if (it->first > date) continue;
    if (!it->second.active()) break;
    ++s.streak_days;
  }
  s.tracking_enabled = tracking;
  return s;
}

std::vector<HistoryRow> history_rows(const DiskData& data, std::size_t limit) {
  std::vector<HistoryRow> rows;
  for (auto it = data.days.rbegin(); it != data.days.rend() && rows.size() < limit; ++it) {
    const DayRecord& d = it->second;
    if (!d.active() && !d.clock_out_at) continue;
    rows.push_back({it->first, sum(d.hourly_keys), sum(d.hourly_clicks), d.clock_out_at});
  }
  return rows;
}

// --- the store ---

Store::Store(fs::path path, core::WorkerPool& pool, Clocks clocks, Submit submit)
    : path_(std::move(path)), clocks_(std::move(clocks)), pool_(pool), submit_(std::move(submit)) {
  if (!clocks_.local) clocks_.local = &local_clock_now;
}

std::uint64_t Store::steady_now() const {
  if (clocks_.steady_ms) return clocks_.steady_ms();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::uint64_t Store::wall_now() const {
  if (clocks_.wall_ms) return clocks_.wall_ms();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count());
}

void Store::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  fs::path bak = path_;
  bak += ".bak";
  std::optional<DiskData> found;
  bool first = true;
  for (const fs::path& candidate : {path_, bak}) {
    auto bytes = files::read_capped(candidate, max_file_bytes);
    bool exists = !bytes || bytes->has_value();
    if (bytes && *bytes) {
      auto parsed = parse_disk_data(**bytes);
      if (parsed) {
        found = std::move(*parsed);
        break;
      }
    }
    if (first && exists) main_damaged_ = true;
    first = false;
  }
  data_ = found ? std::move(*found) : DiskData{};
  data_.workday.clock_out_time = normalize_clock_out_time(data_.workday.clock_out_time).value_or("18:00");
  last_save_ms_ = steady_now();
  dirty_ = false;
}

void Store::ensure_loaded() {
  std::lock_guard lock(mutex_);
  load_locked();
}

namespace {
Result<void> write_file(const fs::path& path, const DiskData& data, bool& main_damaged) {
  std::error_code ec;
  if (!path.parent_path().empty()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("Failed to create activity dir: " + ec.message());
  }
  std::string bytes;
  try {
    bytes = json::pretty(to_json(data));
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize activity stats: ") + e.what());
  }
  // The unreadable file is kept for a look later, not copied over the good backup.
  if (main_damaged) {
    files::keep_aside(path, "activity stats");
    main_damaged = false;
  }
  auto written = files::atomic_write(path, bytes, {.keep_backup = true, .create_parent = false});
  if (!written) return fail("Failed to write activity file: " + written.error());
  return {};
}
}  // namespace

Store::Pending Store::take_pending_locked() {
  return Pending{data_, version_};
}

// The file is written outside mutex_, so counting never waits on the disk; file_mutex_ keeps one
// writer, and a copy older than what is on disk is not written over it. Whichever writer comes
// first to the file keeps a damaged one aside: the mark is taken under file_mutex_, not with the
// copy, or a later copy that overtook the one holding the mark would write over the damaged file.
Result<void> Store::write_pending(Pending& p) {
  Result<void> result;
  {
    std::lock_guard file(file_mutex_);
    if (p.version > written_version_) {
      bool damaged = main_damaged_.exchange(false);
      result = write_file(path_, p.data, damaged);
      if (damaged) main_damaged_ = true;  // not moved aside yet: the next save tries again
      if (result) written_version_ = p.version;
    }
  }
  std::lock_guard lock(mutex_);
  if (result && version_ == p.version) dirty_ = false;
  last_save_ms_ = steady_now();
  return result;
}

void Store::save_in_background() {
  auto write = [this] {
    Pending p;
    {
      std::lock_guard lock(mutex_);
      save_queued_ = false;
      p = take_pending_locked();
    }
    (void)write_pending(p);  // a failure is retried by a later count
  };
  if (submit_) return submit_(std::move(write));  // its owner runs it within this store's life
  ++saves_in_flight_;  // the caller holds mutex_
  pool_.submit([this, write] {
    write();
    // Signalled under the lock: the destructor cannot go on before this job let go of the store.
    std::lock_guard lock(mutex_);
    --saves_in_flight_;
    saves_ended_.notify_all();
  });
}

Store::~Store() {
  std::unique_lock lock(mutex_);
  saves_ended_.wait(lock, [this] { return saves_in_flight_ == 0; });
}

void Store::set_tracking(bool on) {
  bool was = tracking_.exchange(on);
  if (was && !on) flush();
}

bool Store::count(Kind kind) {
  LocalTime now = clocks_.local();
  std::string key = format_date_key(now);
  {
    std::lock_guard lock(mutex_);
    load_locked();
    DayRecord& day = data_.days[key];
    auto& slot = kind == Kind::key ? day.hourly_keys[now.hour] : day.hourly_clicks[now.hour];
    if (slot != std::numeric_limits<std::uint32_t>::max()) ++slot;
    trim_day_map(data_);
    dirty_ = true;
    ++version_;
    if (!save_queued_ && steady_now() - last_save_ms_ >= 10000) {
      save_queued_ = true;
      save_in_background();
    }
  }
  return tick_due();
}

void Store::flush() {
  Pending p;
  {
    std::lock_guard lock(mutex_);
    if (!loaded_ || !dirty_) return;
    p = take_pending_locked();
  }
  (void)write_pending(p);
}

Snapshot Store::snapshot(std::optional<std::string_view> date) {
  std::optional<std::string> key = date ? valid_date_key(*date) : std::nullopt;
  std::string day = key ? *key : format_date_key(clocks_.local());
  std::lock_guard lock(mutex_);
  load_locked();
  return compute_daily_snapshot(data_, day, tracking());
}

std::vector<HistoryRow> Store::history(std::optional<std::uint64_t> limit) {
  std::size_t n = !limit ? 90 : *limit == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(*limit, max_days));
  std::lock_guard lock(mutex_);
  load_locked();
  return history_rows(data_, n);
}

Result<Snapshot> Store::clock_out() {
  LocalTime now = clocks_.local();
  std::string key = format_date_key(now);
  Pending p;
  Snapshot snap;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    DayRecord& day = data_.days[key];
    day.clock_out_at = fmt::format("{:02}:{:02}", now.hour, now.minute);
    day.auto_reminded = true;
    trim_day_map(data_);
    dirty_ = true;
    ++version_;
    snap = compute_daily_snapshot(data_, key, tracking());
    p = take_pending_locked();
  }
  auto saved = write_pending(p);
  if (!saved) return fail(saved.error());
  return snap;
}

Result<Snapshot> Store::clear_clock_out() {
  std::string key = format_date_key(clocks_.local());
  Pending p;
  Snapshot snap;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    if (auto it = data_.days.find(key); it != data_.days.end()) it->second.clock_out_at.reset();
    dirty_ = true;
    ++version_;  // written even when nothing changed
    snap = compute_daily_snapshot(data_, key, tracking());
    p = take_pending_locked();
  }
  auto saved = write_pending(p);
  if (!saved) return fail(saved.error());
  return snap;
}

WorkdayConfig Store::workday() {
  std::lock_guard lock(mutex_);
  load_locked();
  return data_.workday;
}

Result<WorkdayConfig> Store::set_workday(WorkdayConfig config) {
  auto time = normalize_clock_out_time(config.clock_out_time);
  if (!time) return fail(std::string(bad_clock_out_time));
  config.clock_out_time = *time;
  LocalTime now = clocks_.local();
  int minutes = std::stoi(time->substr(0, 2)) * 60 + std::stoi(time->substr(3, 2));
  Pending p;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    // A later clock-out time today means today's reminder has not happened yet.
    if (minutes > now.hour * 60 + now.minute) {
      if (auto it = data_.days.find(format_date_key(now)); it != data_.days.end()) it->second.auto_reminded = false;
    }
    data_.workday = config;
    dirty_ = true;
    ++version_;
    p = take_pending_locked();
  }
  auto saved = write_pending(p);
  if (!saved) return fail(saved.error());
  return config;
}

bool Store::tick_due() {
  std::uint64_t now = wall_now();
  std::uint64_t last = last_tick_ms_.load();
  if (last != 0 && now < last + 1000 && now >= last) return false;
  return last_tick_ms_.compare_exchange_strong(last, now);
}

DiskData Store::data() {
  std::lock_guard lock(mutex_);
  load_locked();
  return data_;
}

bool Store::dirty() {
  std::lock_guard lock(mutex_);
  return dirty_;
}

fs::path activity_stats_path() { return profile::profile_dir() / "activity_stats.json"; }

}  // namespace pimbrel::activity_stats
