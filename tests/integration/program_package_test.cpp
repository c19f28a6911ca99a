// Unpacking program packages: archives from the system's tar (gnu, ustar, pax) and crafted ones
// from Python's tarfile (make_archives.py), against the caps and the kinds of entry allowed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"
#include "update/release_install.h"

namespace {
namespace ri = pimbrel::release_install;
namespace fs = std::filesystem;

class ProgramPackage : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fixtures = dir() / "fixtures";
    fs::create_directories(fixtures);
    std::string cmd = "python3 " + std::string(PIMBREL_INTEGRATION_DIR) + "/make_archives.py " + fixtures.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  pimbrel::Result<std::uint64_t> unpack(const std::string& name, const ri::Caps& caps = {}) {
    target = dir() / ("out-" + name);
    fs::remove_all(target);
    fs::create_directories(target);
    return ri::unpack_program_package(fixtures / name, target, caps);
  }
  fs::path fixtures, target;
};

TEST_F(ProgramPackage, SystemTarFormatsUnpack) {
  for (const char* name : {"gnu.tar.gz", "ustar.tar.gz", "pax.tar.gz"}) {
    auto files = unpack(name);
    ASSERT_TRUE(files) << name << ": " << files.error();
    EXPECT_TRUE(fs::is_regular_file(target / "bin" / "pimbrel")) << name;
    EXPECT_TRUE((fs::status(target / "bin" / "pimbrel").permissions() & fs::perms::owner_exec) != fs::perms::none) << name;
  }
  EXPECT_EQ(*unpack("ustar.tar.gz"), 2u);
  EXPECT_EQ(*unpack("gnu.tar.gz"), 3u);
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "deep";
  EXPECT_EQ(test_support::read(target / "lib" / deep / "x.so"), "lib") << "the long name of a GNU archive";
  EXPECT_EQ(*unpack("pax.tar.gz"), 3u);
}

TEST_F(ProgramPackage, RefusalsAndCaps) {
  const std::uint64_t gnu_size = fs::file_size(fixtures / "gnu.tar.gz");
  struct Row { const char* name; const char* archive; ri::Caps caps; const char* error; };
  const Row rows[] = {
      {"exactly_the_packed_cap", "gnu.tar.gz", {gnu_size, 1 << 20, 100}, nullptr},
      {"one_over_the_packed_cap", "gnu.tar.gz", {gnu_size - 1, 1 << 20, 100}, "热更新压缩包超过 0.0 MiB 上限"},
      {"bomb_over_the_unpacked_cap", "bomb.tar.gz", {1 << 20, 1 << 20, 100}, "热更新总文件体积超过安全上限"},
      {"one_entry_over_the_count", "many.tar.gz", {}, "热更新文件数量超过安全上限"},
      {"symlink", "symlink.tar.gz", {}, "安全拦截：热更新包包含非普通文件条目 (type=2)"},
      {"hard_link", "hardlink.tar.gz", {}, "安全拦截：热更新包包含非普通文件条目 (type=1)"},
      {"fifo", "fifo.tar.gz", {}, "安全拦截：热更新包包含非普通文件条目 (type=6)"},
      {"dot_dot", "dotdot.tar.gz", {}, "安全拦截：路径穿越 ../escape"},
      {"absolute", "absolute.tar.gz", {}, "安全拦截：非法热更新路径 /tmp/escape"},
      {"the_same_file_twice", "twice.tar.gz", {}, "写入热更新文件失败: File exists"},
      {"folders_only", "empty.tar.gz", {}, "热更新归档为空"},
      {"truncated_entry", "truncated.tar.gz", {}, "tar 归档截断或长度越界"},
  };
  for (const auto& row : rows) {
    auto r = unpack(row.archive, row.caps);
    if (!row.error) {
      EXPECT_TRUE(r) << row.name << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error(), row.error) << row.name;
  }
  EXPECT_FALSE(fs::exists(dir() / "escape"));
  EXPECT_FALSE(fs::exists("/tmp/escape"));
}
}  // namespace
