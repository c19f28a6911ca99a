// The hot-update store on a temporary profile: version order, the start decision with trial
// starts and rollback, apply, confirm and reset, staging of signed bundles with its refusals, and a
// writer killed at random moments that must leave the old or the new root served.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "core/files.h"
#include "core/log.h"
#include "test_support.h"
#include "hot_update_fixture.h"
#include "signed_bundle.h"
#include "update/hot_update.h"
#include "update/package_verify.h"
#include "update/versions.h"
#include "update_test_support.h"

using namespace pimbrel;
using namespace pimbrel::hot_update;

TEST(Versions, FullOrderAndLooseTriple) {
  const std::pair<const char*, const char*> ascending[] = {
      {"0.6.3-hot.1", "0.6.3-hot.4"}, {"0.6.3-hot", "0.6.3-hot.1"}, {"0.6.3-hot.9", "0.6.3"},
      {"0.6.3-hot.9", "0.6.3-hot.10"}, {"0.6.3-1", "0.6.3-a"},     {"0.6.3", "0.6.4"},
      {"0.6.9", "0.6.10"},             {"v0.6.3", "0.7"},           {"1.0.0", "1.1.0"}};
  for (auto [lo, hi] : ascending) {
    EXPECT_LT(versions::compare_versions(lo, hi), 0) << lo << " < " << hi;
    EXPECT_GT(versions::compare_versions(hi, lo), 0) << hi << " > " << lo;
  }
  EXPECT_EQ(versions::compare_versions(" v1.2 ", "1.2.0"), 0);
  EXPECT_EQ(versions::compare_versions("1.0.0+a", "1.0.0+b"), 0);
  using T = std::array<std::uint64_t, 3>;
  EXPECT_EQ(versions::parse_version_loose(" V0.7.1-rc.2"), (T{0, 7, 1}));
  EXPECT_EQ(versions::parse_version_loose("1.x"), (T{1, 0, 0}));
  EXPECT_EQ(versions::parse_version_loose(""), (T{0, 0, 0}));
  EXPECT_EQ(versions::parse_version_loose("0.6.3-hot.4"), versions::parse_version_loose("0.6.3-hot.1"));
}

namespace {
class HotUpdateTest : public HotUpdateRootTest {
protected:
  // A committed, sealed slot of version v whose index says v.
  void make_slot(const std::string& v, bool with_index = true) {
    const fs::path slot = hot_update_slot_dir(root(), v);
    fs::create_directories(slot / "assets");
    if (with_index) std::ofstream(slot / "index.html") << "<p>" << v << "</p>";
    std::ofstream(slot / "menu.html") << "menu " << v;
    std::ofstream(slot / "assets/app.js") << "console.log('" << v << "')";
    ASSERT_TRUE(seal_folder(slot));
  }
  void write_state(const HotUpdateState& s) { ASSERT_TRUE(save_hot_update_state(root(), s)); }
  HotUpdateState file_state() const {
    auto s = state_from_json(test_support::read(hot_update_state_path(root())));
    EXPECT_TRUE(s) << s.error();
    return s.value_or(HotUpdateState{});
  }
  std::optional<std::string> served_version(const HotUpdateManager& m) const {
    auto f = m.served_folder();
    if (!f) return std::nullopt;
    return f->filename().string();
  }
  // A signed bundle and its manifest.
  std::pair<WebBundleManifest, std::string> bundle(const std::string& v, std::vector<update_test::TarEntry> entries = {}) {
    if (entries.empty()) entries = {{"index.html", "<p>" + v + "</p>"}, {"menu.html", "menu"}, {"assets/app.js", "js"}};
    return update_test::signed_bundle(signer, v, entries);
  }
  std::vector<std::string> slot_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root() / "slots", ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};
}  // namespace

TEST_F(HotUpdateTest, NoFolderServesBuiltInAndWritesNothing) {
  auto m = start();
  EXPECT_FALSE(m->served_folder());
  EXPECT_FALSE(fs::exists(root()));
  auto s = to_json(m->status());
  EXPECT_EQ(s["nativeVersion"], "0.6.3");
  EXPECT_TRUE(s["activeWebVersion"].is_null());
  EXPECT_EQ(s["pendingVerification"], false);
}

