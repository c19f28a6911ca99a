// The release check against a real release server (update_server.py): loopback HTTPS hosts under
// a throwaway authority, the hosts pointed at them through the same environment overrides a
// self-hosted release server uses, and release metadata signed by a throwaway key.
#include "update/release_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "python_server.h"
#include "test_support.h"
#include "unit/update_test_support.h"
#include "update/package_verify.h"
#include "update/release_install.h"
#include "process/handoff.h"

namespace {
namespace rc = pimbrel::release_check;
using pimbrel::Json;

test_support::PythonServer* server = nullptr;
update_test::Signer* signer = nullptr;

class ReleaseCheckServer : public testing::Test {
protected:
  static void SetUpTestSuite() {
    server = new test_support::PythonServer("update_server.py", "release-check");
    signer = new update_test::Signer;
    pimbrel::log::set_quiet(std::getenv("PIMBREL_TEST_LOG") == nullptr);
  }
  static void TearDownTestSuite() {
    delete server;
    delete signer;
    pimbrel::log::set_quiet(false);
  }
  void SetUp() override {
    ASSERT_TRUE(server->ports.is_object());
    ::setenv("TOVUNA_CA_FILE", server->ports["ca"].get<std::string>().c_str(), 1);
    point("TOVUNA_RELEASE_HOST", "official");
    point("TOVUNA_RELEASE_MIRROR_HOST", "mirror");
    point("TOVUNA_RELEASE_BACKUP_HOST", "backup");
    ::setenv("TOVUNA_RELEASE_REPOSITORY_DOCUMENT", (base("official") + "/repo/latest.json").c_str(), 1);
    signer->install();
    for (const char* host : {"official", "mirror", "backup"}) {
      mode(host, "ok");
      std::filesystem::remove_all(server->dir / host);
      std::filesystem::create_directories(server->dir / host);
    }
    std::filesystem::remove(server->dir / "requests.log");
    profile = server->dir / ("profile-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(profile);
    app = server->dir / "app" / "tovuna";
    std::filesystem::create_directories(app / "bin");
    std::ofstream(app / "bin" / "pimbrel") << "x";
    std::ofstream(app / rc::portable_marker) << "";
  }

  static std::string base(const char* host) { return "https://127.0.0.1:" + std::to_string(server->port(host)); }
  static void point(const char* env, const char* host) {
    ::setenv(env, ("127.0.0.1:" + std::to_string(server->port(host))).c_str(), 1);
  }
  static void mode(const char* host, const char* m) { std::ofstream(server->dir / (std::string(host) + ".mode")) << m; }
  static void put(const char* host, const std::string& path, const std::string& bytes) {
    auto file = server->dir / host / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  static std::vector<Json> requests() {
    std::vector<Json> out;
    std::ifstream in(server->dir / "requests.log");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }

  const std::string package = "tovuna-0.7.0" + rc::package_suffix();
  // A release of `version` on `host`, its package and its metadata signed as `signed_version`,
  // valid until `expires`.
  // With `bytes`, the package itself is published and signed with its real digest and size
  // (unless `signed_sha` says otherwise).
  void publish(const char* host, const std::string& path, const std::string& version, const std::string& signed_version,
               std::int64_t expires = 4102444800, bool sign = true, const std::string* bytes = nullptr,
               std::string signed_sha = "") {
    std::string sha(64, 'd');
    std::uint64_t size = 700000;
    if (bytes) {
      put(host, "releases/v" + version + "/" + package, *bytes);
      sha = pimbrel::package_verify::sha256_hex(*bytes);
      size = bytes->size();
    }
    if (!signed_sha.empty()) sha = signed_sha;
    Json meta = {{"schemaVersion", 1}, {"version", signed_version}, {"issuedAt", 1700000000}, {"expiresAt", expires},
                 {"assets", {{{"name", package}, {"sha256", sha}, {"size", size}}}}};
    std::string payload = meta.dump();
    std::string envelope = sign ? signer->envelope(payload)
                                : pimbrel::signed_document::write_signed_envelope(payload, std::string(128, '0'));
    put(host, "releases/v" + version + "/release-metadata.json", envelope);
    Json release = {{"tag_name", "v" + version},
                    {"html_url", base(host) + "/releases"},
                    {"body", "- Faster start\n- New cat"},
                    {"assets",
                     {{{"name", package}, {"browser_download_url", base(host) + "/releases/v" + version + "/" + package},
                       {"digest", "sha256:" + std::string(64, 'e')}, {"size", 1}},
                      {{"name", rc::metadata_asset},
                       {"browser_download_url", base(host) + "/releases/v" + version + "/release-metadata.json"}}}}};
    put(host, path, release.dump());
  }
  rc::ReleaseChecker checker(bool first_run = false) {
    return rc::ReleaseChecker({rc::Sources::configured(), profile, app / "bin" / "pimbrel", first_run, {}});
  }

  std::filesystem::path profile, app;
};

TEST_F(ReleaseCheckServer, SourcesInOrderWithTheirTexts) {
  mode("official", "html");
  publish("mirror", "releases/latest.json", "0.7.0", "0.7.0");
  point("TOVUNA_RELEASE_BACKUP_HOST", "dead");
  auto c = checker();
  EXPECT_FALSE(c.cached());
  auto info = c.fetch_latest_release();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->latest_version, "0.7.0");
  EXPECT_EQ(info->release_notes, (std::vector<std::string>{"Faster start", "New cat"}));
  ASSERT_TRUE(c.cached());
  EXPECT_EQ(*c.cached(), *info);
  auto seen = requests();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0]["host"], "official");
  EXPECT_EQ(seen[1]["host"], "mirror");

