// The plugin registry on a temporary profile: plugins-state.json read strictly and
// kept aside when damaged, enable (with the signed package installed, upgraded, or refused),
// disable and purge, quarantine, what the asset provider is allowed to serve, two writers at once
// and an installer killed at random moments. Packages come from a download stand-in that hands out
// archives signed by a throwaway key; the real HTTPS download is the integration suite's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <map>
#include <thread>

#include "assets/web_assets.h"
#include "core/log.h"
#include "core/text.h"
#include "test_support.h"
#include "update/hot_content.h"
#include "hot_update_fixture.h"
#include "update/hot_update.h"
#include "update/package_verify.h"
#include "update/plugin_kv.h"
#include "update/plugin_registry.h"
#include "update/sealed_folder.h"
#include "update_test_support.h"

using namespace pimbrel;
using namespace pimbrel::hot_update;
using update_test::TarEntry;

namespace {
constexpr std::uint64_t now = 1766800000;

class PluginRegistryTest : public HotUpdateRootTest {
protected:

  // A signed package of `id` at `version` and its catalog item; the stand-in download serves it.
  Json item(const std::string& id, const std::string& version, std::vector<TarEntry> entries = {},
            const std::string& entry_path = "") {
    if (entries.empty()) entries = {{"index.js", "export default {id:'" + id + "', v:'" + version + "'}"}, {"style.css", "b{}"}};
    const std::string archive = update_test::tar_gz(entries);
    const std::string url = "https://dl.test/" + id + "-" + version + ".tar.gz";
    served[url] = archive;
    return Json{{"id", id},         {"version", version},   {"name", id},
                {"subtitle", "s"},  {"delivery", "signed-ota"}, {"entryPath", entry_path},
                {"tarGzUrl", url},  {"sha256", package_verify::sha256_hex(archive)},
                {"sizeBytes", archive.size()}, {"signatureHex", signer.sign_hex(archive)}};
  }
  void take_catalog(HotUpdateManager& m, const std::string& version, const Json& items) {
    auto catalog = hot_content::read_plugin_catalog(Json{{"catalogVersion", version}, {"plugins", items}});
    ASSERT_TRUE(catalog) << catalog.error();
    std::vector<std::string> warnings;
    ASSERT_TRUE(m.take_plugin_catalog(std::move(*catalog), warnings));
  }
  PluginDownload download() {
    return [this](std::span<const std::string> urls, std::uint64_t cap) -> Result<std::string> {
      fetched.insert(fetched.end(), urls.begin(), urls.end());
      for (const auto& u : urls)
        if (auto it = served.find(u); it != served.end() && it->second.size() <= cap) return it->second;
      return fail("下载失败");
    };
  }
  Result<Json> enable(HotUpdateManager& m, const std::string& id) { return m.enable_plugin(id, download(), now); }
  std::map<std::string, fs::path> served_map(const HotUpdateManager& m) const {
    auto handle = m.served_plugin_folders();
    std::shared_lock lock(handle->mutex);
    return handle->folders;
  }
  std::vector<std::string> under(const fs::path& folder) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      out.push_back(it->path().lexically_relative(folder).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  }
  PluginRegistryState file_registry() const {
    auto r = registry_from_json(test_support::read(plugin_registry_path(root())));
    EXPECT_TRUE(r) << r.error();
    return r.value_or(PluginRegistryState{});
  }

  std::map<std::string, std::string> served;
  std::vector<std::string> fetched;
};
}  // namespace