TEST_F(HotUpdateTest, StartDecisionTable) {
  struct Row {
    const char* what;
    HotUpdateState before;
    std::vector<std::string> slots;  // complete slots; "-x" makes slot x without index.html
    std::optional<std::string> served;
    HotUpdateState after;
    std::optional<std::string> rolled_back;
  };
  const std::string n = "0.6.3";
  auto st = [&](std::optional<std::string> a, std::optional<std::string> p, std::optional<std::string> prev, std::uint32_t tries,
                std::vector<std::string> black = {}) {
    HotUpdateState s;
    s.active_version = a;
    s.pending_version = p;
    s.previous_good_version = prev;
    s.pending_boot_attempts = tries;
    s.active_native_version = n;
    s.blacklisted_versions = black;
    s.content_pack_version = "pack-7";
    return s;
  };
  HotUpdateState old_native = st("v1", std::nullopt, "v1", 0, {"bad"});
  old_native.active_native_version = "0.6.2";
  HotUpdateState reset_native = st(std::nullopt, std::nullopt, std::nullopt, 0, {"bad"});
  const Row rows[] = {
      {"pending, first start", st("v1", "v2", "v1", 0), {"v1", "v2"}, "v2", st("v2", "v2", "v1", 1)},
      {"pending, second start", st("v2", "v2", "v1", 1), {"v1", "v2"}, "v2", st("v2", "v2", "v1", 2)},
      {"pending, third start rolls back", st("v2", "v2", "v1", 2), {"v1", "v2"}, "v1",
       st("v1", std::nullopt, "v1", 0, {"v2"}), "v2"},
      {"rollback listed once", st("v2", "v2", "v1", 5, {"v2"}), {"v1", "v2"}, "v1", st("v1", std::nullopt, "v1", 0, {"v2"}), "v2"},
      {"rollback to built-in", st("v2", "v2", std::nullopt, 2), {"v2"}, std::nullopt,
       st(std::nullopt, std::nullopt, std::nullopt, 0, {"v2"}), "v2"},
      {"pending slot without index", st("v1", "v2", "v1", 0), {"v1", "-v2"}, "v1", st("v1", std::nullopt, "v1", 0)},
      {"active slot gone", st("v1", std::nullopt, "v1", 0), {}, std::nullopt, st(std::nullopt, std::nullopt, "v1", 0)},
      {"other native version", old_native, {"v1"}, std::nullopt, reset_native},
      {"active and complete", st("v1", std::nullopt, "v1", 0), {"v1"}, "v1", st("v1", std::nullopt, "v1", 0)},
  };
  for (const auto& r : rows) {
    fs::remove_all(root());
    for (const auto& s : r.slots) s.starts_with('-') ? make_slot(s.substr(1), false) : make_slot(s);
    write_state(r.before);
    auto m = start();
    EXPECT_EQ(served_version(*m), r.served) << r.what;
    HotUpdateState want = r.after;
    want.content_pack_version = "pack-7";
    if (!want.active_native_version) want.active_native_version = n;
    EXPECT_EQ(file_state(), want) << r.what << "\n" << json::pretty(to_json(file_state()));
    EXPECT_EQ(m->status().last_rolled_back_from, r.rolled_back) << r.what;
    EXPECT_EQ(m->status().pending_verification, r.after.pending_version.has_value()) << r.what;
  }
}

TEST_F(HotUpdateTest, UnreadableStateIsDefaultAndKeptAsideBeforeTheFirstSave) {
  make_slot("v1");
  fs::create_directories(root());
  std::ofstream(hot_update_state_path(root())) << R"({"activeVersion":"v1","blacklistedVersions":["evil"]})";
  auto m = start();
  EXPECT_FALSE(m->served_folder()) << "no pendingBootAttempts: default state";
  ASSERT_TRUE(m->reset_builtin());
  bool kept = false;
  for (const auto& e : fs::directory_iterator(root())) kept = kept || e.path().filename().string().starts_with("state.json.corrupt-");
  EXPECT_TRUE(kept);
  EXPECT_EQ(file_state(), HotUpdateState{});
}

