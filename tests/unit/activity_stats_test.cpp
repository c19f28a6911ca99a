#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "core/worker_pool.h"
#include "input/activity_stats.h"
#include "test_support.h"

using namespace pimbrel;
using activity_stats::DayRecord;
using activity_stats::DiskData;
using activity_stats::Kind;
using activity_stats::LocalTime;

namespace {
DayRecord day_with_keys(std::uint32_t keys, int hour = 10) {
  DayRecord d;
  d.hourly_keys[hour] = keys;
  return d;
}

// A store on a temporary profile folder, on an injected local clock; periodic saves are queued
// and run when the test says so.
class ActivityStoreTest : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    log::set_quiet(true);
  }
  void TearDown() override {
    log::set_quiet(false);
    TempDirTest::TearDown();
  }
  core::WorkerPool pool{2};
  std::unique_ptr<activity_stats::Store> open() {
    activity_stats::StoreClocks clocks;
    clocks.local = [this] { return now; };
    clocks.steady_ms = [this] { return steady; };
    clocks.wall_ms = [this] { return wall; };
    return std::make_unique<activity_stats::Store>(path(), pool, clocks,
                                                   [this](std::function<void()> job) { queued.push_back(std::move(job)); });
  }
  void run_queued() {
    auto jobs = std::move(queued);
    queued.clear();
    for (auto& j : jobs) j();
  }
  std::filesystem::path path() const { return dir() / "activity_stats.json"; }
  std::filesystem::path bak() const { return dir() / "activity_stats.json.bak"; }
  void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
  DiskData on_disk() const {
    auto parsed = activity_stats::parse_disk_data(test_support::read(path()));
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
    return parsed ? *parsed : DiskData{};
  }

  LocalTime now{2024, 3, 10, 23, 59};
  std::uint64_t steady = 1'000'000, wall = 1'700'000'000'000;
  std::vector<std::function<void()>> queued;
};
}  // namespace

TEST_F(ActivityStoreTest, PressesAroundMidnightLandOnTwoDays) {
  auto store = open();
  store->count(Kind::key);
  now = {2024, 3, 11, 0, 0};
  store->count(Kind::key);
  store->count(Kind::click);
  auto data = store->data();
  ASSERT_EQ(data.days.size(), 2u);
  EXPECT_EQ(data.days["2024-03-10"].hourly_keys[23], 1u);
  EXPECT_EQ(data.days["2024-03-11"].hourly_keys[0], 1u);
  EXPECT_EQ(data.days["2024-03-11"].hourly_clicks[0], 1u);
}

TEST_F(ActivityStoreTest, CountingSavesOffThreadAtMostEveryTenSeconds) {
  auto store = open();
  store->ensure_loaded();
  store->count(Kind::key);
  EXPECT_TRUE(queued.empty());  // not ten seconds since the load
  steady += 10'000;
  store->count(Kind::key);
  store->count(Kind::key);
  ASSERT_EQ(queued.size(), 1u);  // one save in flight at a time
  EXPECT_FALSE(std::filesystem::exists(path()));  // nothing written on the counting thread
  run_queued();
  EXPECT_EQ(on_disk().days["2024-03-10"].hourly_keys[23], 3u);
  EXPECT_FALSE(store->dirty());
  store->count(Kind::key);
  EXPECT_TRUE(queued.empty());
  EXPECT_TRUE(store->dirty());
  store->flush();  // as on quit
  EXPECT_EQ(on_disk().days["2024-03-10"].hourly_keys[23], 4u);
}

TEST_F(ActivityStoreTest, TurningTrackingOffSavesWhatIsUnsaved) {
  auto store = open();
  store->set_tracking(true);
  store->count(Kind::click);
  EXPECT_FALSE(std::filesystem::exists(path()));
  store->set_tracking(false);
  EXPECT_EQ(on_disk().days["2024-03-10"].hourly_clicks[23], 1u);
}

TEST_F(ActivityStoreTest, CountersStopAtTheLargestValue) {
  DiskData data;
  DayRecord full;
  full.hourly_keys[23] = 0xFFFFFFFFu;
  data.days["2024-03-10"] = full;
  write(path(), json::pretty(activity_stats::to_json(data)));
  auto store = open();
  store->count(Kind::key);
  EXPECT_EQ(store->data().days["2024-03-10"].hourly_keys[23], 0xFFFFFFFFu);
}