TEST_F(PluginRegistryTest, DamagedFilesStartEmptyAndAreKeptAsideBeforeTheFirstSave) {
  const std::string record = R"({"id":"ab","version":"1.0.0","entryPath":"/plugins/ab/index.js","installedAt":1,"sizeBytes":2})";
  const std::pair<const char*, std::string> rows[] = {
      {"record without sizeBytes", R"({"enabled":["ab"],"installedOta":{"ab":{"id":"ab","version":"1.0.0","entryPath":"/plugins/ab/index.js","installedAt":1}}})"},
      {"record filed under another id", R"({"enabled":["cd"],"installedOta":{"cd":)" + record + "}}"},
      {"id ../a", R"({"enabled":["../a"]})"},
      {"faulted key ../a", R"({"faulted":{"../a":"x"}})"},
      {"entry outside the folder", R"({"installedOta":{"ab":{"id":"ab","version":"1.0.0","entryPath":"/plugins/ab/../../x.js","installedAt":1,"sizeBytes":2}}})"},
      {"member twice", R"({"enabled":[],"enabled":["ab"]})"},
      {"wrong type", R"({"enabled":"ab"})"},
      {"not JSON", "{"},
  };
  for (const auto& [what, text] : rows) {
    fs::remove_all(root());
    fs::create_directories(root());
    std::ofstream(plugin_registry_path(root())) << text;
    auto m = start();
    EXPECT_TRUE(m->plugin_registry() == PluginRegistryState{}) << what;
    EXPECT_TRUE(served_map(*m).empty()) << what;
    ASSERT_TRUE(enable(*m, "focus-timer")) << what;
    std::size_t aside = 0;
    for (const auto& name : under(root())) aside += name.starts_with("plugins-state.json.corrupt-");
    EXPECT_EQ(aside, 1u) << what;
    EXPECT_EQ(file_registry().enabled, std::vector<std::string>{"focus-timer"}) << what;
  }
  // Unknown members are ignored, and the written form reads back the same.
  PluginRegistryState s;
  s.enabled = {"zz", "ab"};
  s.installed_ota["ab"] = {"ab", "1.0.0", "/plugins/ab/dist/main.js", 7, 9};
  s.faulted["zz"] = "坏了";
  auto text = json::pretty(to_json(s));
  EXPECT_LT(text.find("\"enabled\""), text.find("\"installedOta\""));
  auto back = registry_from_json(text.substr(0, text.size() - 2) + ",\"later\":1}");
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == s);
}

TEST_F(PluginRegistryTest, EnableTableWithoutAnyDownload) {
  Json shelf = Json::array();
  shelf.push_back(Json{{"id", "lunch-wheel"}, {"version", "1.0.0"}, {"name", "n"}, {"subtitle", "s"}});  // builtin-lazy
  Json blank = item("blank-url", "1.0.0");
  blank["tarGzUrl"] = "  ";
  blank["fallbackUrls"] = {"https://dl.test/blank-url-1.0.0.tar.gz"};
  shelf.push_back(blank);
  Json future = item("future", "1.0.0");
  future["maxNativeVersion"] = "0.1.0";
  shelf.push_back(future);
  auto m = start();
  take_catalog(*m, "c1", shelf);
  for (const char* id : {" not-listed ", "not-listed", "lunch-wheel", "blank-url", "future"}) {
    auto snap = enable(*m, id);
    ASSERT_TRUE(snap) << id << ": " << snap.error();
  }
  EXPECT_TRUE(fetched.empty()) << fetched.front();
  auto snap = m->plugin_snapshot();
  EXPECT_EQ(snap["enabled"], (Json{"not-listed", "lunch-wheel", "blank-url", "future"}));
  EXPECT_TRUE(snap["installedOta"].empty());
  EXPECT_EQ(snap["remoteCatalog"].size(), 2u) << "the item for programs up to 0.1.0 is left out";
  EXPECT_EQ(snap["catalogVersion"], "c1");
  EXPECT_EQ(file_registry().enabled.size(), 4u);

  // The store edition refuses the download, but still takes what needs none.
  fs::remove_all(root());
  auto store = start(true);
  take_catalog(*store, "c1", Json::array({item("cloud-tool", "1.0.0"), shelf[0]}));
  auto refused = enable(*store, "cloud-tool");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), store_edition_refusal);
  EXPECT_TRUE(enable(*store, "lunch-wheel"));
  EXPECT_EQ(store->plugin_snapshot()["otaPluginsAllowed"], false);
  EXPECT_FALSE(fs::exists(root() / "plugins"));
}

