// The clipboard worker window: the pet's request opens it hidden with the script engine's
// optimising tiers, its report reaches the pet page in a checked shape and closes it, and its page
// reaches only the clipboard commands and its report.
#include <gtest/gtest.h>

#include "commands/bodies_dropzone.h"
#include "commands/catalogue.h"
#include "commands/context.h"
#include "pet/clipboard_worker.h"
#include "pet_test_support.h"

using namespace pimbrel;

namespace {
class ClipboardWorkerTest : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    worker = std::make_unique<pet::ClipboardWorker>(*pet);
    ctx.clipboard_worker = worker.get();
  }
  Result<commands::Reply> start(std::string_view from = "main") {
    return commands::compress_clipboard_image(commands::Call("compress_clipboard_image", std::string(from), Json::object()), ctx);
  }
  Result<commands::Reply> finish(const Json& report, std::string_view from = pet::clipboard_worker_label) {
    return commands::finish_clipboard_compression(
        commands::Call("finish_clipboard_compression", std::string(from), Json{{"report", report}}), ctx);
  }
  std::unique_ptr<pet::ClipboardWorker> worker;
  commands::Context ctx;
};
}  // namespace

TEST(ClipboardReport, OnlyTheThreeShapesPassAndMessagesAreCut) {
  EXPECT_EQ(pet::clipboard_report(Json{{"outcome", "done"}, {"before", 3000}, {"after", 200}, {"extra", 1}}),
            (Json{{"outcome", "done"}, {"before", 3000}, {"after", 200}}));
  EXPECT_EQ(pet::clipboard_report(Json{{"outcome", "empty"}}), (Json{{"outcome", "empty"}}));
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "图";
  auto cut = pet::clipboard_report(Json{{"outcome", "error"}, {"message", long_text}});
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)["message"].get<std::string>().size(), 200u * 3) << "200 characters, not bytes";
  const Json refused[] = {
      Json::array(), Json{{"outcome", "done"}, {"before", 1}}, Json{{"outcome", "done"}, {"before", -1}, {"after", 1}},
      Json{{"outcome", "done"}, {"before", "1"}, {"after", 1}}, Json{{"outcome", "error"}}, Json{{"outcome", "later"}},
      Json{{"outcome", 1}}, Json::object(),
  };
  for (const auto& r : refused) EXPECT_FALSE(pet::clipboard_report(r)) << r.dump();
}

TEST_F(ClipboardWorkerTest, StartOpensAHiddenWorkerAndItsReportReachesThePetThenClosesIt) {
  ASSERT_TRUE(start()) << "started";
  ASSERT_TRUE(desk.has_window(pet::clipboard_worker_label));
  const auto& config = desk.window(pet::clipboard_worker_label).config;
  EXPECT_FALSE(config.visible);
  EXPECT_TRUE(config.optimising_jit);
  EXPECT_EQ(config.page, "clipboard-worker.html");

  // A second start finds a worker that never reported: a fresh one replaces it.
  ASSERT_TRUE(start());
  EXPECT_TRUE(desk.has_window(pet::clipboard_worker_label));

  // Only the worker reports; a malformed report changes nothing.
  EXPECT_FALSE(finish(Json{{"outcome", "empty"}}, "main"));
  EXPECT_FALSE(finish(Json{{"outcome", "done"}}));
  EXPECT_TRUE(named(pet::clipboard_finished_event).empty());
  EXPECT_TRUE(desk.has_window(pet::clipboard_worker_label));

  ASSERT_TRUE(finish(Json{{"outcome", "done"}, {"before", 3000}, {"after", 200}}));
  auto told = named(pet::clipboard_finished_event);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].label, "main");
  EXPECT_EQ(told[0].payload, (Json{{"outcome", "done"}, {"before", 3000}, {"after", 200}}));
  EXPECT_FALSE(desk.has_window(pet::clipboard_worker_label));
}

TEST(ClipboardWorkerAllowance, TheWorkerReachesTheClipboardAndItsReportAlone) {
  for (std::string_view cmd : {"clipboard_read_image", "clipboard_write_image", "finish_clipboard_compression"})
    EXPECT_TRUE(commands::allowed_outside_capability(pet::clipboard_worker_label, cmd)) << cmd;
  for (std::string_view cmd : {"compress_clipboard_image", "get_settings", "update_settings", "host_dropzone_read_file"})
    EXPECT_FALSE(commands::allowed_outside_capability(pet::clipboard_worker_label, cmd)) << cmd;
  EXPECT_FALSE(commands::allowed_outside_capability("skill-host", "clipboard_read_image"));
}
