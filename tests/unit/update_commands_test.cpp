// The release updater's rows in the command catalogue: the cached record, the release page and
// the argument rules of a page's record.
#include <gtest/gtest.h>

#include "commands/catalogue.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "platform/fake/fake_url_opener.h"
#include "test_support.h"
#include "update/release_check.h"

namespace {
using namespace pimbrel;
using pimbrel::commands::Call;

class UpdateCommands : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Nothing answers here, so a check fails at once.
    release_check::Sources nowhere{"127.0.0.1:1", "127.0.0.1:1", "127.0.0.1:1", "https://127.0.0.1:1/latest", "https://code.example/x"};
    releases.emplace(release_check::ReleaseChecker::Options{nowhere, dir(), dir() / "bin" / "pimbrel", false, {}});
    ctx.releases = &*releases;
    ctx.shell_open = &opener;
  }
  Result<commands::Reply> call(const std::string& name, Json args = Json::object()) {
    for (const auto& r : commands::catalogue())
      if (r.name == name) return commands::run_body(r, Call(name, "menu", std::move(args)), ctx);
    return fail("no row " + name);
  }
  std::optional<release_check::ReleaseChecker> releases;
  fake::ShellOpen opener;
  commands::Context ctx;
};

TEST_F(UpdateCommands, CachedRecordIsNullUntilACheckSucceeds) {
  auto before = call("get_cached_update_info");
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->value.is_null());
  auto check = call("check_for_update");
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().starts_with("连接更新服务器失败（官方: ")) << check.error();
  EXPECT_TRUE(call("get_cached_update_info")->value.is_null());
}

TEST_F(UpdateCommands, ReleasePageFallsBackToTheDefault) {
  const std::string fallback = "https://code.example/x/releases/latest";
  struct Row { Json args; std::string opened; };
  const Row rows[] = {
      {Json::object(), fallback},
      {{{"url", nullptr}}, fallback},
      {{{"url", " https://tovuna.net/changes "}}, "https://tovuna.net/changes"},
      {{{"url", "https://elsewhere.example/"}}, fallback},
  };
  for (const auto& row : rows) {
    opener.opened.clear();
    auto r = call("open_release_page", row.args);
    ASSERT_TRUE(r) << row.args.dump();
    EXPECT_TRUE(r->value.is_null());
    EXPECT_EQ(opener.opened, std::vector<std::string>{row.opened}) << row.args.dump();
  }
}
}  // namespace
