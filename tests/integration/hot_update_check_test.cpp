// The hot-update check against a real loopback HTTPS service (hot_update_server.py, throwaway
// authority through TOVUNA_CA_FILE) holding documents and bundles signed by a throwaway key: the
// three stages, their joined errors, replays, one fetch series for concurrent checks, the store
// edition, refused URLs and certificates, the timer's delays; and a plugin enabled from the synced
// catalog, its package downloaded over the same service.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/http_client.h"
#include "core/json.h"
#include "core/log.h"
#include "unit/update_test_support.h"
#include "update/hot_update.h"
#include "update/hot_update_check.h"
#include "update/package_verify.h"
#include "update/update_fetch.h"

extern char** environ;

using namespace pimbrel;
using namespace pimbrel::hot_update;
namespace fs = std::filesystem;

namespace {
struct Service {
  pid_t pid = -1;
  int to_child = -1;
  Json ports;
  fs::path dir, root;
};
Service* service = nullptr;

Service* start_service() {
  auto* s = new Service;
  s->dir = fs::temp_directory_path() / ("pimbrel-hot-update-" + std::to_string(::getpid()));
  s->root = s->dir / "www";
  fs::create_directories(s->root);
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return s;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string script = std::string(PIMBREL_INTEGRATION_DIR) + "/hot_update_server.py";
  std::string dir = (s->dir / "certs").string(), root = s->root.string();
  char* argv[] = {const_cast<char*>("python3"), script.data(), const_cast<char*>("--dir"), dir.data(),
                  const_cast<char*>("--root"), root.data(), nullptr};
  posix_spawnp(&s->pid, "python3", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  s->to_child = in[1];
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  s->ports = Json::parse(line, nullptr, false);
  return s;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string origin(const char* server) { return "https://127.0.0.1:" + std::to_string(service->ports[server].get<int>()); }

class HotUpdateCheck : public testing::Test {
protected:
  static void SetUpTestSuite() {
    service = start_service();
    ASSERT_TRUE(service->ports.is_object()) << "the update service did not start";
    ::setenv("TOVUNA_CA_FILE", service->ports["ca"].get<std::string>().c_str(), 1);
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
    log::set_quiet(true);
  }
  static void TearDownTestSuite() {
    ::close(service->to_child);
    ::kill(service->pid, SIGTERM);
    ::waitpid(service->pid, nullptr, 0);
    fs::remove_all(service->dir);
    delete service;
    service = nullptr;
    log::set_quiet(false);
  }
  void SetUp() override {
    signer.install();
    fs::remove_all(service->root);
    fs::create_directories(service->root / "tovuna/hot-update");
    fs::create_directories(service->root / "hot-update");
    fs::create_directories(service->root / "bundles");
    profile = service->dir / ("profile-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(profile);
    hits_before = hits();
  }
  fs::path root() const { return profile / "hot-update"; }
  void put(const std::string& path, const std::string& bytes) {
    fs::create_directories((service->root / path).parent_path());
    std::ofstream(service->root / path, std::ios::binary) << bytes;
  }
  // The document on the release host (the second endpoint); the friends host has none.
  void put_document(const char* name, const Json& payload) { put("hot-update/" + std::string(name), signer.envelope(payload.dump())); }
  Json bundle_manifest(const std::string& v, const std::string& archive) {
    put("bundles/" + v + ".tar.gz", archive);
    return Json{{"bundleVersion", v},
                {"minNativeVersion", "0.6.0"},
                {"tarGzUrl", origin("https") + "/bundles/" + v + ".tar.gz"},
                {"sha256", package_verify::sha256_hex(archive)},
                {"sizeBytes", archive.size()},
                {"signatureHex", signer.sign_hex(archive)},
                {"notes", "v " + v}};
  }
  std::string bundle(const std::string& v) {
    return update_test::tar_gz({{"index.html", "<p>" + v + "</p>"}, {"menu.html", "menu"}});
  }
  Json pack(const std::string& v) {
    return Json{{"packVersion", v}, {"extraQuickReplies", {"hi"}}, {"pluginData", {{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}}}};
  }
  Json catalog(const std::string& v) {
    return Json{{"catalogVersion", v},
                {"plugins", {{{"id", "focus-timer"}, {"version", "1.0.0"}, {"name", "专注"}, {"subtitle", "番茄钟"}},
                             {{"id", "future"}, {"version", "1.0.0"}, {"name", "n"}, {"subtitle", "s"}, {"minNativeVersion", "9.0.0"}}}}};
  }
  Json hits() {
    http_client::Request r;
    r.url = origin("https") + "/hits";
    auto reply = http_client::perform(r);
    return reply ? Json::parse(reply->body) : Json::object();
  }
  int hits_of(const std::string& path) {
    Json now = hits();
    int before = hits_before.contains(path) ? hits_before[path].get<int>() : 0;
    return (now.contains(path) ? now[path].get<int>() : 0) - before;
  }
  struct Recorder {
    std::mutex m;
    std::vector<std::pair<std::string, Json>> events;
    int tray_refreshes = 0;
    std::vector<std::string> names() {
      std::lock_guard l(m);
      std::vector<std::string> out;
      for (auto& [n, _] : events) out.push_back(n);
      return out;
    }
  };
  CheckHooks hooks(Recorder& r, update_fetch::Hosts hosts = {}) {
    if (hosts.release_host.empty()) hosts = {origin("https"), origin("https")};
    return CheckHooks{.emit = [&r](std::string_view e, const Json& p) {
                        std::lock_guard l(r.m);
                        r.events.emplace_back(std::string(e), p);
                      },
                      .refresh_tray = [&r](const HotUpdateStatus&) {
                        std::lock_guard l(r.m);
                        ++r.tray_refreshes;
                      },
                      .now_seconds = [] { return std::uint64_t{1766800000}; },
                      .hosts = [hosts] { return hosts; }};
  }
  update_test::Signer signer;
  fs::path profile;
  Json hits_before;
};
}  // namespace

TEST_F(HotUpdateCheck, StagesTheBundleTakesThePackAndCatalogAndAnnouncesEach) {
  put_document("content-pack.json", pack("pack-1"));
  put_document("manifest.json", bundle_manifest("0.6.3-hot.2", bundle("0.6.3-hot.2")));
  put_document("plugins-catalog.json", catalog("c1"));
  HotUpdateManager m(root(), false);
  Recorder r;
  HotUpdateChecker check(m, hooks(r));
  auto status = check.run();
  EXPECT_FALSE(status.last_error) << *status.last_error;
  EXPECT_EQ(status.staged_web_version, "0.6.3-hot.2");
  EXPECT_EQ(status.content_pack_version, "pack-1");
  EXPECT_EQ(status.last_checked_at, 1766800000u);
  EXPECT_EQ(r.names(), (std::vector<std::string>{std::string(event_content_pack), std::string(event_ready),
                                                 std::string(event_plugins)}));
  EXPECT_EQ(r.events[1].second, (Json{{"bundleVersion", "0.6.3-hot.2"}, {"notes", "v 0.6.3-hot.2"}}));
  EXPECT_EQ(r.events[2].second["remoteCatalog"].size(), 1u) << "the item for 9.0.0 is left out";
  EXPECT_EQ(r.tray_refreshes, 1);
  // The verified caches: pluginData keys in ascending order, catalog defaults filled in.
  const std::string cached = read_file(root() / "content-pack.verified.json");
  EXPECT_LT(cached.find("\"a\""), cached.find("\"b\""));
  EXPECT_LT(cached.find("\"y\""), cached.find("\"z\""));
  auto cat = json::parse_strict(read_file(root() / "plugins-catalog.verified.json"));
  ASSERT_TRUE(cat);
  EXPECT_EQ((*cat)["plugins"][0]["delivery"], "builtin-lazy");
  EXPECT_EQ((*cat)["plugins"][0]["minNativeVersion"], "0.4.1");
  EXPECT_FALSE((*cat)["plugins"][0].contains("maxNativeVersion"));

  // Nothing new: no event but the catalog's, the bundle is not fetched again, the error cleared.
  r.events.clear();
  status = check.run();
  EXPECT_FALSE(status.last_error);
  EXPECT_EQ(r.names(), (std::vector<std::string>{std::string(event_plugins)}));
  EXPECT_EQ(hits_of("/bundles/0.6.3-hot.2.tar.gz"), 1);
  // The first endpoint has no documents: each document was asked there first, then on the release host.
  EXPECT_EQ(hits_of("/tovuna/hot-update/manifest.json"), 2);
}

TEST_F(HotUpdateCheck, StageFailuresJoinAndReplaysAreRefusedAfterARestartToo) {
  Json manifest = bundle_manifest("0.6.3-hot.3", bundle("0.6.3-hot.3"));
  manifest["sha256"] = std::string(64, 'a');
  put_document("manifest.json", manifest);
  put_document("plugins-catalog.json", catalog("2026.12.5"));
  Recorder r;
  {
    HotUpdateManager m(root(), false);
    HotUpdateChecker check(m, hooks(r));
    auto status = check.run();
    ASSERT_TRUE(status.last_error);
    EXPECT_TRUE(status.last_error->starts_with("内容包检查跳过: 127.0.0.1 返回 HTTP 404")) << *status.last_error;
    EXPECT_TRUE(status.last_error->ends_with("；热更新包 SHA-256 校验不匹配")) << *status.last_error;
    EXPECT_FALSE(fs::exists(root() / "slots"));

    put_document("content-pack.json", pack("2026.12.9"));
    status = check.run();
    EXPECT_EQ(status.content_pack_version, "2026.12.9");
  }
  // After a restart an older pack and an older catalog are refused: nothing replaced, no event.
  fs::remove(root() / "content-pack.verified.json");
  fs::remove(root() / "plugins-catalog.verified.json");
  put_document("content-pack.json", pack("2026.12.8"));
  put_document("plugins-catalog.json", catalog("2026.12.4"));
  HotUpdateManager m(root(), false);
  r.events.clear();
  HotUpdateChecker check(m, hooks(r));
  auto status = check.run();
  ASSERT_TRUE(status.last_error);
  EXPECT_TRUE(status.last_error->starts_with("内容包版本 2026.12.8 低于已有的 2026.12.9")) << *status.last_error;
  auto synced = check.sync_catalog();
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error(), "插件目录版本 2026.12.4 低于已有的 2026.12.5，已拒绝");
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(status.content_pack_version, "2026.12.9");
}

TEST_F(HotUpdateCheck, ConcurrentChecksMakeOneFetchSeries) {
  put_document("content-pack.json", pack("pack-1"));
  put_document("manifest.json", bundle_manifest("0.6.3-hot.2", bundle("0.6.3-hot.2")));
  put_document("plugins-catalog.json", catalog("c1"));
  HotUpdateManager m(root(), false);
  Recorder r;
  HotUpdateChecker check(m, hooks(r));
  std::vector<std::optional<std::string>> staged(3);
  {
    std::vector<std::jthread> runs;
    for (int i = 0; i < 3; ++i) runs.emplace_back([&, i] { staged[i] = check.run().staged_web_version; });
  }
  for (const auto& s : staged) EXPECT_EQ(s, "0.6.3-hot.2");
  // Callers that came while one ran got its status; at most one run more started after it.
  EXPECT_LE(hits_of("/hot-update/manifest.json"), 2);
  EXPECT_EQ(hits_of("/bundles/0.6.3-hot.2.tar.gz"), 1);
}

TEST_F(HotUpdateCheck, StoreEditionNeverAsksForTheManifest) {
  put_document("content-pack.json", pack("pack-1"));
  put_document("manifest.json", bundle_manifest("0.6.3-hot.2", bundle("0.6.3-hot.2")));
  put_document("plugins-catalog.json", catalog("c1"));
  HotUpdateManager m(root(), true);
  Recorder r;
  HotUpdateChecker check(m, hooks(r));
  auto status = check.run();
  EXPECT_FALSE(status.staged_web_version);
  EXPECT_EQ(status.content_pack_version, "pack-1");
  EXPECT_EQ(hits_of("/hot-update/manifest.json"), 0);
  EXPECT_EQ(hits_of("/tovuna/hot-update/manifest.json"), 0);
  EXPECT_EQ(hits_of("/hot-update/plugins-catalog.json"), 1);
}

TEST_F(HotUpdateCheck, RefusedUrlsAndCertificates) {
  const std::string archive = bundle("0.6.3-hot.4");
  Json manifest = bundle_manifest("0.6.3-hot.4", archive);
  const std::string good_url = manifest["tarGzUrl"];
  // Plain HTTP and a capitalised scheme are skipped without a request; the third URL serves it.
  manifest["tarGzUrl"] = "http://127.0.0.1:1/bundles/x.tar.gz";
  manifest["fallbackUrls"] = {"HTTPS://127.0.0.1:1/bundles/x.tar.gz", good_url};
  put_document("manifest.json", manifest);
  HotUpdateManager m(root(), false);
  Recorder r;
  HotUpdateChecker check(m, hooks(r));
  EXPECT_EQ(check.run().staged_web_version, "0.6.3-hot.4");

  // Only HTTPS entries that fail: the last URL's reason.
  Json refused = bundle_manifest("0.6.3-hot.5", bundle("0.6.3-hot.5"));
  refused["tarGzUrl"] = origin("https") + "/bundles/none.tar.gz";
  refused["fallbackUrls"] = {"HTTPS://127.0.0.1/x"};
  put_document("manifest.json", refused);
  auto status = check.run();
  ASSERT_TRUE(status.last_error);
  EXPECT_EQ(*status.last_error, "内容包检查跳过: 127.0.0.1 返回 HTTP 404；拒绝非 HTTPS 热更新地址: HTTPS://127.0.0.1/x");

  // A server under a foreign authority or another host's name is never trusted.
  for (const char* server : {"foreign", "misnamed"}) {
    Recorder r2;
    HotUpdateChecker other(m, hooks(r2, {"", origin(server)}));
    auto s = other.run();
    ASSERT_TRUE(s.last_error) << server;
    EXPECT_NE(s.last_error->find("前端热更检查跳过: "), std::string::npos) << server << ": " << *s.last_error;
    EXPECT_EQ(s.staged_web_version, "0.6.3-hot.4") << server;
  }
}

TEST_F(HotUpdateCheck, PluginPackageDownloadsOnlyOverTrustedHttps) {
  const std::string archive = update_test::tar_gz({{"index.js", "export default {}"}});
  put("plugins/desk-weather-1.0.0.tar.gz", archive);
  const std::string good_url = origin("https") + "/plugins/desk-weather-1.0.0.tar.gz";
  auto plugin = [&](std::string id, std::string url, Json fallbacks, const std::string& bytes) {
    return Json{{"id", id}, {"version", "1.0.0"}, {"name", "n"}, {"subtitle", "s"}, {"delivery", "signed-ota"},
                {"tarGzUrl", url}, {"fallbackUrls", fallbacks}, {"sha256", package_verify::sha256_hex(bytes)},
                {"sizeBytes", bytes.size()}, {"signatureHex", signer.sign_hex(bytes)}};
  };
  // Over the cap when delivered though announced small: the download stops at 4 MiB.
  const std::string big = archive + std::string((4u << 20) + 1, '\0');
  put("plugins/big.tar.gz", big);
  Json big_item = plugin("big-one", origin("https") + "/plugins/big.tar.gz", Json::array(), archive);
  const Json items = {
      // Plain HTTP and a capitalised scheme are passed over; the third URL delivers.
      plugin("desk-weather", "http://127.0.0.1:1/x.tar.gz", {"HTTPS://127.0.0.1:1/x.tar.gz", good_url}, archive),
      plugin("foreign-ca", origin("foreign") + "/plugins/desk-weather-1.0.0.tar.gz", Json::array(), archive),
      plugin("wrong-name", origin("misnamed") + "/plugins/desk-weather-1.0.0.tar.gz", Json::array(), archive),
      big_item};
  put_document("plugins-catalog.json", Json{{"catalogVersion", "c1"}, {"plugins", items}});
  HotUpdateManager m(root(), false);
  Recorder r;
  HotUpdateChecker check(m, hooks(r));
  auto synced = check.sync_catalog();
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ((*synced)["remoteCatalog"].size(), 4u);

  auto enabled = m.enable_plugin("desk-weather", &update_fetch::download_signed_package, 1766800000);
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_EQ((*enabled)["installedOta"]["desk-weather"]["sizeBytes"], archive.size());
  EXPECT_EQ(hits_of("/plugins/desk-weather-1.0.0.tar.gz"), 1);
  for (const char* id : {"foreign-ca", "wrong-name", "big-one"}) {
    auto refused = m.enable_plugin(id, &update_fetch::download_signed_package, 1766800000);
    ASSERT_FALSE(refused) << id;
    EXPECT_FALSE(fs::exists(root() / "plugins" / id)) << id << ": " << refused.error();
  }
  EXPECT_EQ(hits_of("/plugins/big.tar.gz"), 1);
  EXPECT_EQ(m.plugin_registry().enabled, std::vector<std::string>{"desk-weather"});
}

TEST(HotUpdateTimer, FirstCheckAfter12SecondsThenEverySixHours) {
  const fs::path root = fs::temp_directory_path() / ("pimbrel-hot-update-timer-" + std::to_string(::getpid()));
  HotUpdateManager m(root, false);
  int runs = 0;
  HotUpdateChecker check(m, CheckHooks{.refresh_tray = [&](const HotUpdateStatus&) { ++runs; },
                                       .hosts = [] { return update_fetch::Hosts{}; }});
  std::vector<std::pair<std::chrono::milliseconds, int>> waits;  // each delay, with the runs before it
  std::stop_source stop;
  check.timer_loop(stop.get_token(), std::chrono::seconds(12), std::chrono::hours(6),
                   [&](std::stop_token, std::chrono::milliseconds d) {
                     waits.emplace_back(d, runs);
                     return waits.size() < 4;
                   });
  using namespace std::chrono;
  EXPECT_EQ(waits, (std::vector<std::pair<milliseconds, int>>{{seconds(12), 0}, {hours(6), 1}, {hours(6), 2}, {hours(6), 3}}));
  EXPECT_EQ(m.status().last_error, "内容包检查跳过: 没有可用的热更新地址；前端热更检查跳过: 没有可用的热更新地址");
  // The real wait ends at once when the thread is asked to stop.
  stop.request_stop();
  const auto t0 = steady_clock::now();
  EXPECT_FALSE(HotUpdateChecker::wait_on_clock(stop.get_token(), hours(6)));
  EXPECT_LT(steady_clock::now() - t0, seconds(1));
  fs::remove_all(root);
}