TEST_F(ActivityStoreTest, TheOldestDayLeavesWhenA121stArrives) {
  DiskData data;
  for (int i = 0; i < 120; ++i) data.days[fmt::format("2023-{:02}-{:02}", 1 + i / 28, 1 + i % 28)] = day_with_keys(1);
  write(path(), json::pretty(activity_stats::to_json(data)));
  auto store = open();
  store->count(Kind::key);
  auto days = store->data().days;
  EXPECT_EQ(days.size(), 120u);
  EXPECT_FALSE(days.contains("2023-01-01"));
  EXPECT_TRUE(days.contains("2023-01-02"));
  EXPECT_TRUE(days.contains("2024-03-10"));
}

TEST_F(ActivityStoreTest, DamagedFileFallsBackToTheBackupAndIsKeptAsideNotCopiedOverIt) {
  DiskData good;
  good.days["2024-03-09"] = day_with_keys(42);
  std::string good_text = json::pretty(activity_stats::to_json(good));
  write(bak(), good_text);
  // 23 hourly entries: the whole file is refused.
  std::string hours23 = "[0";
  for (int i = 0; i < 22; ++i) hours23 += ",0";
  write(path(), R"({"schemaVersion":1,"days":{"2024-03-09":{"hourlyKeys":)" + hours23 + "]}}}");
  auto store = open();
  EXPECT_EQ(store->data().days["2024-03-09"].hourly_keys[10], 42u);
  store->flush();  // clean: nothing written
  ASSERT_TRUE(store->clock_out().has_value());
  EXPECT_EQ(test_support::read(bak()), good_text);
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir()))
    if (e.path().filename().string().starts_with("activity_stats.json.corrupt-")) ++aside;
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(on_disk().days["2024-03-09"].hourly_keys[10], 42u);
  // The next save keeps the previous good file as the backup.
  ASSERT_TRUE(store->clear_clock_out().has_value());
  EXPECT_TRUE(activity_stats::parse_disk_data(test_support::read(bak())).has_value());
}

