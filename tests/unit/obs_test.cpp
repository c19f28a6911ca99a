// The overlay's pure rules (ids, paths, tokens, event text, the page's token), the stream hub,
// the application-event forwarders, the character model reader, the streaming commands and the
// live window on the fake desktop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "overlay/avatar.h"
#include "overlay/live_window.h"
#include "overlay/obs_server.h"
#include "overlay/obs_state.h"
#include "commands/bodies_obs.h"
#include "platform/fake/fake_desktop.h"
#include "settings/settings_apply.h"
#include "settings/settings_file.h"
#include "test_support.h"

using namespace pimbrel;

namespace {

struct IdCase {
  const char* name;
  std::string segment;
  std::optional<std::string> id;
};
const IdCase id_cases[] = {
    {"plain", "hat-1_b", "hat-1_b"},
    {"encoded_community", "community%3Ahat", "community:hat"},
    {"lower_encoded", "COMMUNITY%3ahat", "COMMUNITY:hat"},
    {"trimmed", "  cap  ", "cap"},
    {"colon_without_prefix", "a:b", std::nullopt},
    {"mixed_case_prefix", "Community:hat", std::nullopt},
    {"prefix_only", "community:", std::nullopt},
    {"dots", "%2E%2E", std::nullopt},
    {"double_dot", "a..b", std::nullopt},
    {"slash", "a/b", std::nullopt},
    {"percent_left", "a%20b", std::nullopt},
    {"empty", "", std::nullopt},
    {"ninety_six", std::string(96, 'a'), std::string(96, 'a')},
    {"ninety_seven", std::string(97, 'a'), std::nullopt},
    {"non_ascii", "h\xc3\xa9", std::nullopt},
};
class WardrobeId : public testing::TestWithParam<IdCase> {};
TEST_P(WardrobeId, Decodes) { EXPECT_EQ(obs::decode_wardrobe_id(GetParam().segment), GetParam().id); }
INSTANTIATE_TEST_SUITE_P(Cases, WardrobeId, testing::ValuesIn(id_cases), [](const auto& r) { return std::string(r.param.name); });

struct PathCase {
  const char* name;
  const char* target;
  std::optional<std::string> path;
};
const PathCase path_cases[] = {
    {"root", "/", "obs.html"},
    {"obs", "/obs", "obs.html"},
    {"obs_slash_query", "/obs/?bg=green", "obs.html"},
    {"many_slashes", "///obs.html", "obs.html"},
    {"asset", "/assets/obs-1.js?v=2", "assets/obs-1.js"},
    {"parent", "/assets/../x", std::nullopt},
    {"percent", "/obs%2ehtml", std::nullopt},
    {"drive", "/C:/x", std::nullopt},
    {"backslash", "/a\\b", std::nullopt},
    {"dot_start", "/./obs.html", std::nullopt},
    {"dot", "/.", std::nullopt},
    {"control", "/a\x01", std::nullopt},
    {"c1_control", "/a\xc2\x85", std::nullopt},
    {"inner_dot_component", "/a/./b", "a/./b"},
};
class AssetPath : public testing::TestWithParam<PathCase> {};
TEST_P(AssetPath, Resolves) { EXPECT_EQ(obs::resolve_obs_asset_path(GetParam().target), GetParam().path); }
INSTANTIATE_TEST_SUITE_P(Cases, AssetPath, testing::ValuesIn(path_cases), [](const auto& r) { return std::string(r.param.name); });

TEST(ObsToken, HeaderOrFirstNonEmptyQueryValue) {
  const std::string t = "0123456789abcdef0123456789abcdef";
  struct {
    std::string target;
    std::optional<std::string> header;
    bool ok;
  } cases[] = {
      {"/obs/state", std::nullopt, false},
      {"/obs/state?token=" + t, std::nullopt, true},
      {"/obs/state?token=" + t.substr(1), std::nullopt, false},
      {"/obs/state?a&token=&token=" + t, std::nullopt, true},
      {"/obs/state?token=x&token=" + t, std::nullopt, false},  // the first non-empty one decides
      {"/obs/state?Token=" + t, std::nullopt, false},
      {"/obs/state?token=" + t, std::string("wrong"), true},
      {"/obs/state", " " + t + " ", true},
      {"/obs/state?token=%30" + t.substr(1), std::nullopt, false},  // no percent-decoding
  };
  for (const auto& c : cases)
    EXPECT_EQ(obs::check_obs_token(c.target, c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, t), c.ok)
        << c.target;
  EXPECT_FALSE(obs::check_obs_token("/obs/state?token=", std::nullopt, ""));
  EXPECT_TRUE(obs::constant_time_eq("abc", "abc"));
  EXPECT_FALSE(obs::constant_time_eq("abc", "abd"));
  EXPECT_FALSE(obs::constant_time_eq("abc", "abcd"));
}

TEST(ObsText, EventTextPageTokenAndAddresses) {
  EXPECT_EQ(obs::format_sse_event("settings", "{\"a\":\r\n1,\n2}"), "event: settings\ndata: {\"a\": 1, 2}\n\n");
  EXPECT_EQ(obs::format_sse_event("privacy", "true"), "event: privacy\ndata: true\n\n");
  const std::string meta = R"(<meta name="zuno-obs-token" content="tok" />)";
  EXPECT_EQ(obs::insert_token_meta("<html><HEAD><title>x</title>", "tok"), "<html><HEAD>\n" + meta + "<title>x</title>");
  EXPECT_EQ(obs::insert_token_meta("<p>no head</p>", "tok"), meta + "\n<p>no head</p>");
  EXPECT_EQ(obs::insert_token_meta("<head>\xff", "tok"), "<head>\xff");  // not UTF-8: unchanged
  EXPECT_EQ(obs::format_obs_source_url(0), "http://127.0.0.1:27421/obs");
  EXPECT_EQ(obs::format_obs_source_url(28000), "http://127.0.0.1:28000/obs");
  EXPECT_EQ(commands::normalize_obs_aspect(std::nullopt), "16x9");
  for (const char* a : {" Portrait ", "9X16", "9:16", "vertical"}) EXPECT_EQ(commands::normalize_obs_aspect(a), "9x16") << a;
  for (const char* a : {"landscape", "", "16:9"}) EXPECT_EQ(commands::normalize_obs_aspect(a), "16x9") << a;
}

TEST(ObsHub, PlacesQueuesAndShutdown) {
  obs::Hub hub;
  for (unsigned i = 0; i < obs::max_obs_subscribers; ++i) ASSERT_TRUE(hub.try_reserve());
  EXPECT_FALSE(hub.try_reserve());
  EXPECT_EQ(hub.count(), obs::max_obs_subscribers);
  auto slow = hub.join();
  auto gone = hub.join();
  gone->receiver_gone();
  for (std::size_t i = 0; i < obs::subscriber_queue_events + 10; ++i) hub.broadcast("input", std::to_string(i));
  EXPECT_EQ(hub.listed(), 1u);  // the stream that ended was dropped at the first broadcast
  std::string text;
  std::size_t got = 0;
  while (slow->next(text, std::chrono::milliseconds(0)) == obs::EventQueue::Wait::event) ++got;
  EXPECT_EQ(got, obs::subscriber_queue_events);  // a full queue loses what comes after, nothing else
  EXPECT_EQ(slow->next(text, std::chrono::milliseconds(1)), obs::EventQueue::Wait::timeout);
  hub.close_all();
  EXPECT_EQ(hub.listed(), 0u);
  EXPECT_EQ(slow->next(text, std::chrono::seconds(5)), obs::EventQueue::Wait::closed);
}

TEST(ObsForwarders, RecordFlagsAndForwardUnderStreamNames) {
  obs::Feed feed;
  obs::Hub& hub = feed.hub;
  ASSERT_TRUE(hub.try_reserve());
  auto q = hub.join();
  auto next = [&] {
    std::string t;
    return q->next(t, std::chrono::milliseconds(0)) == obs::EventQueue::Wait::event ? t : std::string("none");
  };
  auto& f = feed.flags;
  feed.forward_app_event("zuno-game-active", Json{{"active", true}, {"gpuEco", false}});
  EXPECT_TRUE(f.game_active.load());
  EXPECT_EQ(next(), "event: gameActive\ndata: {\"active\":true,\"gpuEco\":false}\n\n");
  feed.forward_app_event("zuno-game-active", Json{{"active", "yes"}});
  EXPECT_FALSE(f.game_active.load());
  next();
  feed.forward_app_event_text("zuno-tablet-active", "not json");
  EXPECT_FALSE(f.tablet_active.load());
  EXPECT_EQ(next(), "event: tabletActive\ndata: not json\n\n");
  feed.forward_app_event_text("zuno-gamepad", R"({"active":true})");
  EXPECT_TRUE(f.gamepad_active.load());
  next();
  feed.forward_app_event_text("zuno-privacy", "  true\n");
  EXPECT_TRUE(f.privacy.load());
  EXPECT_EQ(next(), "event: privacy\ndata: true\n\n");
  feed.forward_app_event("zuno-privacy", Json("true"));  // a string is not the value true
  EXPECT_FALSE(f.privacy.load());
  EXPECT_EQ(next(), "event: privacy\ndata: false\n\n");
  feed.forward_app_event("zuno-wardrobe", Json{{"b", 1}});
  EXPECT_EQ(next(), "event: wardrobe\ndata: {\"b\":1}\n\n");
  feed.forward_app_event("zuno-agent-event", Json{{"kind", "status"}, {"status", "done"}, {"text", "a\nb"}});
  EXPECT_EQ(next(), "event: agentEvent\ndata: {\"kind\":\"status\",\"status\":\"done\",\"text\":\"a\\nb\"}\n\n");
  feed.forward_app_event("zuno-input", Json{{"kind", "keyDown"}});  // not an overlay event by that road
  EXPECT_EQ(next(), "none");
  feed.forward_input_event(Json{{"kind", "keyDown"}});
  EXPECT_EQ(next(), "event: input\ndata: {\"kind\":\"keyDown\"}\n\n");
  q->receiver_gone();
  hub.release();
  hub.close_all();
}

TEST(ObsState, DocumentHasEveryMemberInKeyOrder) {
  obs::StateInputs in;
  in.settings = settings::default_settings();
  in.settings.language = "en-US";
  in.wardrobe = wardrobe::default_wardrobe_state();
  in.tablet_active = true;
  std::string doc = obs::build_obs_state_json(in);
  auto parsed = json::parse_object(doc);
  ASSERT_TRUE(parsed.has_value()) << doc;
  std::vector<std::string> keys;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cats", "gameActive", "gamepadActive", "privacy", "resolvedLocale", "settings",
                                             "tabletActive", "wardrobe"}));
  EXPECT_EQ((*parsed)["resolvedLocale"], "en-US");
  EXPECT_EQ((*parsed)["tabletActive"], true);
  EXPECT_EQ((*parsed)["gameActive"], false);
  EXPECT_EQ(doc, json::compact(*parsed));  // written compactly, keys sorted at every depth
}