TEST_F(HotUpdateTest, StoreEditionServesNothingAndLeavesTheFile) {
  make_slot("v1");
  HotUpdateState s;
  s.active_version = "v1";
  s.active_native_version = "0.6.3";
  write_state(s);
  const std::string before = test_support::read(hot_update_state_path(root()));
  auto m = start(true);
  EXPECT_FALSE(m->served_folder());
  EXPECT_EQ(test_support::read(hot_update_state_path(root())), before);
  auto j = to_json(m->status());
  EXPECT_EQ(j["isStorePackaged"], true);
  EXPECT_EQ(j["webOtaAllowed"], false);
  EXPECT_EQ(j["activeWebVersion"], "v1");
  EXPECT_EQ(m->apply_now().error(), "当前为微软商店版，前端代码热更新已按商店规范关闭");
}

TEST_F(HotUpdateTest, StageApplyConfirmResetAndRestart) {
  make_slot("0.6.3-hot.1");
  HotUpdateState s;
  s.active_version = s.previous_good_version = "0.6.3-hot.1";
  s.active_native_version = "0.6.3";
  write_state(s);
  auto m = start();
  EXPECT_EQ(m->apply_now().error(), "当前没有待生效的热更新包");
  auto [manifest, archive] = bundle("0.6.3-hot.2");
  ASSERT_TRUE(m->wants_bundle(manifest));
  ASSERT_TRUE(m->stage_bundle(manifest, archive));
  EXPECT_EQ(m->status().staged_web_version, "0.6.3-hot.2");
  EXPECT_EQ(served_version(*m), "0.6.3-hot.1") << "staging serves nothing new";
  EXPECT_FALSE(m->wants_bundle(manifest)) << "the staged version is not taken twice";

  // A confirm now is for the served version only: the staged one stays pending.
  ASSERT_TRUE(m->confirm_healthy());
  EXPECT_EQ(file_state().pending_version, "0.6.3-hot.2");

  auto applied = m->apply_now();
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(served_version(*m), "0.6.3-hot.2");
  EXPECT_FALSE(applied->staged_web_version);
  auto f = file_state();
  EXPECT_EQ(f.previous_good_version, "0.6.3-hot.1");
  EXPECT_EQ(f.pending_boot_attempts, 1u);
  ASSERT_TRUE(m->confirm_healthy());
  f = file_state();
  EXPECT_EQ(f.active_version, "0.6.3-hot.2");
  EXPECT_EQ(f.previous_good_version, "0.6.3-hot.2");
  EXPECT_FALSE(f.pending_version);
  EXPECT_EQ(slot_names(), (std::vector<std::string>{"0.6.3-hot.1", "0.6.3-hot.2"}));

  m = start();  // a restart keeps it
  EXPECT_EQ(served_version(*m), "0.6.3-hot.2");
  // A replayed older bundle after apply is refused, also after the restart.
  auto [old_manifest, old_archive] = bundle("0.6.3-hot.1");
  EXPECT_FALSE(m->wants_bundle(old_manifest));
  EXPECT_FALSE(m->stage_bundle(old_manifest, old_archive));

  auto reset = m->reset_builtin();
  ASSERT_TRUE(reset);
  EXPECT_FALSE(m->served_folder());
  EXPECT_EQ(file_state().previous_good_version, "0.6.3-hot.2");
  EXPECT_FALSE(m->wants_bundle(old_manifest)) << "reset does not reopen older versions";
}