  // Every source failing: each one's text, in order, joined; the cache keeps the last success.
  mode("official", "404");
  mode("mirror", "html");
  auto failed = c.fetch_latest_release();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "连接更新服务器失败（官方: 127.0.0.1 返回 HTTP 404；CNB 国内镜像返回格式异常；备用: 连接 127.0.0.1 失败 (错误码 7)；"
            "GitHub: 127.0.0.1 返回 HTTP 404），请检查网络或代理设置");
  EXPECT_EQ(*c.cached(), *info);

  // The repository's document unreadable: its text alone.
  mode("official", "ok");
  put("official", "repo/latest.json", "<html>rate limited</html>");
  auto unreadable = c.fetch_latest_release();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "GitHub 更新接口返回格式异常");
}

TEST_F(ReleaseCheckServer, FirstRunIsReportedOnceByTheOfficialOrBackupSource) {
  std::ofstream(profile / ".first-run-pending") << "1";
  mode("official", "404");
  publish("mirror", "releases/latest.json", "0.7.0", "0.7.0");
  auto c = checker(true);
  ASSERT_TRUE(c.fetch_latest_release());
  EXPECT_TRUE(std::filesystem::exists(profile / ".first-run-pending")) << "the mirror cleared the marker";
  EXPECT_EQ(requests().at(0)["path"], "/releases/latest.json?first=1");
  EXPECT_EQ(requests().at(0)["firstRun"], "1");
  EXPECT_TRUE(requests().at(1)["firstRun"].is_null()) << "the mirror was sent the first-run header";

  mode("official", "ok");
  publish("official", "releases/latest.json", "0.7.0", "0.7.0");
  std::filesystem::remove(server->dir / "requests.log");
  ASSERT_TRUE(c.fetch_latest_release());
  EXPECT_EQ(requests().at(0)["path"], "/releases/latest.json?first=1");
  EXPECT_FALSE(std::filesystem::exists(profile / ".first-run-pending"));
  EXPECT_FALSE(c.first_run_pending());
  std::filesystem::remove(server->dir / "requests.log");
  ASSERT_TRUE(c.fetch_latest_release());
  EXPECT_EQ(requests().at(0)["path"], "/releases/latest.json");
}