TEST_F(PluginRegistryTest, InstallUpgradeFaultAndPurge) {
  auto m = start();
  take_catalog(*m, "c1", Json::array({item("desk-weather", "1.0.0", {{"dist/app.js", "v1"}}, "/dist/app.js")}));
  auto snap = enable(*m, "desk-weather");
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_EQ(snap->at("installedOta")["desk-weather"],
            (Json{{"id", "desk-weather"}, {"version", "1.0.0"}, {"entryPath", "/plugins/desk-weather/dist/app.js"},
                  {"installedAt", now}, {"sizeBytes", served.begin()->second.size()}}));
  EXPECT_EQ(served_map(*m).at("desk-weather"), plugin_install_dir(root(), "desk-weather", "1.0.0"));
  assets::WebAssets web(assets::EmbeddedAssets({}), m->served_web_root(), m->served_plugin_folders());
  EXPECT_EQ(web.get_bytes("/plugins/desk-weather/dist/app.js"), "v1");

  // Enabling again with the same catalog installs nothing; a newer catalog item is the upgrade.
  fetched.clear();
  ASSERT_TRUE(enable(*m, "desk-weather"));
  EXPECT_TRUE(fetched.empty());
  take_catalog(*m, "c2", Json::array({item("desk-weather", "1.1.0", {{"main.js", "v2"}}, "/plugins/desk-weather/main.js")}));
  snap = enable(*m, "desk-weather");
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_EQ(snap->at("installedOta")["desk-weather"]["entryPath"], "/plugins/desk-weather/main.js");
  EXPECT_EQ(under(root() / "plugins" / "desk-weather").front(), "1.0.0") << "the old version stays on disk";
  EXPECT_TRUE(fs::exists(plugin_install_dir(root(), "desk-weather", "1.1.0") / "main.js"));
  EXPECT_EQ(web.get_bytes("/plugins/desk-weather/main.js"), "v2");
  EXPECT_EQ(web.get_bytes("/plugins/desk-weather/dist/app.js"), std::nullopt) << "only the served version's files";

  // A fault keeps it enabled and installed but stops serving it; a restart agrees.
  snap = m->report_plugin_fault("desk-weather", std::string(300 * 3, ' '));
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->at("faulted")["desk-weather"], blank_fault_reason);
  std::string long_reason;
  for (int i = 0; i < 300; ++i) long_reason += "猫";
  snap = m->report_plugin_fault("desk-weather", "  " + long_reason + " ");
  ASSERT_TRUE(snap);
  EXPECT_EQ(text::char_count(snap->at("faulted")["desk-weather"].get<std::string>()), 240u);
  EXPECT_EQ(snap->at("enabled"), Json{"desk-weather"});
  EXPECT_TRUE(served_map(*m).empty());
  EXPECT_EQ(web.get_bytes("/plugins/desk-weather/main.js"), std::nullopt);
  EXPECT_TRUE(served_map(*start()).empty());
  ASSERT_TRUE(m->clear_plugin_fault("desk-weather"));
  ASSERT_TRUE(m->clear_plugin_fault("desk-weather")) << "nothing to clear is no failure";
  EXPECT_EQ(web.get_bytes("/plugins/desk-weather/main.js"), "v2");
  EXPECT_EQ(served_map(*start()).size(), 1u);

  // A purge removes every version, keeps the plugin's own data, and the next start serves nothing.
  ASSERT_TRUE(m->disable_plugin("desk-weather", false));
  EXPECT_TRUE(served_map(*m).empty());
  EXPECT_TRUE(fs::exists(plugin_install_dir(root(), "desk-weather", "1.1.0")));
  ASSERT_TRUE(enable(*m, "desk-weather"));
  plugin_kv::Store data(root() / "plugin-data");
  ASSERT_TRUE(data.set("desk-weather", Json{{"city", "杭州"}}));
  snap = m->disable_plugin("desk-weather", true);
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->at("enabled").empty());
  EXPECT_TRUE(snap->at("installedOta").empty());
  EXPECT_FALSE(fs::exists(root() / "plugins" / "desk-weather"));
  EXPECT_EQ(*data.get("desk-weather"), (Json{{"city", "杭州"}}));
  EXPECT_TRUE(file_registry() == PluginRegistryState{});
}

