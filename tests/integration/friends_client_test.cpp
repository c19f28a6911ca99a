// The friends client against a real friends service on loopback (friends_service.py): sign-up
// with no password, the sealed session, naming the pet, the refresh after a 401 and the one
// resend, the operations' rules, and the account's deletion.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/http_client.h"
#include "platform/data_protection.h"
#include "python_server.h"
#include "social/operations.h"
#include "social/social_manager.h"

using namespace pimbrel;
using namespace pimbrel::social;
namespace fs = std::filesystem;

namespace {
class FriendsService : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.ports.is_object()) << "friends_service.py did not start";
    base = "http://127.0.0.1:" + std::to_string(service.port("http"));
    profile = service.dir / "profile";
    manager = std::make_unique<SocialManager>(SocialServiceConfig{base, base + "/invite/"}, std::nullopt, std::nullopt);
    t.protection = &protection;
    t.profile_dir = profile;
    fx.emit = [this](std::string_view, std::string_view event, const Json&) { events.emplace_back(event); };
    fx.cat_breed = [] { return std::string("Siamese"); };
  }
  Json log() {
    http_client::Request r;
    r.url = base + "/log";
    r.allow_loopback_http = true;
    auto got = http_client::perform(r);
    return got ? Json::parse(got->body) : Json();
  }
  void control(const Json& value) {
    http_client::Request r;
    r.method = "POST";
    r.url = base + "/control";
    r.body = value.dump();
    r.allow_loopback_http = true;
    ASSERT_TRUE(http_client::perform(r));
  }
  std::vector<std::string> paths() {
    std::vector<std::string> v;
    for (const Json& e : log()) v.push_back(e["path"]);
    return v;
  }

  test_support::PythonServer service{"friends_service.py", "friends"};
  std::string base;
  fs::path profile;
  platform::SealedBoxProtection protection{nullptr, service.dir / "config" / "data-protection.key"};
  Transport t;
  Effects fx;
  std::vector<std::string> events;
  std::unique_ptr<SocialManager> manager;
};
}  // namespace

TEST_F(FriendsService, ConnectSignsUpSealsTheSessionAndNamesThePet) {
  auto reply = connect_social_account(t, *manager, fx, std::string("   "));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["name"], "托芙娜");
  EXPECT_EQ((*reply)["breed"], "siamese");
  auto session = manager->session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->origin, base);
  std::ifstream in(social_session_path(profile), std::ios::binary);
  std::string sealed((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(sealed.find(session->access_token), std::string::npos);
  EXPECT_EQ(load_social_session(protection, profile, false, base), session);
  EXPECT_EQ(events, std::vector<std::string>{"tovuna-social-summary"});
  EXPECT_EQ(snapshot_social_summary(*manager).pet_name, "托芙娜");

  Json first = log();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["authorization"], nullptr) << "sign-up carries no token";
  EXPECT_EQ(first[0]["agent"], "Tovuna-Pet/0.6.3");
  EXPECT_EQ(first[1]["authorization"], "Bearer " + session->access_token) << "the token arrives unchanged";

  // Signed in: only the profile update, a rename.
  ASSERT_TRUE(connect_social_account(t, *manager, fx, std::string(" Bun ")));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/auth/v1/signup", "/rest/v1/rpc/pet_social", "/rest/v1/rpc/pet_social"}));
  EXPECT_EQ(snapshot_social_summary(*manager).pet_name, "Bun");
}

TEST_F(FriendsService, ARefusedTokenIsRefreshedOnceAndTheSecondRefusalReported) {
  ASSERT_TRUE(connect_social_account(t, *manager, fx, std::nullopt));
  std::string before = manager->session()->access_token;
  control({{"unauthorized", 1}});
  auto home = execute_social_rpc(t, *manager, fx, "home", Json::object());
  ASSERT_TRUE(home) << home.error();
  EXPECT_NE(manager->session()->access_token, before);
  EXPECT_EQ(load_social_session(protection, profile, false, base), manager->session()) << "the new tokens are saved";
  EXPECT_EQ(snapshot_social_summary(*manager).unread_count, 2u);
  EXPECT_TRUE(manager->cached_home());

  control({{"unauthorized", 2}});
  auto refused = execute_social_rpc(t, *manager, fx, "read", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "本机好友凭证已失效，请重新连接。");
  auto p = paths();
  EXPECT_EQ(std::count(p.begin(), p.end(), "/auth/v1/token?grant_type=refresh_token"), 2);
  EXPECT_TRUE(manager->session()) << "a refused token does not sign the user out";
}

