// Files dropped on the cat: kinds and names, the uri-list of a drag, the batches a drop makes,
// the tokens, reading a file back (also after it changed on disk) and forgetting batches; and
// the pet window's drop and scale events on the fake desktop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "pet/file_drop.h"
#include "pet/file_drop_events.h"
#include "pet/handover_stage.h"
#include "pet_test_support.h"
#include "test_support.h"

using namespace pimbrel;
using file_drop::DroppedItem;
namespace fs = std::filesystem;

namespace {
struct ClassifyCase {
  const char* name;
  std::string path, kind, ext, shown;
};
const ClassifyCase classify_cases[] = {
    {"capital_jpg", "/d/Photo.JPG", "image", "jpg", "Photo.JPG"},
    {"pdf", "/d/invoice.pdf", "pdf", "pdf", "invoice.pdf"},
    {"no_extension", "/d/README", "other", "", "README"},
    {"dot_file", "/d/.bashrc", "other", "", ".bashrc"},
    {"last_extension_counts", "/d/a.png.txt", "other", "txt", "a.png.txt"},
    {"heic", "/d/IMG_1.HEIC", "image", "heic", "IMG_1.HEIC"},
    {"blank_around_extension", "/d/scan. Tiff ", "image", "tiff", "scan. Tiff "},
    {"non_utf8_name", "/d/\xff\xfe.png", "image", "png", "file"},
    {"non_utf8_extension", "/d/a.\xff", "other", "", "file"},
};
class Classify : public testing::TestWithParam<ClassifyCase> {};
TEST_P(Classify, KindExtensionAndShownName) {
  auto c = file_drop::classify_dropped_file(GetParam().path);
  EXPECT_EQ(c.kind, GetParam().kind);
  EXPECT_EQ(c.ext, GetParam().ext);
  EXPECT_EQ(file_drop::display_name(GetParam().path), GetParam().shown);
}
INSTANTIATE_TEST_SUITE_P(Cases, Classify, testing::ValuesIn(classify_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(UriList, OnlyLocalFileUrisBecomePaths) {
  auto items = file_drop::parse_uri_list(
      "# a comment\r\nfile:///tmp/a%20b.png\r\nfile://localhost/tmp/c.pdf\r\nfile://desk7/tmp/d\r\n"
      "file://elsewhere/tmp/e\r\nhttp://example.test/f.png\r\n\r\nfile:///tmp/bad%2\r\nfile:///tmp/nul%00x\n",
      "desk7");
  std::vector<DroppedItem> expected = {"/tmp/a b.png", "/tmp/c.pdf", "/tmp/d", std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt};
  EXPECT_EQ(items, expected);
}

TEST(UriList, AnOverlongListIsCutAtAWholeLine) {
  std::string line = "file:///tmp/" + std::string(1000, 'x') + "\n";
  std::string text;
  while (text.size() <= file_drop::max_uri_list_bytes) text += line;
  auto items = file_drop::parse_uri_list(text, "");
  EXPECT_EQ(items.size(), file_drop::max_uri_list_bytes / line.size());
  for (const auto& i : items) EXPECT_EQ(i, "/tmp/" + std::string(1000, 'x'));
}

TEST(HoverPayload, ThirtyFilesCountThirtyAndNameTwentyFourKinds) {
  std::vector<DroppedItem> items;
  for (int i = 0; i < 30; ++i) items.push_back(i % 2 ? "/d/x.pdf" : "/d/x.png");
  OrderedJson on = file_drop::hover_payload(true, items);
  EXPECT_EQ(on["count"], 30);
  ASSERT_EQ(on["kinds"].size(), 24u);
  EXPECT_EQ(on["kinds"][0], "image");
  EXPECT_EQ(on["kinds"][1], "pdf");
  EXPECT_EQ(on.dump().substr(0, 10), R"({"active":)");
  EXPECT_EQ(file_drop::hover_payload(false).dump(), R"({"active":false})");
}

class DropStoreTest : public test_support::TempDirTest {
protected:
  std::string file(const std::string& name, std::size_t size = 10) {
    fs::path p = dir() / name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'a');
    return p.string();
  }
  std::vector<DroppedItem> files(int n) {
    std::vector<DroppedItem> out;
    for (int i = 0; i < n; ++i) out.push_back(file("f" + std::to_string(i) + ".png"));
    return out;
  }
  file_drop::DropStore store;
};

TEST_F(DropStoreTest, FirstDropTokensNumberTheBatchAndEachFile) {
  auto b = store.make_batch(files(3));
  EXPECT_EQ(b.batch_id, "drop-1");
  ASSERT_EQ(b.files.size(), 3u);
  EXPECT_EQ(b.files[0].token, "dz-1-2");
  EXPECT_EQ(b.files[2].token, "dz-1-4");
  EXPECT_EQ(b.files[1].name, "f1.png");
  EXPECT_EQ(b.files[1].size, 10u);
  EXPECT_EQ(b.files[1].kind, "image");
  EXPECT_EQ(store.make_batch(files(1)).files[0].token, "dz-5-6");
  OrderedJson j = file_drop::to_json(b);
  EXPECT_EQ(j.dump().substr(0, 60),
            R"({"batchId":"drop-1","files":[{"token":"dz-1-2","name":"f0.pn)");
  EXPECT_EQ(j["skippedCount"], 0);
}

TEST_F(DropStoreTest, ThirtyFilesGiveTwentyFourAndSixSkipped) {
  auto b = store.make_batch(files(30));
  EXPECT_EQ(b.files.size(), 24u);
  EXPECT_EQ(b.skipped_count, 6u);
}

TEST_F(DropStoreTest, WhatIsNotAPlainFileInTheCapIsSkipped) {
  fs::create_directory(dir() / "folder");
  std::string target = file("target.png");
  fs::create_symlink(target, dir() / "link.png");
  std::string empty = file("empty.png", 0);
  ASSERT_EQ(mkfifo((dir() / "fifo.png").c_str(), 0600), 0);
  std::string big = file("big.png", 0);
  fs::resize_file(big, file_drop::max_file_bytes + 1);  // sparse: no 50 MiB on the disk
  std::string at_cap = file("cap.png", 0);
  fs::resize_file(at_cap, file_drop::max_file_bytes);
  std::vector<DroppedItem> items = {(dir() / "folder").string(), (dir() / "link.png").string(), empty,
                                    (dir() / "fifo.png").string(), "/dev/zero", big, std::nullopt,
                                    (dir() / "missing.png").string(), at_cap};
  auto b = store.make_batch(items);
  ASSERT_EQ(b.files.size(), 1u);
  EXPECT_EQ(b.files[0].name, "cap.png");
  EXPECT_EQ(b.skipped_count, 8u);
}

TEST_F(DropStoreTest, TheStoreEmptiesWhenANewDropFindsFortyNine) {
  auto first = store.make_batch(files(24));
  store.make_batch(files(24));
  auto third = store.make_batch(files(1));
  EXPECT_EQ(store.stored(), 49u);
  EXPECT_TRUE(store.read_file(first.files[0].token));
  auto fourth = store.make_batch(files(1));
  EXPECT_EQ(store.stored(), 1u);
  EXPECT_EQ(store.read_file(third.files[0].token).error(), "拖放文件已失效，请重新拖给小猫");
  EXPECT_TRUE(store.read_file(fourth.files[0].token));
}

TEST_F(DropStoreTest, ClearByExactIdOrEverythingWhenBlank) {
  auto a = store.make_batch(files(2));
  auto b = store.make_batch(files(2));
  store.clear_batch(" " + a.batch_id);  // not the exact id: nothing goes
  EXPECT_EQ(store.stored(), 4u);
  store.clear_batch(a.batch_id);
  EXPECT_EQ(store.stored(), 2u);
  EXPECT_EQ(store.read_file(a.files[0].token).error(), "拖放文件已失效，请重新拖给小猫");
  EXPECT_TRUE(store.read_file(b.files[0].token));
  store.clear_batch(" \t");
  EXPECT_EQ(store.stored(), 0u);
  store.make_batch(files(1));
  store.clear_batch(std::nullopt);
  EXPECT_EQ(store.stored(), 0u);
}

TEST_F(DropStoreTest, ReadsGiveTheFileAsItIsNow) {
  std::string p = file("page.pdf", 5);
  auto b = store.make_batch(std::vector<DroppedItem>{p});
  std::string token = b.files[0].token;
  EXPECT_EQ(store.read_file("  " + token + "\n").value(), "aaaaa");
  EXPECT_EQ(store.read_file(token).value(), "aaaaa") << "a token stays valid after a read";
  EXPECT_EQ(store.read_file(" ").error(), "无效的拖放文件凭证");
  EXPECT_EQ(store.read_file("dz-9-9").error(), "拖放文件已失效，请重新拖给小猫");

  fs::resize_file(p, file_drop::max_file_bytes + 1);
  EXPECT_EQ(store.read_file(token).error(), "文件超过 50MB 上限或不是普通文件");

  fs::remove(p);
  fs::create_symlink(file("other.pdf"), p);
  EXPECT_EQ(store.read_file(token).error(), "文件超过 50MB 上限或不是普通文件") << "a link put in its place is not followed";

  fs::remove(p);
  EXPECT_EQ(store.read_file(token).error(), "文件已不存在或无法读取");
}

TEST_F(DropStoreTest, AFifoPutInItsPlaceIsRefusedWithoutWaiting) {
  std::string p = file("swap.png");
  auto b = store.make_batch(std::vector<DroppedItem>{p});
  fs::remove(p);
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  EXPECT_EQ(store.read_file(b.files[0].token).error(), "文件超过 50MB 上限或不是普通文件");
}

class PetDropEvents : public pet_test::PetFixture {
protected:
  void SetUp() override {
    PetFixture::SetUp();
    open_pet({100, 100, 300, 300});
    events_ = std::make_unique<pet::FileDropEvents>(*pet, store, [this](std::function<void()> job) {
      jobs.push_back(std::move(job));
    });
  }
  std::string uri(const std::string& name, std::size_t size = 4) {
    fs::path p = dir() / name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'b');
    return "file://" + p.string() + "\r\n";
  }
  file_drop::DropStore store;
  std::vector<std::function<void()>> jobs;
  std::unique_ptr<pet::FileDropEvents> events_;
};

TEST_F(PetDropEvents, ADropSendsHoverThenTheBatchToThePet) {
  using K = platform::FileDragEvent::Kind;
  std::string list = uri("a.png") + uri("b.png") + uri("c.pdf");
  ASSERT_TRUE(desk.drag_files("main", K::entered, list));
  desk.drag_files("main", K::over);
  desk.drag_files("main", K::dropped, list);
  auto hovers = named("tovuna-host-drop-hover");
  ASSERT_EQ(hovers.size(), 2u);
  EXPECT_EQ(hovers[0].label, "main");
  EXPECT_EQ(hovers[0].payload, Json::parse(R"({"active":true,"count":3,"kinds":["image","image","pdf"]})"));
  EXPECT_EQ(hovers[1].payload, Json::parse(R"({"active":false})"));
  auto batches = named("tovuna-host-drop-files");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].payload["files"].size(), 3u);
  EXPECT_EQ(batches[0].payload["files"][2]["kind"], "pdf");
  EXPECT_TRUE(store.read_file(batches[0].payload["files"][0]["token"].get<std::string>()));
}