TEST_F(PluginRegistryTest, RefusedPackagesLeaveNothingUnderPluginsAndNothingChanged) {
  update_test::Signer other;
  std::vector<TarEntry> files_513;
  for (int i = 0; i < 513; ++i) files_513.push_back({"f" + std::to_string(i), "x"});
  files_513.push_back({"index.js", "x"});
  struct Row { const char* what; Json item; std::string error; };
  std::vector<Row> rows;
  auto bytes_of = [&](const Json& it) -> std::string& { return served[it["tarGzUrl"].get<std::string>()]; };
  // Served bytes replaced after the item was made, then announced and signed as they are now.
  auto resign = [&](Json& it) {
    it["sha256"] = package_verify::sha256_hex(bytes_of(it));
    it["sizeBytes"] = bytes_of(it).size();
    it["signatureHex"] = signer.sign_hex(bytes_of(it));
  };
  auto row = [&](const char* what, std::function<void(Json&)> change, std::string error,
                 std::vector<TarEntry> entries = {}, std::string entry = "") {
    Json it = item("tool-" + std::to_string(rows.size()), "1.0.0", std::move(entries), entry);
    change(it);
    rows.push_back({what, it, std::move(error)});
  };
  auto none = [](Json&) {};
  row("archive byte flipped", [&](Json& it) { bytes_of(it)[20] ^= 1; }, "插件压缩包 SHA-256 校验未通过");
  row("signed by another key", [&](Json& it) { it["signatureHex"] = other.sign_hex(bytes_of(it)); }, "Ed25519 签名验证未通过");
  row("signature of another package", [&](Json& it) { it["signatureHex"] = signer.sign_hex("another"); }, "Ed25519 签名验证未通过");
  row("signature over the digest text", [&](Json& it) { it["signatureHex"] = signer.sign_hex(it["sha256"].get<std::string>()); },
      "Ed25519 签名验证未通过");
  row("sizeBytes is not the length", [](Json& it) { it["sizeBytes"] = it["sizeBytes"].get<std::uint64_t>() - 1; },
      "插件压缩包大小与目录不符");
  row("over 4 MiB announced", [](Json& it) { it["sizeBytes"] = std::uint64_t{4194305}; }, "插件压缩包超过 4 MiB 安全上限");
  row("truncated gzip", [&](Json& it) { bytes_of(it).resize(bytes_of(it).size() - 9); resign(it); }, "解压 gzip 失败");
  row("truncated tar entry", none, "tar 归档截断或长度越界", {{"index.js", "x", '0', "", "77777777"}});
  row("entryPath ../x.js", none, "安全拦截：路径穿越 ../x.js", {}, "../x.js");
  row("no entry in the package", none, "插件包缺少入口文件: index.js", {{"main.js", "x"}});
  row("empty entry", none, "插件入口文件为空: index.js", {{"index.js", ""}});
  row("513 files", none, "热更新文件数量超过安全上限", files_513);
  row("../x entry name", none, "安全拦截", {{"index.js", "x"}, {"../x", "x"}});
  row("absolute entry name", none, "安全拦截", {{"index.js", "x"}, {"/tmp/x", "x"}});
  row("back-slash entry name", none, "安全拦截", {{"index.js", "x"}, {"a\\x", "x"}});
  row("symlink entry", none, "安全拦截", {{"index.js", "x"}, {"l", "", '2'}});
  row("hard-link entry", none, "安全拦截", {{"index.js", "x"}, {"h", "", '1'}});
  row("FIFO entry", none, "安全拦截", {{"index.js", "x"}, {"p", "", '6'}});
  row("bomb over 8 MiB", none, "热更新解压后体积超过", {{"index.js", "x"}, {"big", std::string(9u << 20, 'a')}});
  row("version that is no folder name", [](Json& it) { it["version"] = "1.0.0+a"; }, "插件版本号不能用作目录名");

  Json items = Json::array();
  for (const auto& r : rows) items.push_back(r.item);
  auto m = start();
  take_catalog(*m, "c1", items);
  for (const auto& r : rows) {
    auto got = enable(*m, r.item["id"]);
    ASSERT_FALSE(got) << r.what;
    EXPECT_TRUE(got.error().starts_with(r.error)) << r.what << ": " << got.error();
    EXPECT_FALSE(fs::exists(root() / "plugins")) << r.what;
    EXPECT_FALSE(fs::exists(plugin_registry_path(root()))) << r.what;
    EXPECT_TRUE(served_map(*m).empty()) << r.what;
  }

  // No key configured: nothing is taken.
  ::unsetenv("TOVUNA_UPDATE_PUBKEY");
  Json fine = item("no-key", "1.0.0");
  take_catalog(*m, "c2", Json::array({fine}));
  auto got = enable(*m, "no-key");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), package_verify::no_key_message);
  signer.install();

  // A plugin never goes back to an older package, and the refusal changes nothing.
  take_catalog(*m, "c3", Json::array({item("no-key", "1.2.0")}));
  ASSERT_TRUE(enable(*m, "no-key"));
  const auto before = file_registry();
  take_catalog(*m, "c4", Json::array({item("no-key", "1.1.0")}));
  got = enable(*m, "no-key");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "插件版本 1.1.0 不比已安装的 1.2.0 新，已拒绝");
  EXPECT_TRUE(file_registry() == before);
  EXPECT_EQ(under(root() / "plugins"), (std::vector<std::string>{"no-key", "no-key/1.2.0", "no-key/1.2.0/.slot-complete.json",
                                                                 "no-key/1.2.0/index.js", "no-key/1.2.0/style.css"}));
}