struct ParseCase {
  const char* name;
  const char* text;
  bool ok;
};
const ParseCase parse_cases[] = {
    {"empty_object_is_defaults", "{}", true},
    {"unknown_keys_ignored", R"({"extra":1,"days":{"2024-01-01":{"other":true}}})", true},
    {"clock_out_null", R"({"days":{"2024-01-01":{"clockOutAt":null}}})", true},
    {"duplicate_key", R"({"days":{},"days":{}})", false},
    {"hourly_too_long", R"({"days":{"2024-01-01":{"hourlyClicks":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}}})", false},
    {"negative_count", R"({"days":{"2024-01-01":{"hourlyKeys":[-1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}}})", false},
    {"schema_as_text", R"({"schemaVersion":"1"})", false},
    {"workday_enabled_as_number", R"({"workday":{"enabled":1}})", false},
    {"reminded_as_text", R"({"days":{"2024-01-01":{"autoReminded":"yes"}}})", false},
    {"not_an_object", "[]", false},
    {"not_json", "{", false},
};
class ActivityFileParse : public testing::TestWithParam<ParseCase> {};
TEST_P(ActivityFileParse, IsStrictAboutTypesAndLengths) {
  EXPECT_EQ(activity_stats::parse_disk_data(GetParam().text).has_value(), GetParam().ok);
}
INSTANTIATE_TEST_SUITE_P(Cases, ActivityFileParse, testing::ValuesIn(parse_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ActivityFileFormat, WritesFieldsInOrderAndReadsBackTheSame) {
  DiskData data;
  data.schema_version = 3;
  data.workday = {true, "09:15", true};
  DayRecord d = day_with_keys(7, 5);
  d.hourly_clicks[6] = 2;
  d.clock_out_at = "18:02";
  d.auto_reminded = true;
  data.days["2024-05-01"] = d;
  std::string text = json::pretty(activity_stats::to_json(data));
  EXPECT_LT(text.find("\"schemaVersion\""), text.find("\"workday\""));
  EXPECT_LT(text.find("\"workday\""), text.find("\"days\""));
  EXPECT_LT(text.find("\"hourlyKeys\""), text.find("\"hourlyClicks\""));
  EXPECT_LT(text.find("\"clockOutAt\""), text.find("\"autoReminded\""));
  EXPECT_NE(text.find("\n  \"workday\""), std::string::npos);  // two-space indentation
  auto back = activity_stats::parse_disk_data(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->schema_version, 3u);
  EXPECT_EQ(back->workday, data.workday);
  EXPECT_EQ(back->days, data.days);
}

struct TimeCase {
  const char* text;
  std::optional<std::string> expected;
};
const TimeCase time_cases[] = {
    {"7:5", "07:05"}, {" 9:30 ", "09:30"}, {"+7:05", "07:05"}, {"23:59", "23:59"}, {"00:00", "00:00"},
    {" 9 : 30", "09:30"}, {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"12", std::nullopt},
    {"1:2:3", std::nullopt}, {"9.30", std::nullopt}, {"", std::nullopt}, {":30", std::nullopt},
    {"a:b", std::nullopt}, {"-1:00", std::nullopt}, {"++1:00", std::nullopt},
};
TEST(ActivityRules, ClockOutTimesNormaliseOrFail) {
  for (const auto& c : time_cases) EXPECT_EQ(activity_stats::normalize_clock_out_time(c.text), c.expected) << c.text;
}

TEST(ActivityRules, DateKeysNeedTheShapeAndRangesButNotTheMonthsLength) {
  EXPECT_EQ(activity_stats::valid_date_key("2024-02-31"), "2024-02-31");
  EXPECT_EQ(activity_stats::valid_date_key(" 2100-12-01 "), "2100-12-01");
  for (const char* bad : {"24-02-01", "1999-01-01", "2101-01-01", "2024-13-01", "2024-00-10", "2024-01-32",
                          "2024-01-00", "2024/01/01", "2024-1-01x", "abcd-ef-gh", ""})
    EXPECT_EQ(activity_stats::valid_date_key(bad), std::nullopt) << bad;
}

TEST(ActivitySnapshot, EmptyDataIsRankOneOfOneAndNoRecord) {
  auto s = activity_stats::compute_daily_snapshot({}, "2024-03-10", false);
  EXPECT_EQ(s.personal_rank, 1u);
  EXPECT_EQ(s.personal_rank_total_days, 1u);
  EXPECT_EQ(s.best_keys, 0u);
  EXPECT_FALSE(s.is_new_record);
  EXPECT_EQ(s.streak_days, 0u);
  EXPECT_EQ(s.peak_hour, 0u);
  EXPECT_EQ(activity_stats::to_json(s)["clockOutAt"], nullptr);
}

TEST(ActivitySnapshot, RankingStreakAndPeak) {
  DiskData data;
  data.days["2024-03-01"] = day_with_keys(50);
  data.days["2024-03-02"] = day_with_keys(50);  // equal totals: the newer ranks first
  DayRecord today = day_with_keys(30, 9);
  today.hourly_keys[14] = 40;
  today.hourly_keys[15] = 40;  // the first highest hour wins
  data.days["2024-03-04"] = today;
  data.days["2024-03-05"] = DayRecord{};  // stored, nothing in it
  data.days["2024-03-09"] = day_with_keys(500);  // after the asked date

  auto s = activity_stats::compute_daily_snapshot(data, "2024-03-04", true);
  EXPECT_EQ(s.total_keys, 110u);
  EXPECT_EQ(s.peak_hour, 14u);
  EXPECT_EQ(s.personal_rank, 2u);  // behind the 500 of the 9th
  EXPECT_EQ(s.personal_rank_total_days, 4u);
  EXPECT_EQ(s.best_keys, 500u);
  EXPECT_FALSE(s.is_new_record);
  EXPECT_EQ(s.streak_days, 3u);  // the 4th, 2nd and 1st; the missing 3rd does not matter
  EXPECT_TRUE(s.tracking_enabled);

  auto tie = activity_stats::compute_daily_snapshot(data, "2024-03-01", false);
  EXPECT_EQ(tie.personal_rank, 4u);  // 500, 110, then the 2nd before the 1st

  auto gap = activity_stats::compute_daily_snapshot(data, "2024-03-06", false);
  EXPECT_EQ(gap.streak_days, 0u);  // the empty 5th ends it
  auto unstored = activity_stats::compute_daily_snapshot(data, "2024-03-03", false);
  EXPECT_EQ(unstored.streak_days, 2u);
  EXPECT_EQ(unstored.personal_rank_total_days, 5u);  // the asked date always takes part

  DiskData record;
  record.days["2024-03-01"] = day_with_keys(5);
  record.days["2024-03-02"] = day_with_keys(9);
  EXPECT_TRUE(activity_stats::compute_daily_snapshot(record, "2024-03-02", false).is_new_record);
}

TEST_F(ActivityStoreTest, HistoryKeepsActiveAndClockedOutDaysNewestFirstWithinTheLimit) {
  DiskData data;
  for (int i = 1; i <= 28; ++i) data.days[fmt::format("2024-01-{:02}", i)] = day_with_keys(1);
  for (int i = 1; i <= 28; ++i) data.days[fmt::format("2024-02-{:02}", i)] = day_with_keys(1);
  for (int i = 1; i <= 28; ++i) data.days[fmt::format("2024-03-{:02}", i)] = day_with_keys(1);
  for (int i = 1; i <= 28; ++i) data.days[fmt::format("2024-04-{:02}", i)] = day_with_keys(1);
  DayRecord clocked;
  clocked.clock_out_at = "18:00";
  data.days["2024-05-01"] = clocked;
  data.days["2024-05-02"] = DayRecord{};
  write(path(), json::pretty(activity_stats::to_json(data)));
  auto store = open();
  auto rows = store->history(std::nullopt);
  ASSERT_EQ(rows.size(), 90u);
  EXPECT_EQ(rows[0].date, "2024-05-01");
  EXPECT_EQ(rows[0].clock_out_at, "18:00");
  EXPECT_EQ(rows[1].date, "2024-04-28");
  EXPECT_EQ(store->history(0).size(), 1u);
  EXPECT_EQ(store->history(500).size(), 113u);  // every listed day, at most 120
  EXPECT_EQ(store->history(2)[1].total_keys, 1u);
}

TEST_F(ActivityStoreTest, ClockOutCreatesTheDayKeepsTheLaterTimeAndClearWritesAnyway) {
  now = {2024, 3, 10, 18, 1};
  auto store = open();
  auto first = store->clock_out();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->clock_out_at, "18:01");
  EXPECT_EQ(first->total_keys, 0u);
  now.minute = 2;
  ASSERT_TRUE(store->clock_out().has_value());
  auto day = on_disk().days["2024-03-10"];
  EXPECT_EQ(day.clock_out_at, "18:02");
  EXPECT_TRUE(day.auto_reminded);

  ASSERT_TRUE(store->clear_clock_out().has_value());
  day = on_disk().days["2024-03-10"];
  EXPECT_EQ(day.clock_out_at, std::nullopt);
  EXPECT_TRUE(day.auto_reminded);  // clearing keeps the reminder flag

  now = {2024, 3, 11, 9, 0};
  std::filesystem::remove(path());
  auto cleared = store->clear_clock_out();  // no record today: none is made, the file is written
  ASSERT_TRUE(cleared.has_value());
  EXPECT_TRUE(std::filesystem::exists(path()));
  EXPECT_FALSE(on_disk().days.contains("2024-03-11"));
}