class WhaleModel : public test_support::TempDirTest {
protected:
  void write(std::string_view bytes) {
    std::filesystem::create_directories(dir() / "models");
    std::ofstream(dir() / avatar::model_relative_path, std::ios::binary) << bytes;
  }
  static std::string header(int version) { return std::string("glTF") + char(version) + std::string(3, '\0'); }
};

TEST_F(WhaleModel, SizeAndHeaderChecks) {
  struct {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"header_only_20", header(2) + std::string(12, 'x'), true},
      {"nineteen", header(2) + std::string(11, 'x'), false},
      {"version_1", header(1) + std::string(12, 'x'), false},
      {"not_gltf", "GLTF" + std::string(16, '\2'), false},
      {"over_limit", header(2) + std::string(avatar::max_model_bytes + 1 - 8, 'x'), false},
  };
  for (const auto& c : cases) {
    write(c.bytes);
    auto got = avatar::read_whale_model(dir());
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    if (c.ok && got) EXPECT_EQ(*got, c.bytes) << c.name;
  }
  EXPECT_FALSE(avatar::read_whale_model(dir() / "nowhere").has_value());
  EXPECT_FALSE(avatar::read_whale_model(std::nullopt).has_value());
}

TEST_F(WhaleModel, BuiltModelIsAValidBinaryGltf) {
  std::string glb = avatar::build_whale_model();
  write(glb);
  ASSERT_TRUE(avatar::read_whale_model(dir()).has_value());
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(glb[at])) | std::uint32_t(std::uint8_t(glb[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(glb[at + 2])) << 16 | std::uint32_t(std::uint8_t(glb[at + 3])) << 24;
  };
  EXPECT_EQ(u32(8), glb.size());
  std::uint32_t json_len = u32(12);
  EXPECT_EQ(glb.substr(16, 4), "JSON");
  auto doc = json::parse_object(glb.substr(20, json_len));
  ASSERT_TRUE(doc.has_value());
  std::uint32_t bin_len = u32(20 + json_len);
  EXPECT_EQ(glb.substr(24 + json_len, 4), std::string("BIN\0", 4));
  EXPECT_EQ(bin_len, (*doc)["buffers"][0]["byteLength"].get<std::uint32_t>());
  for (const auto& view : (*doc)["bufferViews"])
    EXPECT_LE(view["byteOffset"].get<std::uint32_t>() + view["byteLength"].get<std::uint32_t>(), bin_len);
  EXPECT_EQ((*doc)["asset"]["version"], "2.0");
}

