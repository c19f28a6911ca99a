#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "cats/cats.h"
#include "commands/bodies_cats.h"
#include "commands/catalogue.h"
#include "commands/context.h"
#include "core/log.h"
#include "core/worker_pool.h"
#include "platform/fake/fake_desktop.h"
#include "pet/window_configs.h"
#include "commands/bridge.h"
#include "test_support.h"

using namespace pimbrel;
using namespace pimbrel::cats;
namespace fs = std::filesystem;

namespace {
std::vector<std::string> ids(const std::vector<CatSkinConfig>& cats) {
  std::vector<std::string> out;
  for (const auto& c : cats) out.push_back(c.id);
  return out;
}

CatSkinConfig cat(std::string id, std::string fur = "#123456") {
  CatSkinConfig c;
  c.id = std::move(id);
  c.name = "n";
  c.fur_color = std::move(fur);
  return c;
}

const std::vector<std::string> preset_ids(builtin_cat_ids.begin(), builtin_cat_ids.end());

std::vector<fs::path> kept_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("cats.json.corrupt-")) out.push_back(e.path());
  return out;
}
}  // namespace

class CatStore : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ::setenv("TOVUNA_PROFILE_DIR", dir().c_str(), 1);
    log::set_quiet(true);
  }
  void TearDown() override {
    log::set_quiet(false);
    ::unsetenv("TOVUNA_PROFILE_DIR");
    TempDirTest::TearDown();
  }
  void write_file(std::string_view bytes) {
    std::ofstream(dir() / "cats.json", std::ios::binary) << bytes;
  }
};

TEST_F(CatStore, WithoutAFileTheListIsThePresetsInOrder) {
  auto list = list_all_cats();
  EXPECT_EQ(ids(list), preset_ids);
  for (const auto& c : list) EXPECT_TRUE(c.builtin) << c.id;
  EXPECT_EQ(list[0].emoji, std::optional<std::string>("\U0001F408\u200D\u2B1B"));
  EXPECT_EQ(list[7].emoji, std::nullopt);
  EXPECT_EQ(list[1].head_width, std::optional<double>(1.01));
  EXPECT_EQ(list[0].eye_catchlight, std::optional<bool>(false));
  EXPECT_FALSE(fs::exists(dir() / "cats.json"));
}

TEST_F(CatStore, CustomCatsAreSluggedAndMergedInPlaceOrAppended) {
  write_file(R"([
    {"id":"Black ","name":"Night","furColor":"#000","builtin":true},
    {"id":"Zed","name":"z","furColor":"#111"},
    {"id":"zed","name":"later","furColor":"#222"}
  ])");
  auto list = list_all_cats();
  auto want = preset_ids;
  want.push_back("zed");
  EXPECT_EQ(ids(list), want);
  EXPECT_EQ(list[0].name, "Night");
  EXPECT_FALSE(list[0].builtin);
  EXPECT_EQ(list[8].name, "later");  // the later one wins, at the earlier one's place
  EXPECT_TRUE(cat_id_exists(" ZED"));
  EXPECT_FALSE(cat_id_exists("zed-2"));
}