TEST_F(PetDropEvents, NothingAcceptedSendsOnlyHoverFalse) {
  using K = platform::FileDragEvent::Kind;
  fs::create_directory(dir() / "folder");
  desk.drag_files("main", K::dropped, "file://" + (dir() / "folder").string() + "\r\nhttp://x.test/a.png\r\n" +
                                          uri("empty.png", 0));
  ASSERT_EQ(named("tovuna-host-drop-hover").size(), 1u);
  EXPECT_TRUE(named("tovuna-host-drop-files").empty());
  desk.drag_files("main", K::left);
  EXPECT_EQ(named("tovuna-host-drop-hover").back().payload, Json::parse(R"({"active":false})"));
}

TEST_F(PetDropEvents, OtherWindowsTakeNoFileDrags) {
  EXPECT_FALSE(desk.drag_files("menu", platform::FileDragEvent::Kind::entered, uri("a.png")));
  events_.reset();
  EXPECT_FALSE(desk.drag_files("main", platform::FileDragEvent::Kind::entered, uri("a.png")));
}

TEST_F(PetDropEvents, ScaleChangeEndsTheStageAndGivesTheHeadroomBack) {
  desk.change_scale("main", 1.5);
  EXPECT_TRUE(jobs.empty()) << "nothing to end, nothing to give back";

  pet->stage.mark_active(7, {});
  auto [epoch, applied] = pet->headroom.next_epoch();
  (void)applied;
  ASSERT_TRUE(pet->headroom.store_if_epoch(epoch, {40, 0, 0}, {}));
  desk.change_scale("main", 2.0);
  ASSERT_EQ(jobs.size(), 2u) << "both run off the main thread; the handler does not wait";

  std::atomic<bool> done{false};
  std::jthread worker([&] {
    for (auto& job : jobs) job();
    done = true;
  });
  ASSERT_TRUE(test_support::run_until([&] {
    desk.run_posted();
    return done.load();
  }));
  EXPECT_FALSE(pet->stage.active());
  EXPECT_FALSE(pet->headroom.read().headroom_applied());
  EXPECT_FALSE(named("zuno-bubble-headroom-reset").empty());
}
}  // namespace

