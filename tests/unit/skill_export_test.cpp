// A skill's image exports: the data URL checked and decoded, the folder and the file name, a
// save that never overwrites; and the two commands as the skill host calls them, on the fake
// clipboard.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <future>

#include "commands/catalogue.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/worker_pool.h"
#include "platform/fake/fake_clipboard.h"
#include "test_support.h"
#include "update/package_verify.h"
#include "update/skill_export.h"
#include "update/skills.h"

using namespace pimbrel;
namespace fs = std::filesystem;

namespace {
std::string png_of(unsigned width, unsigned height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(std::size_t{width} * height * 4, 0x7f);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}
std::string data_url(std::string_view bytes) { return "data:image/png;base64," + base64::encode(bytes); }
template <class T>
std::string err(const Result<T>& r) {
  return r ? std::string() : r.error();
}

TEST(SkillExport, DataUrlsAreCheckedBeforeAnythingIsWritten) {
  const std::string png = png_of(3, 2);
  std::string spaced = data_url(png);
  spaced.insert(30, "\r\n ");
  spaced.insert(40, "\t");
  EXPECT_EQ(skill_export::decode_png_data_url("  " + spaced + "\n").value_or(""), png);
  struct Row { std::string url; const char* message; };
  const Row rows[] = {
      {"DATA:IMAGE/PNG;BASE64," + base64::encode(png), "仅支持 PNG 格式图片导出"},
      {"data:image/jpeg;base64," + base64::encode(png), "仅支持 PNG 格式图片导出"},
      {data_url("\xff\xd8\xff\xe0 a jpeg body"), "无效的 PNG 图片头部"},
      {"data:image/png;base64,iVBO*w0K", "无效的 Base64 图片数据"},
      {data_url(png.substr(0, png.size() / 2)), "无效的 PNG 图片数据"},  // the signature alone is not enough
      {data_url(png_of(9000, 1)), "导出的图片尺寸超出上限"},
      {data_url(std::string(skill_export::max_png_bytes + 1, 'x')), "导出的图片体积超过 8 MB 上限"},
  };
  for (const auto& row : rows) EXPECT_EQ(err(skill_export::decode_png_data_url(row.url)), row.message) << row.url.substr(0, 40);
}

TEST(SkillExport, NamesAreMadeSafeAndNothingIsOverwritten) {
  struct Row { const char* given; const char* name; };
  const Row rows[] = {{"../\\report 2026.PNG", "report2026.png"}, {"报告.png", "Pimbrel-Report.png"}, {"", "Pimbrel-Report.png"},
                      {"..a.b..png", "a.b.png"}, {"x/y/z.png.png", "z.png.png"}};
  for (const auto& row : rows) EXPECT_EQ(skill_export::export_file_name(row.given), row.name) << row.given;
  EXPECT_EQ(skill_export::export_file_name(std::string(80, 'n')), std::string(64, 'n') + ".png");

  fs::path folder = fs::temp_directory_path() / ("pimbrel-export-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  auto first = skill_export::save_new_file(folder / "new", "Pimbrel-Report.png", "one");
  auto second = skill_export::save_new_file(folder / "new", "Pimbrel-Report.png", "two");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "Pimbrel-Report.png");
  EXPECT_EQ(second->filename(), "Pimbrel-Report-2.png");
  EXPECT_EQ(test_support::read(*first), "one");
  // A link planted under the next name is not followed: the save takes the name after it.
  fs::create_symlink(folder / "victim", folder / "new" / "Pimbrel-Report-3.png");
  auto third = skill_export::save_new_file(folder / "new", "Pimbrel-Report.png", "three");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->filename(), "Pimbrel-Report-4.png");
  EXPECT_FALSE(fs::exists(folder / "victim"));
  for (int n = 5; n <= 999; ++n) std::ofstream(folder / "new" / ("Pimbrel-Report-" + std::to_string(n) + ".png")) << "x";
  EXPECT_EQ(err(skill_export::save_new_file(folder / "new", "Pimbrel-Report.png", "late")), "保存战绩图失败: 所有文件名均已被占用");
  fs::remove_all(folder);
}