TEST_F(CatStore, UnreadableFilesListOnlyThePresets) {
  for (const char* bytes : {R"({"id":"a","name":"b","furColor":"#fff"})",
                            R"([{"id":"a","name":"b","furColor":"#fff"},{"id":"c","name":"d"}])", "[", "", "[] x"}) {
    write_file(bytes);
    EXPECT_EQ(ids(list_all_cats()), preset_ids) << bytes;
  }
  write_file("\xEF\xBB\xBF[{\"id\":\"a\",\"name\":\"b\",\"furColor\":\"#fff\"}]");
  EXPECT_EQ(list_all_cats().size(), 9u);  // a leading byte-order mark is fine
}

TEST_F(CatStore, IdTests) {
  EXPECT_TRUE(is_builtin_cat_id(" Siamese"));
  EXPECT_FALSE(is_builtin_cat_id("siamese-2"));
  EXPECT_TRUE(is_3d_only_cat("pelunar"));
  EXPECT_TRUE(is_3d_only_cat("rarov"));
  EXPECT_FALSE(is_3d_only_cat("Pelunar"));
  EXPECT_FALSE(is_3d_only_cat(" rarov"));
  EXPECT_TRUE(cat_id_differs("a", "b"));
  EXPECT_FALSE(cat_id_differs("a", "a"));
}

TEST_F(CatStore, UpsertAppendsThenReplacesInPlace) {
  ASSERT_TRUE(upsert_custom_cat(cat("First")).has_value());
  ASSERT_TRUE(upsert_custom_cat(cat("second")).has_value());
  auto again = upsert_custom_cat(cat("FIRST", " #abc "));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->fur_color, "#abc");
  auto custom = load_custom_cats();
  EXPECT_EQ(ids(custom), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(custom[0].fur_color, "#abc");
  // The file is the pretty list that reads back to the same records.
  std::string bytes = test_support::read(dir() / "cats.json");
  EXPECT_EQ(bytes, write_cat_list_pretty(custom));
  EXPECT_TRUE(bytes.starts_with("[\n  {\n    \"id\": \"first\",\n"));
}

TEST_F(CatStore, RefusedCatsLeaveTheFileAlone) {
  EXPECT_EQ(upsert_custom_cat(cat("x", "red")).error(),
            "Invalid color 'red' for 'furColor'. Expected #RGB, #RRGGBB, rgb(...), or rgba(...).");
  EXPECT_FALSE(fs::exists(dir() / "cats.json"));
}

TEST_F(CatStore, OverridingAPresetAndDeletingTheOverride) {
  ASSERT_TRUE(upsert_custom_cat(cat("Calico", "#ff0000")).has_value());
  auto list = list_all_cats();
  EXPECT_EQ(ids(list), preset_ids);
  EXPECT_EQ(list[3].fur_color, "#ff0000");
  EXPECT_FALSE(list[3].builtin);
  EXPECT_EQ(delete_custom_cat(" CALICO"), Result<bool>(true));
  EXPECT_EQ(list_all_cats()[3].fur_color, "#fcfaf5");
  EXPECT_TRUE(list_all_cats()[3].builtin);
  EXPECT_EQ(test_support::read(dir() / "cats.json"), "[]");
}

TEST_F(CatStore, DeletingAnUnknownIdWritesNothing) {
  EXPECT_EQ(delete_custom_cat("nobody"), Result<bool>(false));
  EXPECT_FALSE(fs::exists(dir() / "cats.json"));
}

TEST_F(CatStore, DamagedFileIsKeptAsideNotOverwritten) {
  write_file("[{\"id\": broken");
  EXPECT_EQ(ids(load_custom_cats()), std::vector<std::string>{});
  ASSERT_TRUE(upsert_custom_cat(cat("new")).has_value());
  auto aside = kept_aside(dir());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test_support::read(aside[0]), "[{\"id\": broken");
  EXPECT_EQ(ids(load_custom_cats()), std::vector<std::string>{"new"});
  // Once readable again, later saves keep nothing more aside.
  ASSERT_TRUE(upsert_custom_cat(cat("newer")).has_value());
  EXPECT_EQ(kept_aside(dir()).size(), 1u);
}