TEST_F(ReleaseCheckServer, OnlySignedCurrentMetadataKeepsThePackage) {
  struct Row { const char* name; const char* version; const char* signed_version; std::int64_t expires; bool sign;
               const char* highest_before; bool key; bool keeps; };
  const Row rows[] = {
      {"valid", "0.7.0", "0.7.0", 4102444800, true, nullptr, true, true},
      {"bad_signature", "0.7.0", "0.7.0", 4102444800, false, nullptr, true, false},
      {"expired", "0.7.0", "0.7.0", 1700000001, true, nullptr, true, false},
      {"version_mismatch", "0.7.0", "0.7.1", 4102444800, true, nullptr, true, false},
      {"replay_of_an_older_release", "0.7.0", "0.7.0", 4102444800, true, "0.8.0", true, false},
      {"no_release_key", "0.7.0", "0.7.0", 4102444800, true, nullptr, false, false},
      {"not_newer_than_this_program", "0.6.3", "0.6.3", 4102444800, true, nullptr, true, false},
  };
  for (const auto& row : rows) {
    std::filesystem::remove(profile / "update-state.json");
    if (row.highest_before)
      std::ofstream(profile / "update-state.json") << R"({"highestVerifiedVersion":")" << row.highest_before << R"("})";
    if (!row.key) ::unsetenv("TOVUNA_UPDATE_PUBKEY");
    publish("official", "releases/latest.json", row.version, row.signed_version, row.expires, row.sign);
    auto info = checker().fetch_latest_release();
    signer->install();
    ASSERT_TRUE(info) << row.name << ": " << info.error();
    EXPECT_FALSE(info->notes_summary.empty()) << row.name;
    if (row.keeps) {
      ASSERT_TRUE(info->asset_name) << row.name;
      EXPECT_EQ(info->asset_sha256, std::string(64, 'd')) << "the signed digest replaces the published one";
      EXPECT_EQ(info->asset_size, 700000u);
      EXPECT_EQ(info->download_urls.size(), 2u);  // the official copy is the published address itself
      auto state = Json::parse(test_support::read(profile / "update-state.json"));
      EXPECT_EQ(state["highestVerifiedVersion"], "0.7.0");
    } else {
      EXPECT_FALSE(info->asset_name) << row.name;
      EXPECT_FALSE(info->download_url) << row.name;
      EXPECT_TRUE(info->download_urls.empty()) << row.name;
      EXPECT_FALSE(info->asset_sha256) << row.name;
    }
  }
}

TEST_F(ReleaseCheckServer, AForeignCertificateIsNotASource) {
  point("TOVUNA_RELEASE_HOST", "foreign");
  ::setenv("TOVUNA_RELEASE_REPOSITORY_DOCUMENT", (base("foreign") + "/repo/latest.json").c_str(), 1);
  publish("official", "releases/latest.json", "0.7.0", "0.7.0");
  publish("official", "repo/latest.json", "0.7.0", "0.7.0");
  mode("mirror", "404");
  mode("backup", "404");
  auto info = checker().fetch_latest_release();
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().find("官方: 连接 127.0.0.1 超时或失败 (错误码 60)"), std::string::npos) << info.error();
}
}  // namespace