TEST_F(FriendsService, OperationsRulesAndErrorReplies) {
  ASSERT_TRUE(connect_social_account(t, *manager, fx, std::nullopt));
  std::size_t seen = log().size();
  EXPECT_EQ(execute_social_rpc(t, *manager, fx, "profile ", Json::object()).error(), "不支持的好友操作。");
  EXPECT_EQ(execute_social_rpc(t, *manager, fx, "redeem", {{"token", std::string(64, 'A')}}).error(),
            "请输入有效的邀请链接或 64 位邀请码。");
  EXPECT_EQ(log().size(), seen) << "refused before any request";

  auto invite = execute_social_rpc(t, *manager, fx, "invite", Json::object());
  ASSERT_TRUE(invite);
  EXPECT_EQ((*invite)["link"], base + "/invite/#" + std::string(64, 'c'));
  EXPECT_FALSE(manager->offer_clipboard_invite(std::string(64, 'c'))) << "one's own invite is never offered";

  manager->set_pending_invite(std::string(64, 'd'));
  ASSERT_TRUE(execute_social_rpc(t, *manager, fx, "redeem", {{"token", "https://x.example/invite/#" + std::string(64, 'd')}}));
  EXPECT_EQ(log().back()["body"]["payload"]["token"], std::string(64, 'd'));
  EXPECT_FALSE(manager->pending_invite());

  auto echoed = execute_social_rpc(t, *manager, fx, "history", nullptr);
  ASSERT_TRUE(echoed);
  EXPECT_EQ((*echoed)["echo"], Json::object()) << "no payload sends an empty object";

  struct Scripted { int status; const char* body; const char* message; };
  for (const Scripted& s : {Scripted{404, R"({"message":"pet not found"})", "没有找到这只宠物，请核对宠物 ID。"},
                            Scripted{429, R"({"message":"Too Many Requests"})", "操作太频繁，请稍后再试。"},
                            Scripted{500, "", "好友服务暂时无法完成操作，请稍后重试。"},
                            Scripted{403, R"({"message":"invalid invite"})", "邀请已失效、撤销或过期。"}}) {
    control({{"next", {{"status", s.status}, {"body", s.body}}}});
    auto r = execute_social_rpc(t, *manager, fx, "lookup", Json::object());
    ASSERT_FALSE(r) << s.status;
    EXPECT_EQ(r.error(), s.message) << s.status;
  }
  control({{"next", {{"status", 200}, {"body", std::string(max_reply_bytes + 10, ' ')}}}});
  EXPECT_FALSE(execute_social_rpc(t, *manager, fx, "lookup", Json::object())) << "a 2xx reply over 2 MiB is an error";
}

TEST_F(FriendsService, DeletionRemovesTheFilesAndSignsOut) {
  EXPECT_EQ(delete_social_account(t, *manager, fx).error(), "当前尚未创建宠物好友账号。");
  EXPECT_TRUE(log().empty());
  ASSERT_TRUE(connect_social_account(t, *manager, fx, std::nullopt));
  ASSERT_TRUE(execute_social_rpc(t, *manager, fx, "home", Json::object()));
  ASSERT_TRUE(fs::exists(social_home_cache_path(profile)));
  manager->set_pending_invite(std::string(64, 'e'));
  auto deleted = delete_social_account(t, *manager, fx);
  ASSERT_TRUE(deleted) << deleted.error();
  SocialSummary s = snapshot_social_summary(*manager);
  EXPECT_FALSE(s.signed_in);
  EXPECT_FALSE(s.pending_invite);
  EXPECT_TRUE(s.quick_friends.empty());
  EXPECT_FALSE(fs::exists(social_session_path(profile)));
  EXPECT_FALSE(fs::exists(social_home_cache_path(profile)));
}

TEST(FriendsTransport, TrustedHostsAndRoads) {
  using enum http_client::Proxy;
  EXPECT_TRUE(is_trusted_host("https://api.tovuna.net/v1"));
  EXPECT_TRUE(is_trusted_host("https://TOVUNA.APP"));
  EXPECT_TRUE(is_trusted_host("http://[::1]:80/x"));
  EXPECT_FALSE(is_trusted_host("https://eviltovuna.net"));
  EXPECT_FALSE(is_trusted_host("ftp://tovuna.net"));
  EXPECT_EQ(client_order("http://127.0.0.1:1", true), (std::vector{direct}));
  EXPECT_EQ(client_order("https://a.tovuna.net", false), (std::vector{direct, system}));
  EXPECT_EQ(client_order("https://other.example", true), (std::vector{system, direct}));
  EXPECT_EQ(client_order("https://other.example", false), (std::vector{direct}));
  auto s = parse_token_response("b", {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 3600}}, 1000);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->expires_at, 4600);
  EXPECT_EQ(parse_token_response("b", {{"access_token", "a"}, {"refresh_token", "r"}}, 1000)->expires_at, 1900);
  EXPECT_EQ(parse_token_response("b", {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_at", 7}}, 1000)->expires_at, 7);
  EXPECT_FALSE(parse_token_response("b", {{"access_token", ""}, {"refresh_token", "r"}}, 1000));
}