TEST(SkillExport, TheDesktopThenPicturesThenTheProfile) {
  fs::path root = fs::temp_directory_path() / ("pimbrel-export-dirs-" + std::to_string(::getpid()));
  fs::create_directories(root / "Desk");
  fs::create_directories(root / "Pics");
  const char* home = std::getenv("HOME");
  std::string saved_home = home ? home : "";
  ::setenv("HOME", (root).c_str(), 1);
  auto answers = [&](std::optional<fs::path> desk, std::optional<fs::path> pics) {
    return [=](std::string_view name) { return name == "DESKTOP" ? desk : pics; };
  };
  EXPECT_EQ(skill_export::choose_export_dir("/p", answers(root / "Desk", root / "Pics")), root / "Desk");
  EXPECT_EQ(skill_export::choose_export_dir("/p", answers(root, root / "Pics")), root / "Pics");  // $HOME: unset
  EXPECT_EQ(skill_export::choose_export_dir("/p", answers(root / "Gone", std::nullopt)), fs::path("/p/exports"));
  EXPECT_EQ(skill_export::choose_export_dir("/p", answers(fs::path("Desk"), root)), fs::path("/p/exports"));
  ::setenv("HOME", saved_home.c_str(), 1);
  fs::remove_all(root);
}

class SkillExportCommands : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    store = std::make_unique<skills::Store>(dir() / "skills", std::vector<skills::Source>{}, nullptr);
    ctx.skills = store.get();
    ctx.clipboard = &clipboard;
    dispatcher = std::make_unique<commands::Dispatcher>(commands::catalogue(), ctx, pool);
  }
  void run_skill(std::vector<std::string> permissions) {
    std::string pack = json::compact(Json{{"schemaVersion", 1}, {"id", "rep"}, {"code", "ZQT-REP"}, {"version", "1"},
                                          {"apiVersion", 1}, {"minClientVersion", "0"},
                                          {"manifest", {{"permissions", permissions}}}, {"bundleHtml", "<p>x</p>"}});
    fs::create_directories(dir() / "skills" / "packs");
    std::ofstream(store->pack_path("rep"), std::ios::binary) << pack;
    skills::InstalledSkill s;
    s.id = "rep";
    s.code = "ZQT-REP";
    s.permissions = permissions;
    s.pack_sha256 = package_verify::sha256_hex(pack);
    std::ofstream(store->index_path()) << json::compact(Json{{"schemaVersion", 1}, {"skills", {Json(skills::to_json(s))}}});
    ASSERT_TRUE(store->load_package("rep"));
  }
  Result<Json> call(const std::string& window, const std::string& name, Json args) {
    std::promise<Result<Json>> done;
    auto reply = done.get_future();
    EXPECT_TRUE(dispatcher->dispatch(name, window, std::move(args), [&](Result<commands::Reply> r) {
      done.set_value(r ? Result<Json>(r->value) : Result<Json>(std::unexpected(r.error())));
    }));
    return reply.get();
  }
  fake::Clipboard clipboard;
  commands::Context ctx;
  core::WorkerPool pool{1};
  std::unique_ptr<skills::Store> store;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

TEST_F(SkillExportCommands, OnlyARunningSkillWithTheExportPermissionSavesOrCopies) {
  const std::string png = png_of(4, 4);
  const Json copy{{"dataUrl", data_url(png)}};
  EXPECT_EQ(err(call("skill-host", "skill_copy_png", copy)), "技能未在技能窗口中运行");
  run_skill({"storage.local"});
  EXPECT_EQ(err(call("skill-host", "skill_copy_png", copy)), "技能未声明权限: image.export");
  run_skill({"image.export"});
  EXPECT_EQ(err(call("menu", "skill_copy_png", copy)), "command skill_copy_png not allowed for window menu");
  EXPECT_EQ(clipboard.touches(), 0);
  ASSERT_TRUE(call("skill-host", "skill_copy_png", copy));
  EXPECT_EQ(clipboard.formats().at("image/png"), png);
  clipboard.set_refuse_writes(true);
  EXPECT_EQ(err(call("skill-host", "skill_copy_png", copy)), "复制图片到剪贴板失败: 写回系统剪贴板失败");

  // A home of this test's own: the desktop folder it names does not exist, so the profile's
  // exports; once it does, the desktop.
  const char* home = std::getenv("HOME");
  std::string saved_home = home ? home : "";
  ::setenv("HOME", dir().c_str(), 1);
  auto saved = call("skill-host", "skill_save_png", {{"dataUrl", data_url(png)}, {"filename", "week.png"}});
  fs::create_directories(dir() / "Desktop");
  auto on_desktop = call("skill-host", "skill_save_png", {{"dataUrl", data_url(png)}, {"filename", "week.png"}});
  ::setenv("HOME", saved_home.c_str(), 1);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fs::path(saved->get<std::string>()), dir() / "exports" / "week.png");
  EXPECT_EQ(test_support::read(saved->get<std::string>()), png);
  ASSERT_TRUE(on_desktop) << on_desktop.error();
  EXPECT_EQ(fs::path(on_desktop->get<std::string>()), dir() / "Desktop" / "week.png");
}
}  // namespace