namespace {
namespace ri = pimbrel::release_install;

// A portable copy: bin/pimbrel (the argument recorder), lib/ and the marker; the package of the
// new version is the same layout with its own marker text.
class PortableInstall : public ReleaseCheckServer {
protected:
  void SetUp() override {
    ReleaseCheckServer::SetUp();
    std::filesystem::remove_all(app.parent_path());
    std::filesystem::create_directories(app / "bin");
    std::filesystem::create_directories(app / "lib");
    std::filesystem::copy_file(PIMBREL_ARGV_RECORDER, app / "bin" / "pimbrel");
    std::ofstream(app / rc::portable_marker) << "old";
    std::ofstream(app / "lib" / "libpimbrel_desktop.so") << "old library";
    record = server->dir / "argv.txt";
    std::filesystem::remove(record);
    ::setenv("PIMBREL_ARGV_RECORD", record.c_str(), 1);
    auto tree = server->dir / "new-tree";
    std::filesystem::remove_all(tree);
    std::filesystem::create_directories(tree / "bin");
    std::filesystem::create_directories(tree / "lib");
    std::filesystem::copy_file(PIMBREL_ARGV_RECORDER, tree / "bin" / "pimbrel");
    std::ofstream(tree / rc::portable_marker) << "new";
    // Past the smallest acceptable download, and hard to compress.
    std::string noise(600000, '\0');
    std::uint64_t state = 88172645463325252ull;
    for (char& ch : noise) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      ch = static_cast<char>(state >> 56);
    }
    std::ofstream(tree / "lib" / "libpimbrel_desktop.so", std::ios::binary) << noise;
    auto archive = server->dir / "package.tar.gz";
    ASSERT_EQ(std::system(("tar -czf " + archive.string() + " -C " + tree.string() + " bin lib tovuna-portable").c_str()), 0);
    package_bytes = test_support::read(archive);
  }
  ri::Installer installer(rc::ReleaseChecker& c, std::function<pimbrel::Result<int>(const std::filesystem::path&, const std::vector<std::string>&)> spawn = {}) {
    ri::Hooks hooks;
    hooks.emit = [this](std::string_view stage, const std::string& message, const Json&) {
      std::lock_guard lock(mutex);
      stages.emplace_back(stage);
      messages.push_back(message);
    };
    hooks.spawn = spawn ? spawn : ri::spawn_detached;
    hooks.quit = [this] { quit = true; };
    return ri::Installer(c, {app / "bin" / "pimbrel", server->dir / "cache", 4242, std::move(hooks)});
  }
  std::vector<std::string> siblings() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(app.parent_path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::filesystem::path record;
  std::string package_bytes;
  std::mutex mutex;
  std::vector<std::string> stages, messages;
  std::atomic<bool> quit{false};
};

TEST_F(PortableInstall, SwapsTheFolderAndStartsTheNewCopy) {
  publish("official", "releases/latest.json", "0.7.0", "0.7.0", 4102444800, true, &package_bytes);
  auto c = checker();
  auto info = c.fetch_latest_release();
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(info->asset_name);
  // The page's record may say anything about addresses and digests: the checked record is used.
  auto requested = *info;
  requested.download_urls = {"https://evil.example/x.tar.gz"};
  requested.asset_sha256 = std::string(64, '0');
  auto inst = installer(c);
  auto done = inst.install(requested);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(stages, (std::vector<std::string>{"downloading", "verifying", "installing"}));
  EXPECT_TRUE(quit);
  EXPECT_EQ(test_support::read(app / rc::portable_marker), "new");
  ASSERT_TRUE(test_support::run_until([&] { return std::filesystem::exists(record); }));
  std::istringstream argv(test_support::read(record));
  std::vector<std::string> args;
  for (std::string line; std::getline(argv, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0], (app / "bin" / "pimbrel").string());
  EXPECT_EQ(args[1], "--wait-pid");
  EXPECT_EQ(args[2], "4242");
  EXPECT_EQ(args[3], "--cleanup-old-exe");
  std::filesystem::path old = args[4];
  EXPECT_EQ(test_support::read(old / rc::portable_marker), "old");
  EXPECT_TRUE(pimbrel::handoff::is_removable_old_exe(old, app / "bin" / "pimbrel", std::nullopt));
  pimbrel::handoff::cleanup_old_exe(old, app / "bin" / "pimbrel", std::nullopt, [](auto) {});
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_EQ(siblings(), std::vector<std::string>{"tovuna"});
  for (const auto& r : requests()) EXPECT_EQ(r["host"], "official");
}

TEST_F(PortableInstall, RefusedPackagesLeaveTheFolderAlone) {
  struct Row { const char* name; std::string bytes; std::string signed_sha; const char* mode; const char* error; };
  const std::string wrong(64, 'f');
  const std::vector<Row> rows = {
      {"wrong_digest_everywhere", package_bytes, wrong, "ok", "SHA-256 校验失败: "},
      {"truncated_download", package_bytes, "", "truncate", "读取响应内容失败 (错误码 18)"},
      {"under_500000_bytes", package_bytes.substr(0, 400000), "", "ok", "下载文件不完整"},
      {"html_instead_of_the_package", package_bytes, "", "html", "下载文件不完整"},
  };
  for (const auto& row : rows) {
    mode("official", "ok");
    publish("official", "releases/latest.json", "0.7.0", "0.7.0", 4102444800, true, &row.bytes, row.signed_sha);
    put("backup", "tovuna/releases/v0.7.0/" + package, row.bytes);
    mode("backup", row.mode);
    auto c = checker();
    auto info = c.fetch_latest_release();
    ASSERT_TRUE(info) << row.name << ": " << info.error();
    mode("official", row.mode);
    stages.clear();
    auto done = installer(c).install(*info);
    ASSERT_FALSE(done) << row.name;
    EXPECT_TRUE(done.error().starts_with("所有更新镜像均下载失败（最后错误：")) << done.error();
    EXPECT_NE(done.error().find(row.error), std::string::npos) << row.name << ": " << done.error();
    EXPECT_EQ(test_support::read(app / rc::portable_marker), "old") << row.name;
    EXPECT_EQ(siblings(), std::vector<std::string>{"tovuna"}) << row.name;
    EXPECT_FALSE(quit);
    EXPECT_TRUE(std::filesystem::is_empty(server->dir / "cache")) << "a download was left behind";
  }
}

TEST_F(PortableInstall, AFailedStartPutsTheOldFolderBack) {
  publish("official", "releases/latest.json", "0.7.0", "0.7.0", 4102444800, true, &package_bytes);
  auto c = checker();
  auto info = c.fetch_latest_release();
  ASSERT_TRUE(info) << info.error();
  auto done = installer(c, [](const auto&, const auto&) -> pimbrel::Result<int> { return pimbrel::fail("Exec format error"); })
                  .install(*info);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "启动新版本程序失败: Exec format error");
  EXPECT_EQ(test_support::read(app / rc::portable_marker), "old");
  EXPECT_EQ(siblings(), std::vector<std::string>{"tovuna"});
  EXPECT_FALSE(quit);
}

