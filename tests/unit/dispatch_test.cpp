#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/catalogue.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "core/log.h"
#include "core/worker_pool.h"
#include "test_support.h"

using namespace pimbrel;
using namespace pimbrel::commands;

namespace {
std::mutex gate_mutex;
std::condition_variable gate_cv;
bool gate_open = false;
std::atomic<int> body_runs{0};

Result<Reply> echo_text(const Call& call, Context&) {
  ++body_runs;
  auto text = call.read_text("text");
  if (!text) return fail(text.error());
  return Json(*text);
}
Result<Reply> optional_flag(const Call& call, Context&) {
  auto flag = call.read_opt_bool("flag");
  if (!flag) return fail(flag.error());
  return flag->has_value() ? Json(**flag) : Json("absent");
}
Result<Reply> wait_for_gate(const Call&, Context&) {
  std::unique_lock lock(gate_mutex);
  gate_cv.wait(lock, [] { return gate_open; });
  return Json("slow");
}
Result<Reply> throws(const Call&, Context&) { throw std::runtime_error("boom"); }
Result<Reply> raw_bytes(const Call&, Context&) { return Reply::raw(std::string("\x00\x01", 2)); }

const Row test_rows[] = {
    {"echo_text", Mode::sync, {"text"}, &echo_text},
    {"optional_flag", Mode::sync, {"flag"}, &optional_flag},
    {"wait_for_gate", Mode::background, {}, &wait_for_gate},
    {"throws", Mode::sync, {}, &throws},
    {"raw_bytes", Mode::background, {}, &raw_bytes},
};

struct Replies {
  std::mutex m;
  std::vector<std::pair<std::string, Result<Reply>>> got;
  Responder make(std::string tag) {
    return [this, tag](Result<Reply> r) {
      std::lock_guard lock(m);
      got.emplace_back(tag, std::move(r));
    };
  }
  std::size_t size() {
    std::lock_guard lock(m);
    return got.size();
  }
};
}  // namespace

class DispatchTest : public testing::Test {
protected:
  Context ctx;
  core::WorkerPool pool{4};
  Dispatcher dispatcher{test_rows, ctx, pool};
  Replies replies;
};

TEST_F(DispatchTest, NamesMatchExactlyOrAreNotHandled) {
  for (const char* name : {"Echo_text", "echo_text ", "echo", "echo_textx", ""}) {
    EXPECT_FALSE(dispatcher.dispatch(name, "main", Json::object(), replies.make(name))) << name;
  }
  EXPECT_EQ(replies.size(), 0u);
  EXPECT_TRUE(dispatcher.dispatch("echo_text", "main", {{"text", "hi"}}, replies.make("ok")));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies.got[0].second->value, "hi");
}

TEST_F(DispatchTest, ArgumentReadersRefuseWithTheShellsError) {
  struct Case { const char* name; Json args; const char* error_part; };
  const Case cases[] = {
      {"missing", Json::object(), "missing required key text"},
      {"null_required", {{"text", nullptr}}, "missing required key text"},
      {"wrong_type", {{"text", 5}}, "invalid type: number, expected a string"},
  };
  for (const auto& c : cases) {
    replies.got.clear();
    ASSERT_TRUE(dispatcher.dispatch("echo_text", "main", c.args, replies.make(c.name)));
    ASSERT_EQ(replies.size(), 1u) << c.name;
    ASSERT_FALSE(replies.got[0].second.has_value()) << c.name;
    EXPECT_NE(replies.got[0].second.error().find(c.error_part), std::string::npos) << replies.got[0].second.error();
  }
}

TEST_F(DispatchTest, OptionalNullIsAbsentAndExtraKeysAreIgnored) {
  dispatcher.dispatch("optional_flag", "main", {{"flag", nullptr}, {"other", 1}}, replies.make("null"));
  dispatcher.dispatch("optional_flag", "main", {{"flag", true}}, replies.make("true"));
  dispatcher.dispatch("optional_flag", "main", {{"flag", "yes"}}, replies.make("bad"));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies.got[0].second->value, "absent");
  EXPECT_EQ(replies.got[1].second->value, true);
  EXPECT_FALSE(replies.got[2].second.has_value());
}

TEST_F(DispatchTest, BackgroundBodyRepliesAfterALaterSyncCall) {
  gate_open = false;
  ASSERT_TRUE(dispatcher.dispatch("wait_for_gate", "main", Json::object(), replies.make("slow")));
  ASSERT_TRUE(dispatcher.dispatch("echo_text", "main", {{"text", "quick"}}, replies.make("quick")));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies.got[0].first, "quick");
  {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_cv.notify_all();
  ASSERT_TRUE(test_support::run_until([&] { return replies.size() == 2; }));
  EXPECT_EQ(replies.got[1].first, "slow");
  EXPECT_EQ(replies.got[1].second->value, "slow");
}

TEST_F(DispatchTest, ThrowingBodyGivesOneErrorReplyAndRawBytesPassThrough) {
  log::set_quiet(true);
  dispatcher.dispatch("throws", "main", Json::object(), replies.make("throws"));
  log::set_quiet(false);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies.got[0].second.error(), "command throws failed: boom");
  dispatcher.dispatch("raw_bytes", "main", Json::object(), replies.make("raw"));
  ASSERT_TRUE(test_support::run_until([&] { return replies.size() == 2; }));
  EXPECT_EQ(replies.got[1].second->bytes, std::string("\x00\x01", 2));
}

TEST(Catalogue, NamesAreUniqueSnakeCase) {
  std::set<std::string_view> seen;
  for (const Row& row : catalogue()) {
    EXPECT_TRUE(seen.insert(row.name).second) << row.name;
    for (char c : row.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << row.name;
    EXPECT_NE(row.body, nullptr) << row.name;
  }
}

TEST_F(DispatchTest, FinishingWaitsForRunningAndQueuedBodiesThenRefusesNewOnes) {
  gate_open = false;
  // More slow bodies than workers: some are still queued when the finish begins.
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(dispatcher.dispatch("wait_for_gate", "main", Json::object(), replies.make("slow")));
  std::atomic<bool> finished{false};
  std::jthread finisher([&] {
    dispatcher.finish_background();
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(finished.load());
  EXPECT_EQ(replies.size(), 0u);
  {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_cv.notify_all();
  ASSERT_TRUE(test_support::run_until([&] { return finished.load(); }));
  // Every body had replied by the time the finish returned.
  EXPECT_EQ(replies.size(), 6u);
  dispatcher.dispatch("raw_bytes", "main", Json::object(), replies.make("late"));
  ASSERT_EQ(replies.size(), 7u);
  ASSERT_FALSE(replies.got[6].second.has_value());
  EXPECT_EQ(replies.got[6].second.error(), "command raw_bytes failed: the program is quitting");
  // Sync bodies are not the workers' and still run.
  dispatcher.dispatch("echo_text", "main", {{"text", "hi"}}, replies.make("sync"));
  EXPECT_EQ(replies.got.back().second->value, "hi");
}