TEST_F(PluginRegistryTest, OnlySealedFoldersAreServed) {
  auto m = start();
  take_catalog(*m, "c1", Json::array({item("desk-calendar", "1.0.0")}));
  ASSERT_TRUE(enable(*m, "desk-calendar"));
  const fs::path folder = plugin_install_dir(root(), "desk-calendar", "1.0.0");
  // A folder without its marker, or whose marker lacks the entry, is never served after a start.
  fs::rename(folder / ".slot-complete.json", folder / "moved");
  EXPECT_TRUE(served_map(*start()).empty());
  fs::rename(folder / "moved", folder / ".slot-complete.json");
  EXPECT_EQ(served_map(*start()).size(), 1u);
  fs::remove(folder / "index.js");
  EXPECT_TRUE(served_map(*start()).empty());
  // A link planted in a served folder is not followed out of it.
  std::ofstream(dir() / "secret.txt") << "secret";
  std::ofstream(folder / "index.js") << "js";
  fs::create_symlink(dir() / "secret.txt", folder / "leak.txt");
  auto again = start();
  assets::WebAssets web(assets::EmbeddedAssets({}), again->served_web_root(), again->served_plugin_folders());
  EXPECT_EQ(web.get_bytes("/plugins/desk-calendar/leak.txt"), std::nullopt);
}