TEST_F(PortableInstall, OnlyTheCheckedReleaseOfAPortableCopyOnceAtATime) {
  publish("official", "releases/latest.json", "0.7.0", "0.7.0", 4102444800, true, &package_bytes);
  auto c = checker();
  auto none = installer(c).install(rc::UpdateInfo{"0.6.3", "0.7.0", true, "", "", {}, {}, {}, {}, {}, "linux-portable", "", {}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "请先检查更新");
  auto info = c.fetch_latest_release();
  ASSERT_TRUE(info);
  auto other = *info;
  other.latest_version = "9.9.9";
  EXPECT_EQ(installer(c).install(other).error(), "更新信息已变化，请重新检查更新");
  auto system = *info;
  system.install_kind = "linux-system";
  EXPECT_TRUE(installer(c).install(system).error().starts_with("这份程序由系统安装"));

  // Two at once: the second is refused while the first trickles in.
  mode("official", "trickle");
  auto inst = installer(c, [](const auto&, const auto&) -> pimbrel::Result<int> { return pimbrel::fail("stopped here"); });
  std::thread first([&] { (void)inst.install(*info); });
  ASSERT_TRUE(test_support::run_until([&] {
    std::lock_guard lock(mutex);
    return !stages.empty();
  }));
  auto second = inst.install(*info);
  first.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "已有一个更新正在安装");

  // A read-only parent folder: the copy can no longer swap itself, so it is a system copy.
  if (::geteuid() != 0) {
    mode("official", "ok");
    ::chmod(app.parent_path().c_str(), 0555);
    auto refused = installer(c).install(*info);
    ::chmod(app.parent_path().c_str(), 0755);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("这份程序由系统安装"));
  }
}
}  // namespace