// The commands and the live window on a settings file in a temporary profile.
class StreamingCommands : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ::setenv("TOVUNA_PROFILE_DIR", dir().c_str(), 1);
    file_ = std::make_unique<settings::SettingsFile>(dir() / "settings.json");
    file_->load();
    service_ = std::make_unique<settings::SettingsService>(
        *file_, settings::SettingsAppliers{},
        [this](std::string_view event, const Json& payload) { emitted_.emplace_back(event, payload); });
    ctx_.settings = service_.get();
  }
  void TearDown() override {
    ::unsetenv("TOVUNA_PROFILE_DIR");
    TempDirTest::TearDown();
  }
  Result<commands::Reply> call(commands::Body body, Json args) {
    commands::Call c("cmd", "main", std::move(args));
    return body(c, ctx_);
  }
  std::unique_ptr<settings::SettingsFile> file_;
  std::unique_ptr<settings::SettingsService> service_;
  commands::Context ctx_;
  std::vector<std::pair<std::string, Json>> emitted_;
};

TEST_F(StreamingCommands, SourceUrlWithoutArgumentsLeavesTheOverlayAlone) {
  (void)file_->update([](settings::AppSettings& s) { s.obs_port = 0; });
  auto r = call(&commands::get_obs_source_url, Json::object());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->value, (Json{{"aspect", "16x9"}, {"enabled", false}, {"port", 27421},
                            {"url", "http://127.0.0.1:27421/obs?aspect=16x9&watermark=0"}, {"watermark", false}}));
  EXPECT_TRUE(emitted_.empty());
  auto url = call(&commands::get_obs_url, Json::object());
  EXPECT_EQ(url->value, "http://127.0.0.1:27421/obs");
}