TEST_F(HotUpdateTest, ApplyRefusesASlotThatNoLongerMatchesItsMarker) {
  auto m = start();
  auto [manifest, archive] = bundle("0.6.3-hot.3");
  ASSERT_TRUE(m->stage_bundle(manifest, archive));
  const fs::path slot = hot_update_slot_dir(root(), "0.6.3-hot.3");
  const std::string before = test_support::read(hot_update_state_path(root()));
  {  // same size, other bytes
    std::ofstream(slot / "assets/app.js") << "JS";
  }
  EXPECT_EQ(m->apply_now().error(), "热更新槽位文件缺失，请重新检查更新");
  std::ofstream(slot / "assets/app.js") << "js";
  fs::create_symlink("/etc/passwd", slot / "assets/planted.js");
  EXPECT_EQ(m->apply_now().error(), "热更新槽位文件缺失，请重新检查更新");
  EXPECT_EQ(test_support::read(hot_update_state_path(root())), before);
  EXPECT_FALSE(m->served_folder());
  fs::remove(slot / "assets/planted.js");
  EXPECT_TRUE(m->apply_now());
}

TEST_F(HotUpdateTest, StagingRefusalsLeaveNoSlotAndNoStateChange) {
  using update_test::TarEntry;
  update_test::Signer other;
  auto m = start();
  auto good = bundle("0.6.3-hot.5");
  auto signed_other = bundle("0.6.3-hot.4");
  struct Row { const char* what; WebBundleManifest manifest; std::string archive; std::string error; };
  std::vector<Row> rows;
  auto row = [&](const char* what, std::function<void(WebBundleManifest&, std::string&)> change, std::string error) {
    auto [mf, ar] = good;
    change(mf, ar);
    rows.push_back({what, mf, ar, error});
  };
  row("archive byte flipped", [](auto&, auto& a) { a[a.size() / 2] ^= 1; }, "热更新包 SHA-256 校验不匹配");
  row("signed by another key", [&](auto& mf, auto& a) { mf.signature_hex = other.sign_hex(a); },
      "Ed25519 签名验证未通过，已拒绝未授权更新包");
  row("signature of another version's archive", [&](auto& mf, auto&) { mf.signature_hex = signed_other.first.signature_hex; },
      "Ed25519 签名验证未通过，已拒绝未授权更新包");
  row("sizeBytes is not the length", [](auto& mf, auto&) { mf.size_bytes += 1; }, "热更新包大小与清单不符");
  row("sizeBytes over 12 MiB", [](auto& mf, auto&) { mf.size_bytes = 12582913; }, "热更新包体积超过 12 MiB 安全限制");
  row("requiredFiles climbs out", [](auto& mf, auto&) { mf.required_files = {"../x"}; }, "安全拦截：路径穿越 ../x");
  row("version that is no folder name", [&](auto& mf, auto&) { mf.bundle_version = "0.6.3-hot.5+a"; }, "热更新版本号不能用作目录名");
  auto no_menu = bundle("0.6.3-hot.6", {{"index.html", "i"}});
  rows.push_back({"no menu.html", no_menu.first, no_menu.second, "热更新包缺少关键文件: menu.html"});
  auto empty_index = bundle("0.6.3-hot.7", {{"index.html", ""}, {"menu.html", "m"}});
  rows.push_back({"empty index.html", empty_index.first, empty_index.second, "热更新关键文件为空: index.html"});
  auto link = bundle("0.6.3-hot.8", {{"index.html", "i"}, {"menu.html", "m"}, {"x", "", '2'}});
  rows.push_back({"symlink entry", link.first, link.second, "安全拦截：热更新包包含非普通文件条目 (type=2)"});
  for (const auto& r : rows) {
    auto got = m->stage_bundle(r.manifest, r.archive);
    ASSERT_FALSE(got) << r.what;
    EXPECT_TRUE(got.error().starts_with(r.error)) << r.what << ": " << got.error();
    EXPECT_TRUE(slot_names().empty()) << r.what;
    EXPECT_FALSE(fs::exists(hot_update_state_path(root()))) << r.what;
    EXPECT_FALSE(m->status().staged_web_version) << r.what;
  }
  // Skipped without a text: incompatible, no URL, not newer than the program, blacklisted.
  const std::pair<const char*, std::function<void(WebBundleManifest&)>> skips[] = {
      {"max below native", [](auto& mf) { mf.max_native_version = "0.6.2"; }},
      {"blank url", [](auto& mf) { mf.tar_gz_url = "  "; }},
      {"the native version", [](auto& mf) { mf.bundle_version = "0.6.3"; }},
      {"a beta of it", [](auto& mf) { mf.bundle_version = "0.6.3-beta"; }},
      {"older", [](auto& mf) { mf.bundle_version = "0.6.2"; }},
  };
  for (const auto& [what, change] : skips) {
    auto mf = good.first;
    change(mf);
    EXPECT_FALSE(m->wants_bundle(mf)) << what;
  }
  for (const char* v : {"0.6.3-hot.4", "0.6.4", "v0.7.0"}) {
    auto mf = good.first;
    mf.bundle_version = v;
    EXPECT_TRUE(m->wants_bundle(mf)) << v;
  }
  auto mf = good.first;
  mf.max_native_version.reset();
  mf.min_native_version = "0.5.0";
  EXPECT_TRUE(m->wants_bundle(mf));
}