TEST_F(ActivityStoreTest, WorkdayConfigNormalisesAndALaterTimeRearmsTodaysReminder) {
  now = {2024, 3, 10, 17, 0};
  auto store = open();
  ASSERT_TRUE(store->clock_out().has_value());
  auto bad = store->set_workday({true, "9.30", false});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), activity_stats::bad_clock_out_time);

  auto earlier = store->set_workday({true, " 9:30 ", true});
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(earlier->clock_out_time, "09:30");
  EXPECT_TRUE(on_disk().days["2024-03-10"].auto_reminded);
  auto later = store->set_workday({true, "18:30", false});
  ASSERT_TRUE(later.has_value());
  EXPECT_FALSE(on_disk().days["2024-03-10"].auto_reminded);
  EXPECT_EQ(on_disk().workday, (activity_stats::WorkdayConfig{true, "18:30", false}));
  EXPECT_EQ(open()->workday().clock_out_time, "18:30");  // read back by a fresh store
}

TEST_F(ActivityStoreTest, ABadStoredClockOutTimeLoadsAsSixPm) {
  write(path(), R"({"workday":{"enabled":true,"clockOutTime":"25:00"}})");
  EXPECT_EQ(open()->workday(), (activity_stats::WorkdayConfig{true, "18:00", false}));
}

TEST_F(ActivityStoreTest, AFailedSaveIsReportedWithItsStep) {
  write(dir() / "blocker", "a file where the folder should be");
  activity_stats::Store store(dir() / "blocker" / "activity_stats.json", pool);
  auto result = store.clock_out();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to create activity dir: ")) << result.error();
  EXPECT_TRUE(store.dirty());  // kept in memory for the next save
}

TEST_F(ActivityStoreTest, TheTickIsDueAtMostOnceASecond) {
  auto store = open();
  EXPECT_TRUE(store->tick_due());
  wall += 999;
  EXPECT_FALSE(store->tick_due());
  wall += 1;
  EXPECT_TRUE(store->tick_due());
  EXPECT_FALSE(store->tick_due());
}

