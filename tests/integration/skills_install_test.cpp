// Installing skills from real loopback HTTPS sources (skill_registry.py): two trusted sources
// and one under an authority nobody trusts. The test writes each source's registry and packages
// into its folder, installs through the catalogue's skills_install as the pages call it, and
// reads what reached the disk.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "commands/catalogue.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "core/http_client.h"
#include "core/identity.h"
#include "core/json.h"
#include "core/log.h"
#include "core/worker_pool.h"
#include "test_support.h"
#include "update/package_verify.h"
#include "update/skills.h"

extern char** environ;

namespace {
using namespace pimbrel;
namespace fs = std::filesystem;

struct Sources {
  pid_t pid = -1;
  int to_child = -1;
  Json ports;
  fs::path dir;
};
Sources* sources = nullptr;

// The servers run until their standard input closes, so a test binary that dies takes them along.
Sources* start_sources() {
  auto* s = new Sources;
  s->dir = fs::temp_directory_path() / ("pimbrel-skill-sources-" + std::to_string(::getpid()));
  fs::create_directories(s->dir);
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return s;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string script = std::string(PIMBREL_INTEGRATION_DIR) + "/skill_registry.py";
  std::string dir = s->dir.string();
  char* argv[] = {const_cast<char*>("python3"), script.data(), const_cast<char*>("--dir"), dir.data(), nullptr};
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

std::string base(const char* server) {
  return "https://127.0.0.1:" + std::to_string(sources->ports[server].get<int>()) + "/skills";
}

void put(const char* server, const std::string& name, const std::string& bytes) {
  fs::path p = sources->dir / (std::string_view(server) == "b" ? "b" : "a") / "skills" / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string package(const std::string& id, const std::string& code, const std::string& bundle = "<p>hi</p>",
                    Json manifest = Json{{"permissions", {"storage.local"}}}) {
  return json::compact(Json{{"schemaVersion", 1}, {"id", id}, {"code", code}, {"version", "1.0.0"}, {"apiVersion", 1},
                            {"minClientVersion", "0.6.0"}, {"manifest", manifest}, {"bundleHtml", bundle}});
}

Json entry(const std::string& id, const std::string& code, const std::string& pack, const std::string& pack_file) {
  return Json{{"id", id},
              {"code", code},
              {"version", "1.0.0"},
              {"minClientVersion", "0.6.0"},
              {"platforms", {"windows", "linux"}},
              {"permissions", {"activity.daily_stats", "storage.local"}},
              {"name", {{"zh-CN", "每日统计"}, {"en", "Daily stats"}}},
              {"packFile", pack_file},
              {"packSha256", "  " + package_verify::sha256_hex(pack) + " "},
              {"window", {{"width", 640}}}};
}

void registry(const char* server, const std::vector<Json>& entries, int schema = 1) {
  put(server, "registry.json", json::compact(Json{{"schemaVersion", schema}, {"skills", entries}}));
}

class SkillsInstall : public test_support::TempDirTest {
protected:
  static void SetUpTestSuite() {
    sources = start_sources();
    ASSERT_TRUE(sources->ports.is_object()) << "the skill sources did not start";
    ::setenv("TOVUNA_CA_FILE", sources->ports["ca"].get<std::string>().c_str(), 1);
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    log::set_quiet(true);
  }
  static void TearDownTestSuite() {
    ::close(sources->to_child);
    ::kill(sources->pid, SIGTERM);
    ::waitpid(sources->pid, nullptr, 0);
    fs::remove_all(sources->dir);
    delete sources;
    sources = nullptr;
    log::set_quiet(false);
  }
  void SetUp() override {
    TempDirTest::SetUp();
    fs::remove_all(sources->dir / "a" / "skills");
    fs::remove_all(sources->dir / "b" / "skills");
    make_store({{"a-label", base("a")}, {"b-label", base("b")}});
  }
  void make_store(std::vector<skills::Source> list) {
    dispatcher.reset();
    store = std::make_unique<skills::Store>(dir() / "skills", std::move(list), [this](bool on) { tracking.push_back(on); },
                                            [] { return std::uint64_t{1700000000}; });
    ctx.skills = store.get();
    dispatcher = std::make_unique<commands::Dispatcher>(commands::catalogue(), ctx, pool);
  }
  // skills_install is a background command: wait for its one reply.
  Result<Json> install(const std::string& code) {
    std::promise<Result<Json>> done;
    auto reply = done.get_future();
    EXPECT_TRUE(dispatcher->dispatch("skills_install", "menu", Json{{"code", code}}, [&](Result<commands::Reply> r) {
      done.set_value(r ? Result<Json>(r->value) : Result<Json>(std::unexpected(r.error())));
    }));
    return reply.get();
  }
  Json index() const { return Json::parse(test_support::read(dir() / "skills" / "installed.json")); }

  commands::Context ctx;
  core::WorkerPool pool{2};
  std::unique_ptr<skills::Store> store;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::vector<bool> tracking;
};

TEST_F(SkillsInstall, FirstInstallWritesThePackageAndAnIndexOfOneAndTurnsCountingOn) {
  std::string pack = package("Daily-Stats", "zqt-daily-stats");
  put("a", "packs/daily.json", pack);
  registry("a", {entry("Daily-Stats", "ZQT-Daily-Stats", pack, " packs/daily.json ")});

  auto r = install("  「zqt-daily-stats」 ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE((*r)["updated"].get<bool>());
  EXPECT_EQ((*r)["mirrorUsed"], "a-label");
  const Json& skill = (*r)["skill"];
  EXPECT_EQ(skill["id"], "daily-stats");
  EXPECT_EQ(skill["code"], "ZQT-DAILY-STATS");
  EXPECT_EQ(skill["enabled"], true);
  EXPECT_EQ(skill["installedAt"], 1700000000);
  EXPECT_EQ(skill["packSha256"], package_verify::sha256_hex(pack));
  EXPECT_EQ(skill["window"], (Json{{"height", 790.0}, {"minHeight", 580.0}, {"minWidth", 420.0}, {"resizable", true}, {"width", 640.0}}));
  // The package exactly as served; an index made from nothing carries schemaVersion 0.
  EXPECT_EQ(test_support::read(dir() / "skills" / "packs" / "daily-stats.zqskill.json"), pack);
  Json idx = index();
  EXPECT_EQ(idx["schemaVersion"], 0);
  ASSERT_EQ(idx["skills"].size(), 1u);
  EXPECT_EQ(idx["skills"][0]["installedSource"], "a-label");
  EXPECT_EQ(tracking, std::vector<bool>{true});
  // Registry and package were asked for under the update client's own name.
  http_client::Request seen;
  seen.url = "https://127.0.0.1:" + std::to_string(sources->ports["a"].get<int>()) + "/agents";
  auto agents = http_client::perform(seen);
  ASSERT_TRUE(agents) << agents.error().message;
  EXPECT_EQ(Json::parse(agents->body), (Json{fmt::format("Pimbrel/{} (linux)", identity::version)}));
}

TEST_F(SkillsInstall, EachSourceFailureIsTriedPastAndNamedWhenAllFail) {
  std::string pack = package("daily", "ZQT-DAILY");
  // Source a: its registry is of another schema; source b serves the registry and the package.
  registry("a", {entry("daily", "ZQT-DAILY", pack, "p.json")}, 2);
  registry("b", {entry("daily", "ZQT-DAILY", pack, "p.json")});
  put("b", "p.json", pack);
  auto r = install("ZQT-DAILY");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["mirrorUsed"], "b-label");

  // The package is tried at the registry's source first, then the other: a tampered copy at b
  // and a good one at a still installs, from a.
  fs::remove_all(dir() / "skills");
  put("b", "p.json", pack + " ");
  put("a", "p.json", pack);
  r = install("ZQT-DAILY");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["mirrorUsed"], "a-label");

  // Both copies tampered: nothing is stored and both sources are named.
  fs::remove_all(dir() / "skills");
  put("a", "p.json", pack + "\n");
  r = install("ZQT-DAILY");
  ASSERT_FALSE(r);
  const std::string digest = package_verify::sha256_hex(pack).substr(0, 12);
  EXPECT_EQ(r.error().find("下载技能包失败（已尝试官方与 CNB 兜底：b-label: 技能包完整性校验失败（SHA-256 不匹配：期望 " + digest), 0u)
      << r.error();
  EXPECT_NE(r.error().find("；a-label: 技能包完整性校验失败"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(dir() / "skills"));

  // Neither registry answers well.
  fs::remove_all(sources->dir / "b" / "skills");
  put("a", "registry.json", "{\"schemaVersion\": 1, \"skills\": [{\"id\": null}]}");
  r = install("ZQT-DAILY");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("无法连接技能仓库（已尝试官方与腾讯云 CNB 兜底：a-label: 索引解析失败("), 0u) << r.error();
  EXPECT_NE(r.error().find("；b-label: 127.0.0.1 返回 HTTP 404"), std::string::npos) << r.error();
}

TEST_F(SkillsInstall, CertificatesAreCheckedAndTheSizeCapHoldsToTheByte) {
  std::string pack = package("daily", "ZQT-DAILY");
  registry("a", {entry("daily", "ZQT-DAILY", pack, "p.json")});
  put("a", "p.json", pack);
  // The same files behind a certificate nobody trusts: refused before anything is read.
  make_store({{"stranger", "https://127.0.0.1:" + std::to_string(sources->ports["stranger"].get<int>()) + "/skills"}});
  auto r = install("ZQT-DAILY");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("无法连接技能仓库（已尝试官方与腾讯云 CNB 兜底：stranger: "), 0u) << r.error();
  EXPECT_FALSE(fs::exists(dir() / "skills"));

  make_store({{"a-label", base("a")}});
  for (std::size_t size : {skills::max_pack_bytes, skills::max_pack_bytes + 1}) {
    std::string bare = package("daily", "ZQT-DAILY", "");
    std::string sized = package("daily", "ZQT-DAILY", "<p>" + std::string(size - bare.size() - 3, 'x'));
    ASSERT_EQ(sized.size(), size);
    registry("a", {entry("daily", "ZQT-DAILY", sized, "p.json")});
    put("a", "p.json", sized);
    r = install("ZQT-DAILY");
    if (size == skills::max_pack_bytes) EXPECT_TRUE(r) << r.error();
    else EXPECT_EQ(r.error(), "下载技能包失败（已尝试官方与 CNB 兜底：a-label: 技能包超过 512 KB 安全体积限制）");
  }
}

TEST_F(SkillsInstall, ReinstallKeepsDisabledAndFoldedIdsOfAnotherCodeAreRefused) {
  std::string pack = package("Daily Stats", "ZQT-DAILY");
  std::string other = package("dailystats", "ZQT-OTHER");
  std::string mismatched = package("daily", "ZQT-ELSE");
  std::string foreign_id = package("统计", "ZQT-CJK");
  put("a", "p.json", pack);
  put("a", "o.json", other);
  put("a", "m.json", mismatched);
  put("a", "c.json", foreign_id);
  registry("a", {entry("Daily Stats", "ZQT-DAILY", pack, "p.json"), entry("dailystats", "ZQT-OTHER", other, "o.json"),
                 entry("daily", "ZQT-MISMATCH", mismatched, "m.json"), entry("统计", "ZQT-CJK", foreign_id, "c.json")});
  ASSERT_TRUE(install("ZQT-DAILY"));
  auto off = store->set_enabled("DailyStats", false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(tracking, (std::vector<bool>{true, false}));

  auto again = install("zqt-daily");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE((*again)["updated"].get<bool>());
  EXPECT_FALSE((*again)["skill"]["enabled"].get<bool>());
  EXPECT_EQ((*again)["installed"].size(), 1u);
  EXPECT_EQ(tracking.back(), false);

  // 'dailystats' folds to the same id but is another skill: it must not take over the record,
  // the package or the storage.
  std::string before = test_support::read(dir() / "skills" / "installed.json");
  auto clash = install("ZQT-OTHER");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), "技能 ID 与已安装技能冲突");
  EXPECT_EQ(test_support::read(dir() / "skills" / "installed.json"), before);
  EXPECT_EQ(test_support::read(dir() / "skills" / "packs" / "dailystats.zqskill.json"), pack);

  auto inner = install("ZQT-MISMATCH");
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error(), "下载技能包失败（已尝试官方与 CNB 兜底：a-label: 技能包内部 ID/技能码与清单不一致；b-label: 127.0.0.1 返回 HTTP 404）");
  auto empty_id = install("ZQT-CJK");
  ASSERT_FALSE(empty_id);
  EXPECT_EQ(empty_id.error(), "技能 ID 无效");
  EXPECT_EQ(test_support::read(dir() / "skills" / "installed.json"), before);
}
}  // namespace
