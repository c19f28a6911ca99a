// The friends client without the network: which service a run talks to, the sealed session and
// its key's two keepers, the home cache, the home reply read into the summary, invites found in
// copied text and the pending invite's rules per source, and the invite commands through the
// page bridge of the fake desktop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "app/setup.h"
#include "commands/bridge.h"
#include "commands/catalogue.h"
#include "commands/context.h"
#include "core/log.h"
#include "core/worker_pool.h"
#include "pet/window_configs.h"
#include "platform/data_protection.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_desktop.h"
#include "social/invite.h"
#include "social/session.h"
#include "social/social_config.h"
#include "social/social_manager.h"
#include "social/usage_batch.h"
#include "social/watcher.h"
#include "input/typing_tap.h"
#include "input/input_hook.h"
#include "test_support.h"

using namespace pimbrel;
using namespace pimbrel::social;
namespace fs = std::filesystem;

namespace {
const std::string code_a(64, 'a');
const std::string code_b = std::string(63, '0') + "f";

void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A keyring in memory: a locked one hides its keys and refuses new ones; an absent one answers
// nothing at all.
class MemoryKeyring : public platform::SecretKeys {
public:
  Result<std::optional<std::string>> lookup(std::string_view name) override {
    ++lookups;
    if (absent) return fail("secret service: no keyring on the session bus");
    if (locked) return std::nullopt;
    auto it = keys.find(std::string(name));
    if (it == keys.end()) return std::nullopt;
    return it->second;
  }
  Result<void> store(std::string_view name, std::string_view key) override {
    if (absent || locked) return fail("secret service: the default collection is locked");
    keys[std::string(name)] = std::string(key);
    return {};
  }
  std::map<std::string, std::string> keys;
  bool locked = false, absent = false;
  int lookups = 0;
};

profile::EnvReader env_with(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

// ---- the service -----------------------------------------------------------------------------

struct UrlCase {
  const char* name;
  const char* text;
  std::optional<std::string> url;  // nullopt: refused
};
class ResolveUrl : public testing::TestWithParam<UrlCase> {};
TEST_P(ResolveUrl, CleansOrRefuses) {
  auto got = resolve_service_url(GetParam().text);
  if (!GetParam().url) {
    EXPECT_FALSE(got) << got->url;
    return;
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->url, *GetParam().url);
  EXPECT_EQ(got->invite_url, *GetParam().url + "/invite/");
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveUrl,
    testing::Values(UrlCase{"loopback_blanks_and_slashes", "  http://127.0.0.1:8787//  ", "http://127.0.0.1:8787"},
                    UrlCase{"bare_loopback", "http://127.0.0.1", "http://127.0.0.1"},
                    UrlCase{"localhost_with_port", "http://localhost:9000/api", "http://localhost:9000/api"},
                    UrlCase{"https_with_path", "https://friends.example/api/", "https://friends.example/api"},
                    UrlCase{"localhost_without_port", "http://localhost", std::nullopt},
                    UrlCase{"loopback_path_without_port", "http://127.0.0.1/api", std::nullopt},
                    UrlCase{"upper_case_scheme", "HTTPS://friends.example", std::nullopt},
                    UrlCase{"plain_http_elsewhere", "http://friends.example", std::nullopt},
                    UrlCase{"user_part", "https://me@friends.example", std::nullopt},
                    UrlCase{"query", "https://friends.example/?a=1", std::nullopt},
                    UrlCase{"fragment", "https://friends.example/#x", std::nullopt},
                    UrlCase{"blanks_only", " \t ", std::nullopt}, UrlCase{"slashes_only", "//", std::nullopt},
                    UrlCase{"scheme_alone", "https://", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

class ServiceConfig : public test_support::TempDirTest {};
TEST_F(ServiceConfig, EnvironmentThenFileThenTheBuiltInService) {
  auto none = env_with({});
  EXPECT_EQ(resolve_service_config(dir(), none), builtin_service());
  EXPECT_TRUE(builtin_service().url.starts_with("https://"));
  EXPECT_TRUE(builtin_service().invite_url.ends_with("/invite/"));

  write(dir() / "social-config.json", R"({"url":"https://self.example/api/","inviteUrl":"  https://self.example/join  "})");
  EXPECT_EQ(resolve_service_config(dir(), none), (SocialServiceConfig{"https://self.example/api", "https://self.example/join"}));
  // An invalid variable falls through to the file, not to the built-in service.
  EXPECT_EQ(resolve_service_config(dir(), env_with({{"TOVUNA_SOCIAL_URL", "ftp://x"}})).url, "https://self.example/api");
  EXPECT_EQ(resolve_service_config(dir(), env_with({{"TOVUNA_SOCIAL_URL", "http://127.0.0.1:81"}})).url, "http://127.0.0.1:81");

  write(dir() / "social-config.json", R"({"url":"https://self.example","inviteUrl":"ftp://self.example/invite"})");
  EXPECT_EQ(resolve_service_config(dir(), none).invite_url, "https://self.example/invite/") << "another scheme keeps the derived page";
  for (const char* bad : {R"({"url":5})", R"({"url":"http://self.example"})", "{not json", R"(["https://x"])"}) {
    write(dir() / "social-config.json", bad);
    EXPECT_EQ(resolve_service_config(dir(), none), builtin_service()) << bad;
  }
}

// ---- the sealed session -----------------------------------------------------------------------

class SealedSession : public test_support::TempDirTest {
protected:
  fs::path key_file() const { return dir() / "config" / "tovuna-pet" / "data-protection.key"; }
  fs::path profile() const { return dir() / "profile"; }
  SocialSession session{"http://127.0.0.1:8787", "access-SECRET-1", "refresh-SECRET-2", 1700000000};
};

TEST_F(SealedSession, KeyFileRoundTripKeepsNoTokenBytesAndIsPrivate) {
  platform::SealedBoxProtection protection(nullptr, key_file());
  ASSERT_TRUE(save_social_session(protection, profile(), session));
  std::string sealed = test_support::read(social_session_path(profile()));
  EXPECT_TRUE(sealed.starts_with("TVDP\x02"));
  EXPECT_EQ(sealed.find("SECRET"), std::string::npos);
  EXPECT_EQ(mode_of(social_session_path(profile())), 0600u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(key_file()), 32u);

  // A new object (a new start) reads the same key back.
  platform::SealedBoxProtection again(nullptr, key_file());
  EXPECT_EQ(load_social_session(again, profile(), false, session.origin), session);
}

TEST_F(SealedSession, TheKeyringIsPreferredAndALockedOneLeavesItToTheKeyFile) {
  MemoryKeyring keyring;
  {
    platform::SealedBoxProtection protection(&keyring, key_file());
    ASSERT_TRUE(save_social_session(protection, profile(), session));
  }
  EXPECT_TRUE(test_support::read(social_session_path(profile())).starts_with("TVDP\x01"));
  EXPECT_EQ(keyring.keys.count(std::string(platform::SealedBoxProtection::key_name)), 1u);
  EXPECT_FALSE(fs::exists(key_file()));

  // Locked: the keyring's box does not open (signed out, no prompt), and a new save goes to the
  // key file, which later opens whatever the keyring's state.
  keyring.locked = true;
  {
    platform::SealedBoxProtection protection(&keyring, key_file());
    EXPECT_FALSE(load_social_session(protection, profile(), false, session.origin));
    ASSERT_TRUE(save_social_session(protection, profile(), session));
  }
  EXPECT_TRUE(test_support::read(social_session_path(profile())).starts_with("TVDP\x02"));
  keyring.locked = false;
  keyring.absent = true;
  platform::SealedBoxProtection protection(&keyring, key_file());
  EXPECT_EQ(load_social_session(protection, profile(), false, session.origin), session);
}

TEST_F(SealedSession, ATamperedBoxOrAnotherServiceLeavesTheUserSignedOut) {
  platform::SealedBoxProtection protection(nullptr, key_file());
  ASSERT_TRUE(save_social_session(protection, profile(), session));
  EXPECT_FALSE(load_social_session(protection, profile(), false, session.origin + "/")) << "origin matched byte for byte";
  std::string sealed = test_support::read(social_session_path(profile()));
  sealed[sealed.size() - 3] ^= 0x01;
  write(social_session_path(profile()), sealed);
  EXPECT_FALSE(load_social_session(protection, profile(), false, session.origin));
  write(social_session_path(profile()), "TVDP");
  EXPECT_FALSE(load_social_session(protection, profile(), false, session.origin));

  // Members missing, of the wrong type or an empty token.
  for (const char* plain : {R"({"origin":"http://127.0.0.1:8787","access_token":"a","refresh_token":"r"})",
                            R"({"origin":"http://127.0.0.1:8787","access_token":"a","refresh_token":"r","expires_at":"1"})",
                            R"({"origin":"http://127.0.0.1:8787","access_token":"","refresh_token":"r","expires_at":1})"}) {
    write(social_session_path(profile()), *protection.protect(plain));
    EXPECT_FALSE(load_social_session(protection, profile(), false, session.origin)) << plain;
  }
}

TEST_F(SealedSession, APlainSessionIsReadOnlyInAnOverriddenFolderThenSealedAndRemoved) {
  platform::SealedBoxProtection protection(nullptr, key_file());
  write(plain_social_session_path(profile()), session_to_json(session));
  EXPECT_FALSE(load_social_session(protection, profile(), false, session.origin)) << "the default folder reads no plain file";
  EXPECT_TRUE(fs::exists(plain_social_session_path(profile())));

  EXPECT_EQ(load_social_session(protection, profile(), true, session.origin), session);
  EXPECT_FALSE(fs::exists(plain_social_session_path(profile())));
  EXPECT_EQ(test_support::read(social_session_path(profile())).find("SECRET"), std::string::npos);
  EXPECT_EQ(load_social_session(protection, profile(), true, session.origin), session);
}

TEST_F(SealedSession, AFailedSaveIsReportedAndLeavesTheOldFile) {
  platform::SealedBoxProtection protection(nullptr, key_file());
  ASSERT_TRUE(save_social_session(protection, profile(), session));
  std::string before = test_support::read(social_session_path(profile()));
  ::chmod(profile().c_str(), 0500);
  SocialSession other = session;
  other.access_token = "newer";
  auto saved = save_social_session(protection, profile(), other);
  ::chmod(profile().c_str(), 0700);
  if (::geteuid() != 0) {
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("无法保存好友会话: ")) << saved.error();
    EXPECT_EQ(test_support::read(social_session_path(profile())), before);
  }
  // A missing folder is made first.
  EXPECT_TRUE(write_social_file(dir() / "a" / "b" / "c.json", "{}"));
  // No key file can be made: the sealing failure's own text, nothing written.
  platform::SealedBoxProtection nowhere(nullptr, fs::path());
  auto refused = save_social_session(nowhere, dir() / "elsewhere", session);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "无法使用系统安全存储加密好友凭证。");
  EXPECT_FALSE(fs::exists(dir() / "elsewhere"));
}

TEST_F(SealedSession, TheHomeCacheNeedsAProfileAndASession) {
  platform::SealedBoxProtection protection(nullptr, key_file());
  Json home{{"profile", {{"id", "p1"}, {"name", "Mochi"}}},
            {"contacts", Json::array({{{"id", "f1"}, {"friend", true}, {"unread", 2}}})}};
  ASSERT_TRUE(save_home_cache(profile(), session.origin, home, 1700000000));
  EXPECT_EQ(mode_of(social_home_cache_path(profile())), 0600u);
  EXPECT_EQ(load_home_cache(profile(), session.origin), home);
  EXPECT_FALSE(load_home_cache(profile(), "https://other.example"));

  auto signed_out = load_social_manager(std::nullopt, protection, profile(), false, env_with({{"TOVUNA_SOCIAL_URL", session.origin}}));
  EXPECT_FALSE(signed_out->cached_home()) << "no session, no cache";
  ASSERT_TRUE(save_social_session(protection, profile(), session));
  auto signed_in = load_social_manager(code_a, protection, profile(), false, env_with({{"TOVUNA_SOCIAL_URL", session.origin}}));
  SocialSummary s = snapshot_social_summary(*signed_in);
  EXPECT_TRUE(s.signed_in);
  EXPECT_EQ(s.pet_name, "Mochi");
  EXPECT_EQ(s.unread_count, 2u);
  EXPECT_EQ(s.pending_invite, code_a) << "the start's invite";

  write(social_home_cache_path(profile()), json::compact(Json{{"origin", session.origin}, {"cachedAt", 1}, {"home", {{"contacts", Json::array()}}}}));
  EXPECT_FALSE(load_home_cache(profile(), session.origin)) << "a home without profile";
}

// ---- the home reply and the summary --------------------------------------------------------------

TEST(HomeSnapshot, CountsListsAndOrdersTheFriends) {
  SocialManager m({"https://s.example", "https://s.example/invite/"}, std::nullopt, std::nullopt);
  Json contacts = Json::array();
  for (int i = 0; i < 25; ++i)
    contacts.push_back({{"id", "f" + std::to_string(i)}, {"name", "n" + std::to_string(100 + i)}, {"friend", true}});
  contacts[3]["id"] = "";                       // counted, not listed
  contacts[5]["unread"] = 4;
  contacts[6]["unread"] = 4;
  contacts[6]["name"] = "Zed";                  // equal unread and interactions: byte order, "Z" < "n"
  contacts[7]["todayInteractions"] = 9;
  contacts[8]["mood"] = "   ";
  contacts[8]["breed"] = " Siamese ";
  contacts[9]["breed"] = "persian";
  contacts[10]["unread"] = -2;                  // a negative count counts as absent
  contacts.push_back({{"id", "stranger"}, {"friend", false}, {"unread", 3}});
  Json home{{"contacts", contacts},
            {"requests", Json::array({{{"incoming", true}}, {{"incoming", false}}, {{"incoming", true}}, 7})}};
  m.apply_home_snapshot(home);
  SocialSummary s = snapshot_social_summary(m);
  EXPECT_EQ(s.friend_count, 25u);
  EXPECT_EQ(s.unread_count, 11u);
  EXPECT_EQ(s.incoming_requests, 2u);
  ASSERT_EQ(s.quick_friends.size(), 20u);
  EXPECT_EQ(s.quick_friends[0].name, "Zed");
  EXPECT_EQ(s.quick_friends[1].id, "f5");
  EXPECT_EQ(s.quick_friends[2].id, "f7");
  for (const auto& f : s.quick_friends) EXPECT_FALSE(f.id.empty());
  auto f8 = std::ranges::find(s.quick_friends, std::string("f8"), &QuickFriendSummary::id);
  ASSERT_NE(f8, s.quick_friends.end());
  EXPECT_EQ(f8->mood, "🐟 摸鱼中");
  EXPECT_EQ(f8->breed, "siamese");
  EXPECT_EQ(std::ranges::find(s.quick_friends, std::string("f9"), &QuickFriendSummary::id)->breed, "ragdoll");

  // A reply of the wrong shape empties the counters and the list; the profile stays.
  m.apply_profile_result({{"id", "me"}, {"name", "Mochi"}, {"dnd", true}, {"mood", 5}});
  m.apply_home_snapshot({{"contacts", "nope"}});
  s = snapshot_social_summary(m);
  EXPECT_EQ(s.friend_count, 0u);
  EXPECT_TRUE(s.quick_friends.empty());
  EXPECT_EQ(s.pet_name, "Mochi");
  EXPECT_TRUE(s.dnd);
  EXPECT_FALSE(s.mood);

  OrderedJson j = social_summary_to_json(s);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"configured", "signedIn", "serviceUrl", "inviteUrl", "pendingInvite", "petId",
                                            "petName", "dnd", "unreadCount", "incomingRequests", "friendCount",
                                            "quickFriends"}))
      << "mood left out while unknown";
}

TEST(SocialTables, TrayLabelAndBreeds) {
  EXPECT_EQ(friends_tray_label(0), "🐾 宠物好友");
  EXPECT_EQ(friends_tray_label(1), "🐾 宠物好友 (1)");
  EXPECT_EQ(friends_tray_label(99), "🐾 宠物好友 (99)");
  EXPECT_EQ(friends_tray_label(100), "🐾 宠物好友 (99+)");
  EXPECT_EQ(normalize_social_breed("Golden-Chinchilla"), "golden-chinchilla");
  EXPECT_EQ(normalize_social_breed("RAGDOLL"), "ragdoll");
  EXPECT_EQ(normalize_social_breed(""), "ragdoll");
}

// A page's usage batch as the native side sends it on: rebuilt from what it may hold, or refused.
TEST(UsageBatch, RebuiltFromWhatItMayHoldOrRefused) {
  const Json good = Json::parse(R"({"anonId": "0123456789abcdef0123456789abcdef", "platform": "linux",
    "appVersion": "0.6.3+2026.12.1", "events": [{"name": "tab_switch", "props": {"tab": "cats"}}]})");
  auto with = [&](const char* key, Json value) {
    Json b = good;
    b[key] = std::move(value);
    return b;
  };
  auto kept = checked_usage_batch(with("extra", "a token"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, good) << "only the four fields go";

  // Refused whole: [what, batch].
  const std::pair<const char*, Json> refused[] = {
      {"not a record", Json::array()},
      {"short id", with("anonId", "abc")},
      {"id of 65", with("anonId", std::string(65, 'a'))},
      {"id with a space", with("anonId", "0123456789 abcdef")},
      {"id a number", with("anonId", 12345678901234)},
      {"unknown platform", with("platform", "Linux")},
      {"empty version", with("appVersion", "")},
      {"version of 33", with("appVersion", std::string(33, '1'))},
      {"version with a newline", with("appVersion", "0.6.3\n")},
      {"no events", with("events", Json::array())},
      {"events not a list", with("events", Json::object())},
      {"26 events", with("events", Json(std::vector<Json>(26, Json{{"name", "panel_open"}})))},
      {"no event left", with("events", Json::parse(R"([{"name": ""}, {"name": "a b"}, {"name": 3}, "panel_open"])"))},
  };
  for (const auto& [what, batch] : refused) EXPECT_FALSE(checked_usage_batch(batch)) << what;

  EXPECT_TRUE(checked_usage_batch(with("anonId", "anon_fallback"))) << "the page's id when storage fails";
  EXPECT_TRUE(checked_usage_batch(with("appVersion", std::string(32, '1'))));
  EXPECT_TRUE(checked_usage_batch(with("events", Json(std::vector<Json>(25, Json{{"name", "panel_open"}}))))) << "25 go";

  // Per event: [props sent, props kept].
  const std::pair<const char*, const char*> props[] = {
      {R"({"tab": "cats", "n": 3, "f": 1.5, "on": false})", R"({"tab": "cats", "n": 3, "f": 1.5, "on": false})"},
      {R"({"obj": {"a": 1}, "list": [1], "nul": null})", "{}"},
      {R"({"bad key": 1, "": 2, "1st": 3, "ok_1": 4})", R"({"ok_1": 4})"},
      {R"("not a record")", "{}"},
  };
  for (const auto& [sent, expected] : props) {
    auto b = checked_usage_batch(with("events", Json::array({Json{{"name", "studio_save"}, {"props", Json::parse(sent)}}})));
    ASSERT_TRUE(b) << sent;
    EXPECT_EQ((*b)["events"][0]["props"], Json::parse(expected)) << sent;
  }
  std::string t48;
  for (int i = 0; i < 48; ++i) t48 += "字";
  std::string t49 = t48 + "字";
  auto texts = checked_usage_batch(with("events", Json::array({Json{{"name", "x"}, {"props", {{"a", t48}, {"b", t49}}}}})));
  ASSERT_TRUE(texts);
  EXPECT_EQ((*texts)["events"][0]["props"], (Json{{"a", t48}})) << "48 characters go, 49 do not";
  Json many = Json::object();
  for (int i = 0; i < 20; ++i) many["k" + std::to_string(100 + i)] = i;
  auto capped = checked_usage_batch(with("events", Json::array({Json{{"name", "x"}, {"props", many}}})));
  ASSERT_TRUE(capped);
  EXPECT_EQ((*capped)["events"][0]["props"].size(), usage_props_max);

  // A search's typed text never leaves, whatever page sent it; its length does.
  auto search = checked_usage_batch(with("events", Json::array({
      Json{{"name", "toolbox_search_empty"}, {"props", {{"q", "我的密码"}, {"qLen", 4}}}}, Json{{"name", std::string(49, 'n')}}})));
  ASSERT_TRUE(search);
  EXPECT_EQ((*search)["events"], Json::parse(R"([{"name": "toolbox_search_empty", "props": {"qLen": 4}}])"))
      << "a name over 48 is dropped, not cut";
}

// ---- invites -------------------------------------------------------------------------------------

struct FindCase {
  const char* name;
  std::string text;
  std::optional<std::string> code;
};
class FindInvite : public testing::TestWithParam<FindCase> {};
TEST(FriendInteraction, ReadFromTheServiceReply) {
  struct Row { const char* reply; const char* payload; };  // payload "" = no interaction
  for (const Row& r : {Row{"null", ""}, Row{"[]", ""}, Row{R"({"kind":""})", ""}, Row{R"({"kind":7})", ""},
                       Row{R"({"sender":"Mochi"})", ""},
                       Row{R"({"kind":"peek"})", R"({"kind":"peek","sender":"好友小猫"})"},
                       Row{R"({"kind":"treat","sender":"","senderId":5,"breed":"Persian","body":"<b>x</b>"})",
                           R"({"kind":"treat","sender":"","breed":"Persian","body":"<b>x</b>"})"},
                       Row{R"({"body":"b","senderId":"f1","sender":7,"kind":"whisper","extra":1})",
                           R"({"kind":"whisper","sender":"好友小猫","senderId":"f1","body":"b"})"}}) {
    auto got = parse_friend_interaction(Json::parse(r.reply));
    if (!*r.payload) {
      EXPECT_FALSE(got) << r.reply;
      continue;
    }
    ASSERT_TRUE(got) << r.reply;
    EXPECT_EQ(json::compact(*got), r.payload) << "members in their order";
  }
}

class HeaderSweep : public test_support::TempDirTest {};
TEST_F(HeaderSweep, OnlyOldLeftoversGo) {
  fs::create_directories(dir() / "tmp");
  auto now = fs::file_time_type::clock::now();
  std::map<std::string, std::chrono::seconds> files = {{"tovuna-social-hdr-1.cfg", std::chrono::minutes(10)},
                                                       {"tovuna-social-hdr-2.cfg", std::chrono::seconds(30)},
                                                       {"tovuna-social-hdr-3.txt", std::chrono::minutes(10)},
                                                       {"other-1.cfg", std::chrono::minutes(10)}};
  for (const auto& [name, age] : files) {
    std::ofstream(dir() / "tmp" / name) << "x";
    fs::last_write_time(dir() / "tmp" / name, now - age);
  }
  sweep_header_files(dir(), now);
  EXPECT_FALSE(fs::exists(dir() / "tmp" / "tovuna-social-hdr-1.cfg"));
  for (const char* kept : {"tovuna-social-hdr-2.cfg", "tovuna-social-hdr-3.txt", "other-1.cfg"})
    EXPECT_TRUE(fs::exists(dir() / "tmp" / kept)) << kept;
  sweep_header_files(dir() / "missing", now);  // no folder: nothing to do
}

TEST_P(FindInvite, InCopiedText) { EXPECT_EQ(invite::find_invite_in_text(GetParam().text), GetParam().code); }
INSTANTIATE_TEST_SUITE_P(
    Cases, FindInvite,
    testing::Values(
        FindCase{"full_width_brackets", "快来 （tovuna://invite?token=" + code_a + "）", code_a},
        FindCase{"upper_case_link", "TOVUNA://INVITE?TOKEN=" + std::string(64, 'A'), code_a},
        FindCase{"chinese_brackets_and_stop", "【tovuna://invite/?token=" + code_a + "】。", code_a},
        FindCase{"quoted_web_page", "see \"" + builtin_invite_prefixes()[0] + "#" + code_b + "\", ok", code_b},
        FindCase{"first_of_two_links", "tovuna://invite?token=" + code_b + "\ntovuna://invite?token=" + code_a, code_b},
        FindCase{"bad_first_then_good", "tovuna://invite?token=123 tessalune://invite?token=" + code_a, code_a},
        FindCase{"bare_code_has_no_prefix", code_a, std::nullopt},
        FindCase{"unknown_host", "https://else.example/invite#" + code_a, std::nullopt},
        FindCase{"ideographic_space_splits", "hi\u3000tovuna://invite?token=" + code_a, code_a},
        FindCase{"over_2048_bytes", std::string(2049 - 87, 'x') + " tovuna://invite?token=" + code_a, std::nullopt},
        FindCase{"exactly_2048_bytes", std::string(2048 - 87, 'x') + " tovuna://invite?token=" + code_a, code_a},
        FindCase{"blank", "  \n ", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FindInvite, TheConfiguredInvitePageCountsToo) {
  std::string link = "http://127.0.0.1:8787/invite/#" + code_a;
  EXPECT_FALSE(invite::find_invite_in_text(link));
  EXPECT_EQ(invite::find_invite_in_text(link, "http://127.0.0.1:8787/invite/"), code_a);
}

TEST(ClipboardText, CutsAndRefusesAsTheProgramReadsIt) {
  EXPECT_EQ(platform::clipboard_text(std::string("ab\0cd", 5), false, 10), "ab");
  EXPECT_EQ(platform::clipboard_text("abcdef", false, 4), "abcd");
  EXPECT_EQ(platform::clipboard_text("a\xF0\x9F\x90\xBE", false, 2), "a") << "a pair that would not fit whole";
  EXPECT_EQ(platform::clipboard_text("a\xF0\x9F\x90\xBE", false, 3), "a\xF0\x9F\x90\xBE");
  EXPECT_FALSE(platform::clipboard_text("a\xED\xA0\x80z", false, 10)) << "an unpaired surrogate";
  EXPECT_FALSE(platform::clipboard_text("a\xC3", false, 10));
  EXPECT_EQ(platform::clipboard_text("caf\xE9", true, 10), "caf\xC3\xA9") << "Latin-1";
  EXPECT_FALSE(platform::clipboard_text("", false, 10));
}

// ---- the pending invite by source, and the commands ------------------------------------------------

namespace {
class InviteCommands : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    manager = std::make_unique<SocialManager>(SocialServiceConfig{"http://127.0.0.1:8787", "http://127.0.0.1:8787/invite/"},
                                              std::nullopt, std::nullopt);
    ctx.social = manager.get();
    ctx.clipboard = &clipboard;
    ctx.bridge = &bridge;
    desk.set_listener(&bridge);
    ASSERT_TRUE(desk.open_window(pet::window_config("main")).has_value());
    for (const char* e : {"tovuna-invite-received", "tovuna-social-summary"})
      desk.page_posts("main", json::compact(Json{{"kind", "listen"}, {"event", e}}));
  }
  // The reply, which a background body sends from the worker pool.
  Json invoke(std::string_view cmd, const Json& args = Json::object()) {
    desk.clear_sent();
    desk.page_posts("main", json::compact(Json{{"kind", "invoke"}, {"id", ++id}, {"cmd", cmd}, {"args", args}}));
    Json reply;
    test_support::run_until([&] {
      desk.run_posted();
      for (const auto& s : desk.sent()) {
        Json m = Json::parse(s.text);
        if (m["kind"] == "reply" && m["id"] == id) reply = m;
      }
      return !reply.is_null();
    });
    return reply;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> v;
    for (const auto& s : desk.sent()) {
      Json m = Json::parse(s.text);
      if (m["kind"] == "event") v.push_back(m["event"]);
    }
    return v;
  }
  void copy(std::string text) { clipboard.set({{"UTF8_STRING", std::move(text)}}); }

  fake::Desktop desk;
  fake::Clipboard clipboard;
  commands::Context ctx;
  core::WorkerPool pool{1};
  commands::Dispatcher dispatcher{commands::catalogue(), ctx, pool};
  commands::Bridge bridge{desk, dispatcher, &commands::allowed_outside_capability};
  std::unique_ptr<SocialManager> manager;
  int id = 0;
};
}  // namespace

TEST_F(InviteCommands, AClipboardInviteIsOfferedUntilDismissedAndNeverAgain) {
  copy("加我好友 http://127.0.0.1:8787/invite/#" + code_a);
  Json r = invoke("social_check_clipboard_invite");
  EXPECT_EQ(r["value"], code_a) << r;
  EXPECT_EQ(events(), (std::vector<std::string>{"tovuna-invite-received", "tovuna-social-summary"}));
  EXPECT_EQ(invoke("social_status")["value"]["pendingInvite"], code_a);
  // The same code again: announced again, unchanged.
  EXPECT_EQ(invoke("social_check_clipboard_invite")["value"], code_a);
  EXPECT_EQ(events().size(), 2u);

  r = invoke("social_dismiss_invite");
  EXPECT_EQ(r["value"], nullptr);
  EXPECT_EQ(events(), (std::vector<std::string>{"tovuna-social-summary"}));
  EXPECT_EQ(invoke("social_status")["value"]["pendingInvite"], nullptr);
  EXPECT_EQ(invoke("social_check_clipboard_invite")["value"], nullptr);
  EXPECT_TRUE(events().empty()) << "a dismissed code is never offered again";

  // Nothing to find: no text, a held clipboard, a dismissed code; a fresh one is offered.
  clipboard.set({{"image/png", "x"}});
  EXPECT_EQ(invoke("social_check_clipboard_invite")["value"], nullptr);
  clipboard.set_answering(false);
  EXPECT_EQ(invoke("social_check_clipboard_invite")["ok"], true);
  clipboard.set_answering(true);
  copy("tovuna://invite?token=" + code_b);
  EXPECT_EQ(invoke("social_check_clipboard_invite")["value"], code_b);
  EXPECT_EQ(invoke("social_cached_home")["value"], nullptr);
}

TEST_F(InviteCommands, PendingRulesPerSource) {
  manager->ignore_invite(code_a);  // the user's own invite
  EXPECT_FALSE(manager->offer_clipboard_invite(code_a));
  EXPECT_FALSE(manager->pending_invite());

  // A second start hands over even a dismissed code, announces it and opens the panel.
  setup::SetupContext c;
  std::vector<std::string> emitted;
  int panels = 0;
  c.social = {manager.get(), [&](std::string_view e, const Json&) { emitted.emplace_back(e); }, [&] { ++panels; }};
  EXPECT_TRUE(setup::take_handed_over_invite(c, "  tovuna://invite?token=" + code_a + "///\n"));
  EXPECT_EQ(manager->pending_invite(), code_a);
  EXPECT_EQ(emitted, (std::vector<std::string>{"tovuna-invite-received", "tovuna-social-summary"}));
  EXPECT_EQ(panels, 1);
  EXPECT_FALSE(setup::take_handed_over_invite(c, "not an invite"));
  EXPECT_FALSE(setup::take_handed_over_invite(c, std::nullopt)) << "a plain request to show the pet";
  EXPECT_EQ(panels, 1);
  EXPECT_EQ(manager->pending_invite(), code_a);

  // Account deletion clears the pending invite but keeps the dismissed ones.
  manager->sign_out();
  EXPECT_FALSE(manager->pending_invite());
  EXPECT_FALSE(manager->offer_clipboard_invite(code_a));
}

// ---- the paws typing along with the friends panel ------------------------------------------------

TEST(TypingTaps, OneTapPer90MsKeysAsShownAndTheKeyUpAfter) {
  input::SharedState state;
  std::mutex m;
  std::vector<Json> sent;
  std::uint64_t now = 1000;
  auto taps = std::make_unique<input::TypingTaps>(
      state, [&](const Json& e) { std::lock_guard l(m); sent.push_back(e); }, [&] { return now; });
  auto letter = [](std::optional<std::uint32_t> k) {
    return k && std::string_view(input_hook::HookProcedures::ime_letters).find(static_cast<char>(*k)) != std::string_view::npos;
  };
  EXPECT_EQ(taps->tap(65), 65u);
  now += 89;
  EXPECT_FALSE(taps->tap(66)) << "under 90 ms after the last tap";
  now += 1;
  EXPECT_EQ(taps->tap(66), 66u);
  struct Row { std::optional<std::int64_t> vk; bool placeholder; };
  std::uint32_t last_placeholder = 0;
  for (const Row& r : {Row{std::nullopt, true}, Row{16, true}, Row{162, true}, Row{7, true}, Row{224, true},
                       Row{8, false}, Row{223, false}, Row{159, false}}) {
    now += 100;
    auto k = taps->tap(r.vk);
    ASSERT_TRUE(k);
    if (r.placeholder) {
      EXPECT_TRUE(letter(k)) << *k;
      last_placeholder = *k;
    } else {
      EXPECT_EQ(static_cast<std::int64_t>(*k), *r.vk);
    }
  }
  EXPECT_EQ(state.last_ime_substitute.load(), last_placeholder) << "shared with the hook";
  EXPECT_EQ(state.ime_substitute_counter.load(), 5u);
  now += 100;
  state.privacy_active = true;
  EXPECT_FALSE(taps->tap(65)) << "a password field has the focus";
  state.privacy_active = false;
  state.input_suspended = true;
  EXPECT_FALSE(taps->tap(65)) << "input is suspended";
  state.input_suspended = false;

  ASSERT_TRUE(test_support::run_until([&] {
    std::lock_guard l(m);
    return sent.size() == 20;
  })) << "each keyDown gets its keyUp";
  std::lock_guard l(m);
  EXPECT_EQ(sent[0], Json({{"kind", "keyDown"}, {"vk", 65}, {"scan", 0}, {"repeat", false}}));
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Json& e) { return e == Json({{"kind", "keyUp"}, {"vk", 65}, {"scan", 0}}); }), 1);
}

TEST(TypingTaps, AKeyUpStillDueIsSentWhenTheyGo) {
  input::SharedState state;
  std::vector<Json> sent;
  {
    input::TypingTaps taps(state, [&](const Json& e) { sent.push_back(e); });
    ASSERT_TRUE(taps.tap(70));
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["kind"], "keyUp");
}

TEST_F(InviteCommands, TheTypingTapCommandPlaysOnThePet) {
  input::SharedState state;
  input::TypingTaps taps(state, [&](const Json& e) { bridge.emit("main", "zuno-input", e); });
  ctx.typing_taps = &taps;
  desk.page_posts("main", json::compact(Json{{"kind", "listen"}, {"event", "zuno-input"}}));
  Json r = invoke("emit_friends_typing_tap", {{"vk", 65}});
  EXPECT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["value"], nullptr);
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events()[0], "zuno-input");
  EXPECT_EQ(invoke("emit_friends_typing_tap", {{"vk", "A"}})["ok"], false) << "vk is an integer";
}