TEST_F(PluginRegistryTest, TwoWritersAtOnceKeepEveryChange) {
  Json items = Json::array();
  for (int i = 0; i < 8; ++i) items.push_back(item("tool-" + std::to_string(i), "1.0.0"));
  auto m = start();
  take_catalog(*m, "c1", items);
  {
    // Installs of different plugins run side by side while another writer quarantines others.
    std::vector<std::jthread> writers;
    for (int i = 0; i < 8; ++i)
      writers.emplace_back([&, i] { EXPECT_TRUE(enable(*m, "tool-" + std::to_string(i))); });
    writers.emplace_back([&] {
      for (int i = 0; i < 8; ++i) EXPECT_TRUE(m->report_plugin_fault("other-" + std::to_string(i), "x"));
    });
  }
  const auto on_disk = file_registry();
  EXPECT_EQ(on_disk.enabled.size(), 8u);
  EXPECT_EQ(on_disk.installed_ota.size(), 8u);
  EXPECT_EQ(on_disk.faulted.size(), 8u);
  EXPECT_TRUE(on_disk == m->plugin_registry());
  EXPECT_EQ(served_map(*m).size(), 8u);
}

// A child installs, upgrades and purges three plugins in a loop and is killed at a random moment;
// a fresh start must then find a readable registry whose every installed record names a complete,
// sealed folder, and serve only such folders: never a half-installed plugin.
TEST_F(PluginRegistryTest, KilledInstallerLeavesNoHalfInstalledPlugin) {
  const unsigned seed = std::random_device{}();
  std::printf("kill seed %u\n", seed);
  std::mt19937 rng(seed);
  const std::vector<std::string> ids{"desk-weather", "desk-calendar", "focus-timer"};
  // Catalog i offers every plugin at 1.i.0 (30 files each, so a kill often lands mid-install).
  std::vector<Json> catalogs;
  for (int i = 0; i < 30; ++i) {
    Json items = Json::array();
    for (const auto& id : ids) {
      std::vector<TarEntry> files{{"main.js", id + " " + std::to_string(i)}};
      for (int f = 0; f < 30; ++f) files.push_back({"part" + std::to_string(f) + ".js", std::string(3000 + i, 'a' + f % 26)});
      items.push_back(item(id, "1." + std::to_string(i) + ".0", files, "/plugins/" + id + "/main.js"));
    }
    catalogs.push_back(items);
  }
  int with_records = 0;
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto m = start();
      for (int i = 0;; ++i) {
        const int c = i % static_cast<int>(catalogs.size());
        if (c == 0 && i > 0) {  // the versions start over: purge first, as a downgrade is refused
          for (const auto& id : ids) (void)m->disable_plugin(id, true);
          fs::remove_all(root());
          m = start();
        }
        auto catalog = hot_content::read_plugin_catalog(
            Json{{"catalogVersion", std::to_string(i / catalogs.size()) + "." + std::to_string(c) + ".0"}, {"plugins", catalogs[c]}});
        std::vector<std::string> warnings;
        if (catalog) (void)m->take_plugin_catalog(std::move(*catalog), warnings);
        for (const auto& id : ids) (void)enable(*m, id);
        if (c % 4 == 3) (void)m->disable_plugin(ids[c % ids.size()], true);
      }
    }
    ::usleep(std::uniform_int_distribution<int>(20000, 1500000)(rng));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    const std::string where = "round " + std::to_string(round) + " seed " + std::to_string(seed);
    const fs::path file = plugin_registry_path(root());
    PluginRegistryState registry;
    if (fs::exists(file)) {
      auto read = registry_from_json(test_support::read(file));
      ASSERT_TRUE(read) << where << ": " << read.error();
      registry = *read;
    }
    for (const auto& [id, record] : registry.installed_ota) {
      ++with_records;
      const fs::path folder = plugin_install_dir(root(), id, record.version);
      EXPECT_TRUE(check_sealed(folder, "main.js", true)) << where << ": " << folder.string();
    }
    auto m = start();
    for (const auto& [id, folder] : served_map(*m)) {
      EXPECT_TRUE(registry.installed_ota.contains(id)) << where << ": " << id;
      EXPECT_TRUE(check_sealed(folder, "main.js", true)) << where << ": " << folder.string();
    }
    for (const auto& name : under(root())) EXPECT_FALSE(name.starts_with("plugins-state.json.corrupt-")) << where;
    m.reset();
    fs::remove_all(root());
  }
  std::printf("installed records checked: %d\n", with_records);
}
