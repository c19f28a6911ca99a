// The friends client against a real friends service on loopback (friends_service.py): sign-up
// with no password, the sealed session, naming the pet, the refresh after a 401 and the one
// resend, the operations' rules, usage batches, the account's deletion, and the service over TLS
// and through a CONNECT proxy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/http_client.h"
#include "platform/data_protection.h"
#include "python_server.h"
#include "social/operations.h"
#include "social/social_manager.h"
#include "social/watcher.h"

using namespace pimbrel;
using namespace pimbrel::social;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
class FriendsService : public testing::Test {
protected:
  explicit FriendsService(std::vector<std::string> more = {}) : service("friends_service.py", "friends", std::move(more)) {}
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

  test_support::PythonServer service;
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

TEST_F(FriendsService, UsageBatchesGoOnlySignedInAndAsChecked) {
  Json batch = Json::parse(R"({"anonId": "0123456789abcdef0123456789abcdef", "platform": "linux", "appVersion": "0.6.3",
    "token": "not for the service", "events": [{"name": "toolbox_search_empty", "props": {"q": "我的密码", "qLen": 4}},
    {"name": "tab_switch", "props": {"tab": "friends", "deep": {"a": 1}}, "ts": 1750000000000}]})");
  auto signed_out = execute_social_rpc(t, *manager, fx, "analytics_batch", batch);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "请先开启宠物好友。");
  EXPECT_TRUE(log().empty()) << "nothing leaves while signed out";

  ASSERT_TRUE(connect_social_account(t, *manager, fx, std::nullopt));
  std::size_t seen = log().size();
  Json too_many = batch;
  too_many["events"] = Json(std::vector<Json>(26, Json{{"name", "panel_open"}}));
  EXPECT_EQ(execute_social_rpc(t, *manager, fx, "analytics_batch", too_many).error(), "使用统计的格式不对，未发送。");
  EXPECT_EQ(log().size(), seen) << "a refused batch is never sent";

  ASSERT_TRUE(execute_social_rpc(t, *manager, fx, "analytics_batch", batch));
  EXPECT_EQ(log().back()["body"]["payload"], Json::parse(R"({"anonId": "0123456789abcdef0123456789abcdef",
    "platform": "linux", "appVersion": "0.6.3", "events": [{"name": "toolbox_search_empty", "props": {"qLen": 4}},
    {"name": "tab_switch", "props": {"tab": "friends"}}]})"));
}