TEST_F(HotUpdateTest, StagingKeepsThreeSlotsAndPreviousGoodWhilePending) {
  make_slot("0.6.3-hot.1");
  make_slot("0.6.3-hot.0");
  HotUpdateState s;
  s.active_version = s.previous_good_version = "0.6.3-hot.1";
  s.active_native_version = "0.6.3";
  write_state(s);
  auto m = start();
  for (const char* v : {"0.6.3-hot.2", "0.6.3-hot.3"}) {
    auto [mf, ar] = bundle(v);
    ASSERT_TRUE(m->stage_bundle(mf, ar)) << v;
  }
  EXPECT_EQ(file_state().previous_good_version, "0.6.3-hot.1");
  EXPECT_EQ(file_state().pending_version, "0.6.3-hot.3");
  EXPECT_EQ(slot_names(), (std::vector<std::string>{"0.6.3-hot.1", "0.6.3-hot.3"}));
  ASSERT_TRUE(m->apply_now());
  auto [mf, ar] = bundle("0.6.3-hot.4");
  ASSERT_TRUE(m->stage_bundle(mf, ar));
  EXPECT_EQ(slot_names(), (std::vector<std::string>{"0.6.3-hot.1", "0.6.3-hot.3", "0.6.3-hot.4"}));
}

// A child loops stage / apply / confirm / reset and is killed at a random moment; a fresh start
// must then serve the built-in interface or a slot that matches its marker, with a readable state.
TEST_F(HotUpdateTest, KilledWriterLeavesTheOldOrTheNewRoot) {
  const unsigned seed = std::random_device{}();
  std::printf("kill seed %u\n", seed);
  std::mt19937 rng(seed);
  std::vector<std::pair<WebBundleManifest, std::string>> bundles;
  for (int i = 1; i <= 40; ++i) {
    std::vector<update_test::TarEntry> entries{{"index.html", "<p>" + std::to_string(i) + "</p>"}, {"menu.html", "m"}};
    for (int f = 0; f < 30; ++f) entries.push_back({"assets/f" + std::to_string(f) + ".js", std::string(2000 + i, 'a' + f % 26)});
    bundles.push_back(bundle("0.6.3-hot." + std::to_string(i), entries));
  }
  int served_new = 0, served_builtin = 0;
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HotUpdateManager m(root(), false);
      for (int i = 0;; i = (i + 1) % static_cast<int>(bundles.size())) {
        (void)m.stage_bundle(bundles[i].first, bundles[i].second);
        (void)m.apply_now();
        if (i % 3 == 0) (void)m.confirm_healthy();
        if (i % 7 == 6) (void)m.reset_builtin();
      }
    }
    ::usleep(std::uniform_int_distribution<int>(20000, 900000)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    HotUpdateManager m(root(), false);
    auto served = m.served_folder();
    if (served) {
      ++served_new;
      EXPECT_TRUE(check_sealed(*served, "index.html", true)) << "round " << round << " seed " << seed << ": " << served->string();
    } else {
      ++served_builtin;
    }
    auto text = files::read_capped(hot_update_state_path(root()), 1 << 20);
    if (text && *text) EXPECT_TRUE(state_from_json(**text)) << "round " << round << " seed " << seed;
    fs::remove_all(root());
  }
  std::printf("served a slot %d times, the built-in %d times\n", served_new, served_builtin);
}