TEST_F(CatStore, AFailedSaveIsAFailure) {
  std::ofstream(dir() / "blocker") << "a file, not a folder";
  ::setenv("TOVUNA_PROFILE_DIR", (dir() / "blocker" / "profile").c_str(), 1);
  auto saved = upsert_custom_cat(cat("x"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().empty());
  EXPECT_FALSE(save_custom_cats({cat("x")}).has_value());
}

TEST_F(CatStore, CountCapRefusesOnlyNewCats) {
  std::vector<CatSkinConfig> many;
  for (std::size_t i = 0; i < max_custom_cats; ++i) many.push_back(cat("c" + std::to_string(i)));
  ASSERT_TRUE(save_custom_cats(many).has_value());
  EXPECT_EQ(upsert_custom_cat(cat("one-more")).error(), "Too many custom cats (at most 256). Delete one first.");
  EXPECT_TRUE(upsert_custom_cat(cat("c7", "#000")).has_value());
}

TEST_F(CatStore, TwoThreadsUpsertingAtOnceLoseNothing) {
  constexpr int per_thread = 25;
  auto work = [](char tag) {
    for (int i = 0; i < per_thread; ++i) ASSERT_TRUE(upsert_custom_cat(cat(std::string(1, tag) + std::to_string(i))).has_value());
  };
  std::thread a(work, 'a'), b(work, 'b');
  a.join();
  b.join();
  EXPECT_EQ(load_custom_cats().size(), 2u * per_thread);
}

TEST_F(CatStore, TwoProcessesUpsertingAtOnceLoseNothing) {
  constexpr int per_process = 25;
  std::vector<pid_t> children;
  for (char tag : {'p', 'q'}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < per_process; ++i)
        if (!upsert_custom_cat(cat(std::string(1, tag) + std::to_string(i)))) ::_exit(1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(load_custom_cats().size(), 2u * per_process);
}

// An editor saves cats.json (a whole new file renamed in) while the wardrobe and an agent save
// their cats: the editor's cat is never written over with the list read before it.
TEST_F(CatStore, AnEditorsSaveDuringUpsertsIsKept) {
  constexpr int trials = 8;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ASSERT_TRUE(save_custom_cats({cat("base")}).has_value());
    test_support::OutsideSave editor(cats_json_path(), write_cat_list_pretty({cat("base"), cat("edited")}), 500 + 900 * trial);
    editor.go();
    for (int n = 0; n < 20; ++n) ASSERT_TRUE(upsert_custom_cat(cat("u" + std::to_string(n))).has_value());
    ASSERT_TRUE(editor.saved());
    ASSERT_TRUE(upsert_custom_cat(cat("last")).has_value());
    auto kept = load_custom_cats();
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const CatSkinConfig& c) { return c.id == "edited"; }))
        << "the editor's cat was written over";
  }
}

// The list as the pages get it: the get_cats reply and the zuno-cats event.
class CatListToPages : public CatStore {
protected:
  void SetUp() override {
    CatStore::SetUp();
    desk.set_listener(&bridge);
    ASSERT_TRUE(desk.open_window(pet::window_config("main")).has_value());
  }
  std::vector<Json> sent_to_main() {
    std::vector<Json> out;
    for (const auto& m : desk.sent())
      if (m.label == "main") out.push_back(Json::parse(m.text));
    return out;
  }
  fake::Desktop desk;
  commands::Context ctx;
  core::WorkerPool pool{1};
  commands::Dispatcher dispatcher{commands::catalogue(), ctx, pool};
  commands::Bridge bridge{desk, dispatcher, &commands::allowed_outside_capability};
};

TEST_F(CatListToPages, GetCatsAndTheEventCarryTheWholeList) {
  ASSERT_TRUE(upsert_custom_cat(cat("mine")).has_value());
  desk.page_posts("main", R"({"kind":"invoke","id":3,"cmd":"get_cats","args":{}})");
  desk.page_posts("main", R"({"kind":"listen","event":"zuno-cats"})");
  commands::reload_cats_and_broadcast(bridge);
  ASSERT_TRUE(test_support::run_until([&] {
    desk.run_posted();
    return sent_to_main().size() >= 2;
  }));
  auto sent = sent_to_main();
  const Json& reply = sent[0];
  ASSERT_EQ(reply["kind"], "reply");
  ASSERT_TRUE(reply["ok"].get<bool>());
  const Json& list = reply["value"];
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[8]["id"], "mine");
  EXPECT_EQ(list, write_cat_list_value(list_all_cats()));
  // The page reads these members as JSON whatever the framing: same as the compact text.
  EXPECT_EQ(list, Json::parse(write_cat_list_json(list_all_cats())));
  const Json& event = sent[1];
  EXPECT_EQ(event["kind"], "event");
  EXPECT_EQ(event["event"], "zuno-cats");
  EXPECT_EQ(event["payload"], list);
}