// Two writers: a home refresh (the watcher's or a page's) is still on its way when the panel
// deletes the account; its reply, or the token refresh it needed, must not bring anything back.
TEST_F(FriendsService, ADeletionIsNotUndoneByAReplyStillOnItsWay) {
  std::mutex tray_mutex;
  std::vector<std::uint64_t> tray;
  fx.tray_count = [&](std::uint64_t n) {
    std::lock_guard lock(tray_mutex);
    tray.push_back(n);
  };
  struct Row { const char* what; const char* held; bool refused_first; };
  for (const Row& row : {Row{"the home reply", "/rest/v1/rpc/pet_social", false},
                         Row{"the token refresh", "/auth/v1/token?grant_type=refresh_token", true}}) {
    ASSERT_TRUE(connect_social_account(t, *manager, fx, std::nullopt)) << row.what;
    ASSERT_TRUE(execute_social_rpc(t, *manager, fx, "home", Json::object())) << row.what;
    ASSERT_EQ(snapshot_social_summary(*manager).unread_count, 2u);
    if (row.refused_first) control({{"unauthorized", 1}});
    control({{"hold", {{"path", row.held}, {"ms", 700}}}});
    auto held_count = [&] {
      auto p = paths();
      return std::count(p.begin(), p.end(), row.held);
    };
    const auto before = held_count();
    std::optional<Result<Json>> late;
    std::jthread refresh([&] { late = execute_social_rpc(t, *manager, fx, "home", Json::object()); });
    for (int i = 0; i < 500 && held_count() == before; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GT(held_count(), before) << row.what << ": the request never reached the service";
    auto deleted = delete_social_account(t, *manager, fx);
    ASSERT_TRUE(deleted) << row.what << ": " << deleted.error();
    refresh.join();

    ASSERT_TRUE(late);
    EXPECT_FALSE(*late) << row.what << ": the late reply was taken";
    if (!*late) EXPECT_EQ(late->error(), "请先开启宠物好友。") << row.what;
    SocialSummary s = snapshot_social_summary(*manager);
    EXPECT_FALSE(s.signed_in) << row.what;
    EXPECT_EQ(s.unread_count, 0u) << row.what;
    EXPECT_EQ(s.friend_count, 0u) << row.what;
    EXPECT_TRUE(s.quick_friends.empty()) << row.what;
    EXPECT_FALSE(s.pet_id) << row.what;
    EXPECT_FALSE(manager->cached_home()) << row.what;
    EXPECT_FALSE(fs::exists(social_home_cache_path(profile))) << row.what << ": the cache came back";
    EXPECT_FALSE(fs::exists(social_session_path(profile))) << row.what << ": the session came back";
    std::lock_guard lock(tray_mutex);
    EXPECT_EQ(tray.back(), 0u) << row.what;
  }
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

// ---- over TLS, and through a proxy ------------------------------------------------------------

namespace {
// The same service also over TLS under a throwaway authority, beside a CONNECT proxy that reaches
// it as friends.test and as localhost at a port dead on this machine. Every request's road is
// written down on its way to the real client.
class FriendsOverTls : public FriendsService {
protected:
  FriendsOverTls() : FriendsService({"--tls"}) {}
  void SetUp() override {
    FriendsService::SetUp();
    ASSERT_TRUE(service.ports.contains("https"));
    t.perform = [this](const http_client::Request& r) {
      roads.push_back(r.proxy);
      return http_client::perform(r);
    };
    clear_env();
  }
  void TearDown() override { clear_env(); }
  static void clear_env() {
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                          "NO_PROXY", "TOVUNA_CA_FILE"})
      ::unsetenv(v);
  }
  // A fresh client of the service at `url`, signed out.
  void use(const std::string& url) {
    remove_social_files(profile);
    manager = std::make_unique<SocialManager>(SocialServiceConfig{url, url + "/invite/"}, std::nullopt, std::nullopt);
    roads.clear();
  }
  int tunnels() {
    http_client::Request r;
    r.url = base + "/tunnels";
    r.allow_loopback_http = true;
    auto got = http_client::perform(r);
    return got ? Json::parse(got->body).get<int>() : -1;
  }
  std::string at(const char* host, const char* port) { return std::string("https://") + host + ":" + std::to_string(service.port(port)); }

  std::vector<http_client::Proxy> roads;
};

// Everything the test process writes to stderr meanwhile, read back at the end.
struct StderrCapture {
  std::string path = testing::TempDir() + "pimbrel-friends-stderr-" + std::to_string(::getpid());
  int saved = ::dup(2);
  StderrCapture() {
    std::fflush(stderr);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  std::string finish() {
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    fs::remove(path);
    return text;
  }
};
}  // namespace

TEST_F(FriendsOverTls, CertificatesCheckedAndTheRoadsTriedInOrder) {
  using enum http_client::Proxy;
  const std::string ca = service.ports["ca"].get<std::string>();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(service.port("proxy"));
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(service.port("dead"));
  const std::string unreachable = "好友服务暂时无法连接，请检查网络。";
  struct Row {
    const char* what;
    std::string url;
    bool trust_ca;
    std::string proxy;  // "" = no proxy variable
    std::vector<http_client::Proxy> roads;  // of the sign-up and the naming
    int tunnels;
    std::string error;  // "" = signed in
  };
  const Row rows[] = {
      {"loopback TLS, the authority given", at("127.0.0.1", "https"), true, "", {direct, direct}, 0, ""},
      {"an authority nobody gave", at("127.0.0.1", "https"), false, "", {direct, system}, 0, unreachable},
      {"another host, a proxy variable: the proxy first", at("friends.test", "https"), true, proxy, {system, system}, 2, ""},
      {"a trusted host the direct road cannot reach: one proxy try each", at("localhost", "dead"), true, proxy,
       {direct, system, direct, system}, 2, ""},
      {"a dead proxy before a host only it could reach", at("friends.test", "https"), true, dead_proxy, {system, direct}, 0,
       unreachable},
      {"a dead proxy and a trusted host: the direct road first", at("127.0.0.1", "https"), true, dead_proxy, {direct, direct}, 0,
       ""},
  };
  StderrCapture capture;
  for (const Row& row : rows) {
    use(row.url);
    if (row.trust_ca) ::setenv("TOVUNA_CA_FILE", ca.c_str(), 1);
    else ::unsetenv("TOVUNA_CA_FILE");
    if (row.proxy.empty()) ::unsetenv("https_proxy");
    else ::setenv("https_proxy", row.proxy.c_str(), 1);
    int tunnels_before = tunnels();
    std::size_t seen = log().size();
    auto reply = connect_social_account(t, *manager, fx, std::nullopt);
    EXPECT_EQ(roads, row.roads) << row.what;
    EXPECT_EQ(tunnels() - tunnels_before, row.tunnels) << row.what;
    if (row.error.empty()) {
      ASSERT_TRUE(reply) << row.what << ": " << reply.error();
      EXPECT_EQ(log().size(), seen + 2) << row.what;
      EXPECT_TRUE(fs::exists(social_session_path(profile))) << row.what;
    } else {
      ASSERT_FALSE(reply) << row.what;
      EXPECT_EQ(reply.error(), row.error) << row.what;
      EXPECT_EQ(log().size(), seen) << row.what << ": nothing reached the service";
      EXPECT_FALSE(manager->session()) << row.what;
      EXPECT_FALSE(fs::exists(social_session_path(profile))) << row.what;
    }
  }

  // A reply through the proxy is the answer: a 502 is not tried again on the direct road.
  use(at("friends.test", "https"));
  ::setenv("TOVUNA_CA_FILE", ca.c_str(), 1);
  ::setenv("https_proxy", proxy.c_str(), 1);
  ASSERT_TRUE(connect_social_account(t, *manager, fx, std::nullopt));
  roads.clear();
  control({{"next", {{"status", 502}, {"body", "<html>bad gateway</html>"}}}});
  auto refused = execute_social_rpc(t, *manager, fx, "home", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "好友服务暂时无法完成操作，请稍后重试。");
  EXPECT_EQ(roads, (std::vector{system}));
  ASSERT_TRUE(execute_social_rpc(t, *manager, fx, "home", Json::object())) << "the next call goes through";

  // No token the service handed out or saw shows in what the client logged, failures included.
  std::string logged = capture.finish();
  EXPECT_NE(logged.find("[pimbrel] http"), std::string::npos) << "the failed rows were logged";
  int tokens = 0;
  for (const Json& e : log()) {
    if (!e["authorization"].is_string()) continue;
    std::string token = e["authorization"].get<std::string>().substr(7);
    ++tokens;
    EXPECT_EQ(logged.find(token), std::string::npos);
  }
  EXPECT_EQ(tokens, 7) << "the namings of five sign-ups and two calls";
  EXPECT_EQ(logged.find(manager->session()->refresh_token), std::string::npos);
}

// ---- the watcher against the same service ------------------------------------------------------

namespace {
// The watcher on its own thread with a recorded clock: every pause is written down and passes at
// once (a real 2 ms, so the loop never spins), and the wall clock moves `step` at each look (5 s:
// the home refresh falls due every other cycle).
class FriendsWatcher : public FriendsService {
protected:
  void SetUp() override {
    FriendsService::SetUp();
    fx.emit = [this](std::string_view, std::string_view event, const Json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(event);
      if (event == "tovuna-friend-interaction") interactions.push_back(payload);
      if (event == "tovuna-social-summary") summaries.push_back(payload);
    };
    fx.tray_count = [this](std::uint64_t n) {
      std::lock_guard lock(mutex);
      tray.push_back(n);
    };
    clock.now = [this] { return std::chrono::system_clock::time_point{} + std::chrono::hours(1000) + step * ++looks; };
    clock.sleep = [this](std::stop_token stop, std::chrono::milliseconds d) {
      {
        std::lock_guard lock(mutex);
        pauses.push_back(d.count());
      }
      std::this_thread::sleep_for(2ms);
      return !stop.stop_requested();
    };
  }
  void TearDown() override { stop(); }
  void start() {
    client.manager = manager.get();
    client.transport = t;
    client.effects = fx;
    thread = std::jthread([this](std::stop_token st) { run_social_watcher(st, client, clock); });
  }
  void stop() {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
  }
  // Waits (up to 10 s) until `done` holds of the service's log.
  bool until(const std::function<bool(const Json& log)>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done(log())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  static std::string op(const Json& entry) {
    if (entry["path"] == "/rest/v1/rpc/pet_social_wait") return "wait";
    if (entry["path"] == "/rest/v1/rpc/pet_social") return entry["body"]["operation"];
    return entry["path"];
  }
  std::vector<std::string> ops() {
    std::vector<std::string> v;
    for (const Json& e : log()) v.push_back(op(e));
    return v;
  }
  std::size_t count_of(std::string_view name) {
    auto v = ops();
    return static_cast<std::size_t>(std::count(v.begin(), v.end(), name));
  }
  std::vector<long> pauses_seen() {
    std::lock_guard lock(mutex);
    return pauses;
  }

  std::mutex mutex;
  std::vector<Json> interactions, summaries;
  std::vector<std::uint64_t> tray;
  std::vector<long> pauses;
  std::atomic<int> looks{0};
  std::chrono::seconds step{5};
  WatcherClock clock;
  Client client;
  std::jthread thread;
};
}  // namespace

TEST_F(FriendsWatcher, SignedOutItSendsNothingAndWakesEveryTwoSeconds) {
  start();
  while (pauses_seen().size() < 4) std::this_thread::sleep_for(5ms);
  for (long p : pauses_seen()) EXPECT_EQ(p, 2000);
  EXPECT_TRUE(log().empty());

  // Signing in is noticed at the next cycle, which starts with the home and the breed check.
  ASSERT_TRUE(connect_social_account(t, *manager, fx, std::nullopt));
  ASSERT_TRUE(until([&](const Json&) { return count_of("wait") >= 1; }));
  auto v = ops();  // the watcher may see the session before the connect's own profile request
  auto home = std::find(v.begin(), v.end(), "home");
  EXPECT_TRUE(home != v.end() && home < std::find(v.begin(), v.end(), "wait")) << "the home comes first";
}

TEST_F(FriendsWatcher, InteractionsReachThePagesAndBringAHomeRefresh) {
  step = 0s;  // the clock stands: only the first cycle and interactions bring a home
  ASSERT_TRUE(connect_social_account(t, *manager, fx, std::nullopt));
  control({{"hold_ms", 30}});
  control({{"push", {{"kind", "peek"}}}});
  std::size_t seen = log().size();
  start();
  // First cycle: home, the first long poll (answered with the peek), home again at once.
  ASSERT_TRUE(until([&](const Json& l) { return l.size() >= seen + 3; }));
  auto first = ops();
  EXPECT_EQ(std::vector<std::string>(first.begin() + seen, first.begin() + seen + 3),
            (std::vector<std::string>{"home", "wait", "home"}));
  EXPECT_EQ(log()[seen + 1]["body"], Json({{"timeoutMs", 7500}}));

  control({{"push", {{"kind", ""}}}});
  control({{"push", {{"kind", "whisper"}, {"sender", ""}, {"senderId", "f1"}, {"body", "<i>hi</i>"}, {"breed", 3}}}});
  ASSERT_TRUE(until([&](const Json&) {
    std::lock_guard lock(mutex);
    return interactions.size() >= 2;
  }));
  ASSERT_TRUE(until([&](const Json&) { return count_of("wait") >= 8; }));
  stop();
  EXPECT_EQ(count_of("home"), 3u) << "the first cycle's two, the whisper's one; null and empty kinds bring none";
  std::lock_guard lock(mutex);
  ASSERT_EQ(interactions.size(), 2u) << "an empty kind carries no interaction";
  EXPECT_EQ(interactions[0], Json({{"kind", "peek"}, {"sender", "好友小猫"}}));
  EXPECT_EQ(interactions[1], Json({{"kind", "whisper"}, {"sender", ""}, {"senderId", "f1"}, {"body", "<i>hi</i>"}}));
  EXPECT_EQ(tray, std::vector<std::uint64_t>{2}) << "equal counts set the tray once";
  EXPECT_EQ(std::count(events.begin(), events.end(), "tovuna-social-summary"), 2)
      << "the sign-up's and the first home's: the later homes found the same figures";
  EXPECT_TRUE(pauses.empty()) << "a held long poll needs no pause";
}

// The pages hear the summary only when a home refresh changed it: refreshes that find the same
// figures send nothing, a new unread count goes out once.
TEST_F(FriendsWatcher, OnlyAChangedSummaryReachesThePages) {
  step = 10s;  // every cycle's home refresh falls due
  ASSERT_TRUE(connect_social_account(t, *manager, fx, std::nullopt));
  control({{"hold_ms", 5}});
  auto summaries_seen = [&] {
    std::lock_guard lock(mutex);
    return summaries;
  };
  start();
  ASSERT_TRUE(until([&](const Json&) { return count_of("home") >= 4; }));
  auto first = summaries_seen();
  ASSERT_EQ(first.size(), 2u) << "the sign-up's and the first home's";
  EXPECT_EQ(first[1]["unreadCount"], 2);
  std::size_t homes = count_of("home");
  control({{"contacts", Json::array({{{"id", "f1"}, {"name", "Mochi"}, {"friend", true}, {"unread", 5}}})}});
  ASSERT_TRUE(until([&](const Json&) { return count_of("home") >= homes + 3; }));
  stop();
  auto after = summaries_seen();
  ASSERT_EQ(after.size(), 3u) << "one more, for the changed count";
  EXPECT_EQ(after[2]["unreadCount"], 5);
  EXPECT_EQ(tray, (std::vector<std::uint64_t>{2, 5}));
}

TEST_F(FriendsWatcher, FailuresPauseAndA404SwitchesToPollingForGood) {
  ASSERT_TRUE(connect_social_account(t, *manager, fx, std::nullopt));
  control({{"hold_ms", 30}});
  control({{"wait_next", {{{"status", 500}, {"body", ""}}}}});
  start();
  ASSERT_TRUE(until([&](const Json&) { return count_of("wait") >= 3; }));
  auto p = pauses_seen();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[0], 1500) << "a 500 pauses 1.5 s, then the long poll again";

  // A refused token: one refresh, the same request once more.
  std::size_t refreshes = count_of("/auth/v1/token?grant_type=refresh_token");
  control({{"unauthorized", 1}});
  ASSERT_TRUE(until([&](const Json&) { return count_of("/auth/v1/token?grant_type=refresh_token") == refreshes + 1; }));

  control({{"wait_missing", true}});
  ASSERT_TRUE(until([&](const Json&) { return count_of("next_interaction") >= 2; }));
  control({{"wait_missing", false}, {"push", {{"kind", "treat"}, {"sender", "Mochi"}}}});
  std::size_t waits = count_of("wait");
  ASSERT_TRUE(until([&](const Json&) { return count_of("next_interaction") >= 6; }));
  stop();
  EXPECT_EQ(count_of("wait"), waits) << "the long poll is not tried again once it answered 404";
  auto after = pauses_seen();
  EXPECT_GE(std::count(after.begin(), after.end(), 1400), 6);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(interactions.empty());
  EXPECT_EQ(interactions.back(), Json({{"kind", "treat"}, {"sender", "Mochi"}}));
}

TEST_F(FriendsWatcher, TheFirstCycleBringsTheBreedInLineAndAStopEndsAHeldPoll) {
  ASSERT_TRUE(connect_social_account(t, *manager, fx, std::nullopt));  // the service has "siamese"
  fx.cat_breed = [] { return std::string("Black"); };
  std::size_t seen = log().size();
  start();
  ASSERT_TRUE(until([&](const Json& l) { return l.size() >= seen + 3; }));
  Json l = log();
  EXPECT_EQ(op(l[seen]), "home");
  EXPECT_EQ(op(l[seen + 1]), "profile");
  EXPECT_EQ(l[seen + 1]["body"]["payload"], Json({{"breed", "black"}}));
  EXPECT_EQ(op(l[seen + 2]), "wait");
  EXPECT_EQ(manager->synced_breed(), "black");

  // The long poll is held for 7.5 s; the stop ends it within about a second.
  auto asked = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
}
