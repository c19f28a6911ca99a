// The release check against a real release server (update_server.py): loopback HTTPS hosts under
// a throwaway authority, the hosts pointed at them through the same environment overrides a
// self-hosted release server uses, and release metadata signed by a throwaway key.
#include "update/release_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/log.h"
#include "python_server.h"
#include "test_support.h"
#include "unit/update_test_support.h"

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
    pimbrel::log::set_quiet(true);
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
  void publish(const char* host, const std::string& path, const std::string& version, const std::string& signed_version,
               std::int64_t expires = 4102444800, bool sign = true) {
    const std::string sha(64, 'd');
    Json meta = {{"schemaVersion", 1}, {"version", signed_version}, {"issuedAt", 1700000000}, {"expiresAt", expires},
                 {"assets", {{{"name", package}, {"sha256", sha}, {"size", 700000}}}}};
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