// The windowed start owns its store, which ends with the start: a periodic save still on the
// worker pool must not outlive it (the save would write from a store that is gone).
TEST_F(ActivityStoreTest, StoreEndsOnlyAfterItsSaveOnTheWorkerPool) {
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove(path());
    {
      activity_stats::StoreClocks clocks;
      clocks.local = [this] { return now; };
      clocks.steady_ms = [this] { return steady; };
      clocks.wall_ms = [this] { return wall; };
      activity_stats::Store store(path(), pool, clocks);  // saves on the worker pool
      store.ensure_loaded();
      steady += 10'000;
      store.count(Kind::key);  // queues the save and returns at once
    }
    ASSERT_TRUE(std::filesystem::exists(path())) << "round " << round;
    EXPECT_EQ(on_disk().days["2024-03-10"].hourly_keys[23], 1u);
  }
}

// The store's writers at once: the input thread counting (each press due a periodic save on the
// worker pool), the panel's commands saving at once, and the flush of a tracking switch. Every
// press and the last command's change reach the file, which ends equal to memory; started over a
// damaged file, that file is kept aside exactly once, whichever writer saves first.
TEST_F(ActivityStoreTest, CountingCommandsAndFlushesAtOnceLoseNothing) {
  const std::string damaged = R"({"schemaVersion":1,"days":{"2024-03-09":{"hourlyKeys":[1,2]}}})";
  DiskData good;
  good.days["2024-03-09"] = day_with_keys(42);
  for (bool damaged_start : {false, true}) {
    SCOPED_TRACE(damaged_start ? "over a damaged file" : "fresh");
    for (const auto& e : std::filesystem::directory_iterator(dir())) std::filesystem::remove(e.path());
    if (damaged_start) {
      write(path(), damaged);
      write(bak(), json::pretty(activity_stats::to_json(good)));
    }
    std::atomic<std::uint64_t> fast{1'000'000};
    activity_stats::StoreClocks clocks;
    clocks.local = [this] { return now; };
    clocks.steady_ms = [&fast] { return fast += 10'000; };  // every press is due a periodic save
    clocks.wall_ms = [this] { return wall; };
    constexpr int keys = 600, clicks = 150, rounds = 20;
    {
      activity_stats::Store store(path(), pool, clocks);
      std::atomic<bool> counting{true};
      std::jthread counter([&] {
        for (int i = 0; i < keys; ++i) store.count(Kind::key);
        for (int i = 0; i < clicks; ++i) store.count(Kind::click);
        counting = false;
      });
      std::jthread panel([&] {
        for (int i = 0; i < rounds; ++i) {
          EXPECT_TRUE(store.clock_out().has_value());
          activity_stats::WorkdayConfig w = store.workday();
          w.clock_out_time = fmt::format("{:02}:{:02}", 17 + i % 3, i % 60);
          EXPECT_TRUE(store.set_workday(w).has_value());
          EXPECT_TRUE(store.clear_clock_out().has_value());
        }
      });
      std::jthread tracking([&] {
        while (counting) store.flush();
      });
      counter.join();
      panel.join();
      tracking.join();
      store.flush();
      EXPECT_EQ(activity_stats::to_json(on_disk()), activity_stats::to_json(store.data())) << "the file is what memory holds";
    }
    activity_stats::Store again(path(), pool);
    DiskData read = again.data();
    EXPECT_EQ(read.days["2024-03-10"].hourly_keys[23], static_cast<std::uint32_t>(keys));
    EXPECT_EQ(read.days["2024-03-10"].hourly_clicks[23], static_cast<std::uint32_t>(clicks));
    EXPECT_FALSE(read.days["2024-03-10"].clock_out_at.has_value()) << "the last command cleared it";
    EXPECT_EQ(read.workday.clock_out_time, fmt::format("{:02}:{:02}", 17 + (rounds - 1) % 3, (rounds - 1) % 60));
    std::vector<std::string> aside, temporary;
    for (const auto& e : std::filesystem::directory_iterator(dir())) {
      std::string name = e.path().filename().string();
      if (name.starts_with("activity_stats.json.corrupt-")) aside.push_back(test_support::read(e.path()));
      if (name.find(".tmp") != std::string::npos) temporary.push_back(name);
    }
    EXPECT_TRUE(temporary.empty()) << temporary.front();
    if (damaged_start) {
      ASSERT_EQ(aside.size(), 1u) << "the damaged file is kept aside once, not copied over the backup";
      EXPECT_EQ(aside[0], damaged);
      EXPECT_EQ(read.days["2024-03-09"].hourly_keys[10], 42u) << "the backup's day is carried on";
    } else {
      EXPECT_TRUE(aside.empty());
    }
  }
}