TEST_F(StreamingCommands, AutoEnableSavesAndBroadcasts) {
  auto r = call(&commands::get_obs_source_url, Json{{"aspect", " Portrait"}, {"watermark", true}, {"autoEnable", true}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->value["enabled"], true);
  EXPECT_EQ(r->value["url"], "http://127.0.0.1:27521/obs?aspect=9x16&watermark=1");
  EXPECT_TRUE(settings::load_settings().obs_enabled);
  ASSERT_EQ(emitted_.size(), 1u);
  EXPECT_EQ(emitted_[0].first, "zuno-settings");
  EXPECT_EQ(emitted_[0].second["obsEnabled"], true);
  // autoEnable false never switches it off.
  r = call(&commands::get_obs_source_url, Json{{"autoEnable", false}});
  EXPECT_EQ(r->value["enabled"], true);
}

TEST_F(StreamingCommands, AutoEnableReportsAFailedSave) {
  // The file's folder is a plain file: no save can succeed there, for root too.
  std::ofstream(dir() / "plain") << "x";
  file_ = std::make_unique<settings::SettingsFile>(dir() / "plain" / "settings.json");
  service_ = std::make_unique<settings::SettingsService>(
      *file_, settings::SettingsAppliers{},
      [this](std::string_view event, const Json& payload) { emitted_.emplace_back(event, payload); });
  ctx_.settings = service_.get();
  auto r = call(&commands::get_obs_source_url, Json{{"autoEnable", true}});
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(emitted_.empty());
}

TEST_F(StreamingCommands, ModelCommandAnswersEmptyWithoutAModel) {
  auto r = call(&commands::load_local_whale_avatar, Json::object());
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->bytes.has_value());
  // The test binary has no share/pimbrel/models beside it.
  EXPECT_EQ(*r->bytes, avatar::read_whale_model(avatar::resource_dir()).value_or(""));
}