namespace {
TEST(SavedFilePayload, SaysWhereTheFileWentWithTheHomeWrittenAsTilde) {
  struct Case {
    platform::SavedFile file;
    std::string home;
    const char* want;
  } cases[] = {
      {{"/home/u/下载/tovuna-发票4合1-2张A4.pdf", ""}, "/home/u",
       R"({"ok":true,"path":"/home/u/下载/tovuna-发票4合1-2张A4.pdf","folder":"/home/u/下载","name":"tovuna-发票4合1-2张A4.pdf","shown":"~/下载/tovuna-发票4合1-2张A4.pdf","error":""})"},
      {{"/home/u/a.png", ""}, "/home/u/", R"({"ok":true,"path":"/home/u/a.png","folder":"/home/u","name":"a.png","shown":"~/a.png","error":""})"},
      // Only the home folder itself, not a sibling that starts with its name.
      {{"/home/user2/a.png", ""}, "/home/user", R"({"ok":true,"path":"/home/user2/a.png","folder":"/home/user2","name":"a.png","shown":"/home/user2/a.png","error":""})"},
      {{"/srv/dl/a.zip", "no-free-name"}, "", R"({"ok":false,"path":"/srv/dl/a.zip","folder":"/srv/dl","name":"a.zip","shown":"/srv/dl/a.zip","error":"no-free-name"})"},
      {{"/a.png", ""}, "/", R"({"ok":true,"path":"/a.png","folder":"/","name":"a.png","shown":"/a.png","error":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(pet::saved_file_payload(c.file, c.home), Json::parse(c.want)) << c.file.path;
}

TEST_F(PetDropEvents, ASavedFileIsToldToTheWindowWhosePageSavedIt) {
  desk.page_saved_file("cat-studio", {"/tmp/dl/card.png", ""});
  desk.page_saved_file("menu", {"/tmp/dl/x.pdf", "no-free-name"});
  auto told = named("tovuna-host-file-saved");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].label, "cat-studio");
  EXPECT_EQ(told[0].payload["path"], "/tmp/dl/card.png");
  EXPECT_EQ(told[1].label, "menu");
  EXPECT_EQ(told[1].payload["ok"], false);
  events_.reset();
  desk.page_saved_file("menu", {"/tmp/dl/y.pdf", ""});
  EXPECT_EQ(named("tovuna-host-file-saved").size(), 2u) << "nobody hears once the owner is gone";
}
}  // namespace