class LiveWindowTest : public StreamingCommands {
protected:
  void SetUp() override {
    StreamingCommands::SetUp();
    live_ = std::make_unique<live::LiveWindow>(live::LiveServices{
        .host = &desk_,
        .building = &building_,
        .settings = [this] { return service_->current(); },
        .update_settings = [this](const std::function<void(settings::AppSettings&)>& c) { return file_->update(c); },
        .broadcast_settings = [this](const settings::AppSettings& s) { service_->emit_settings(s); },
        .sync_tray_checks = {},
        .show_pet = [this] { ++pet_shown_; },
        .pet_hidden_by_guards = [] { return false; },
        .pause_guard_active = [] { return false; }});
  }
  void TearDown() override {
    live_.reset();
    StreamingCommands::TearDown();
  }
  void set(bool enabled, bool hide = false, std::string layout = "65") {
    (void)file_->update([&](settings::AppSettings& s) {
      s.live_capture_enabled = enabled;
      s.live_hide_pet = hide;
      s.keyboard_layout = layout;
    });
  }
  // The builder carries its window work to the main thread: this test's thread.
  void pump_until(const std::function<bool()>& done) {
    ASSERT_TRUE(test_support::run_until([&] {
      desk_.run_posted();
      return done();
    }));
  }
  fake::Desktop desk_;
  std::atomic<bool> building_{false};
  std::unique_ptr<live::LiveWindow> live_;
  int pet_shown_ = 0;
};

TEST_F(LiveWindowTest, TwoQuickSwitchesBuildOneWindow) {
  set(true);
  live_->sync(true, "65");
  live_->sync(true, "65");
  pump_until([&] { return !building_.load() && desk_.has_window("live"); });
  EXPECT_EQ(desk_.window_labels(), std::vector<std::string>{"live"});
  const auto& c = desk_.window("live").config;
  EXPECT_EQ(c.page, "obs.html?live=1");
  EXPECT_EQ(c.title, "托芙娜直播");
  EXPECT_EQ(c.size_log, (platform::Size{420, 440}));
  EXPECT_FALSE(c.decorations);
  EXPECT_FALSE(c.transparent);
  EXPECT_FALSE(c.browser_args.empty());
  EXPECT_TRUE(live_->is_open());
}

TEST_F(LiveWindowTest, SwitchedOffDuringTheBuildEndsWithNoWindow) {
  set(true);
  live_->sync(true, "65");
  set(false);  // the build reads the setting again once the window exists
  pump_until([&] { return !building_.load(); });
  desk_.run_posted();
  EXPECT_FALSE(desk_.has_window("live"));
  EXPECT_FALSE(live_->is_open());
}

TEST_F(LiveWindowTest, ClosingByHandTurnsBothSettingsOffAndShowsThePet) {
  set(true, true, "108");
  live_->sync(true, "108");
  pump_until([&] { return desk_.has_window("live") && !building_.load(); });
  EXPECT_EQ(desk_.window("live").config.size_log, (platform::Size{540, 456}));
  ASSERT_TRUE(desk_.close_window("live").has_value());
  live_->on_window_closed();  // what the bridge's window-closed listener calls
  auto s = settings::load_settings();
  EXPECT_FALSE(s.live_capture_enabled);
  EXPECT_FALSE(s.live_hide_pet);
  EXPECT_EQ(pet_shown_, 1);
  ASSERT_FALSE(emitted_.empty());
  EXPECT_EQ(emitted_.back().second["liveCaptureEnabled"], false);
  // Closing the window because the setting went off changes nothing more.
  live_->on_window_closed();
  EXPECT_EQ(pet_shown_, 1);
}

TEST_F(LiveWindowTest, OverlayHidePetKeepsThePetHiddenOnClose) {
  set(true, true);
  (void)file_->update([](settings::AppSettings& s) {
    s.obs_enabled = true;
    s.obs_hide_pet = true;
  });
  live_->sync(true, "65");
  pump_until([&] { return desk_.has_window("live") && !building_.load(); });
  std::optional<Result<void>> closed;
  std::thread worker([&] { closed = live_->close_from_page(); });
  pump_until([&] { return closed.has_value(); });
  worker.join();
  EXPECT_TRUE(closed->has_value());
  EXPECT_FALSE(desk_.has_window("live"));
  EXPECT_EQ(pet_shown_, 0);
  EXPECT_FALSE(settings::load_settings().live_capture_enabled);
}
}  // namespace
