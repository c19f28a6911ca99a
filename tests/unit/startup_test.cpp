#include "app/startup.h"

#include <fstream>

#include "core/text.h"
#include "app/setup.h"
#include "app/webview_env.h"
#include "test_support.h"

using namespace pimbrel;
namespace fs = std::filesystem;

namespace {
void write(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}
const char* pack_json(bool activate, const char* id) {
  static std::string s;
  s = std::string(R"({"kind":"pimbrel_skin_package","activateOnImport":)") + (activate ? "true" : "false") +
      R"(,"preferredKeyboardLayout":" 108 ","preferredKeyboardOrientation":7,"id":")" + id + R"("})";
  return s.c_str();
}
}  // namespace

class DropinPacks : public test_support::TempDirTest {
protected:
  fs::path folder() const { return dir() / "dropin-packs"; }
  std::vector<std::string> imported_ids;
  startup::PackServices services{
      [this](const Json& pack) -> Result<startup::ImportedSkin> {
        std::string id = pack.value("id", "");
        if (id == "broken") return fail("share code refused");
        imported_ids.push_back(id);
        return startup::ImportedSkin{id, "2d"};
      },
      [](std::string_view s) -> std::optional<std::string> { return std::string(text::trim(s)); },
      [](std::string_view) -> std::optional<std::string> { return std::nullopt; }};
  settings::AppSettings settings = [] {
    settings::AppSettings s = settings::default_settings();
    s.cat_breed = "black";
    s.render_mode = "3d";
    s.keyboard_layout = "87";
    return s;
  }();
};

TEST_F(DropinPacks, ImportedInNameOrderAndRetired) {
  write(folder() / "b.json", pack_json(false, "b"));
  write(folder() / "A.json", pack_json(false, "a"));
  write(folder() / "c.JSON", pack_json(false, "c"));
  write(folder() / "A.json.imported", "old");
  fs::create_directories(folder() / "dir.json");
  EXPECT_FALSE(startup::import_dropin_packs(folder(), services, settings));
  EXPECT_EQ(imported_ids, (std::vector<std::string>{"a", "b", "c"}));
  for (const char* name : {"A.json.imported", "b.json.imported", "c.JSON.imported"}) EXPECT_TRUE(fs::exists(folder() / name)) << name;
  EXPECT_EQ(test_support::read(folder() / "A.json.imported"), pack_json(false, "a"));
  EXPECT_TRUE(fs::is_directory(folder() / "dir.json"));
  EXPECT_EQ(settings.cat_breed, "black");  // no activation: the preferences are not taken
}

TEST_F(DropinPacks, FailingAndForeignPacksStayInPlace) {
  write(folder() / "1.json", pack_json(false, "broken"));
  write(folder() / "2.json", R"({"kind":"something_else"})");
  write(folder() / "3.json", "not json");
  write(folder() / "4.json", "[1]");
  write(folder() / "5.json", "\xff\xfe");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(startup::import_dropin_packs(folder(), services, settings));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Pimbrel] dropin pack import skipped (" + (folder() / "1.json").string() + "): share code refused\n"),
            std::string::npos);
  for (const char* name : {"1.json", "2.json", "3.json", "4.json", "5.json"}) EXPECT_TRUE(fs::exists(folder() / name)) << name;
}

TEST_F(DropinPacks, ActivationSwitchesTheCatAndTakesNormalisedPreferences) {
  write(folder() / "x.json", pack_json(true, "custom-fox"));
  EXPECT_TRUE(startup::import_dropin_packs(folder(), services, settings));
  EXPECT_EQ(settings.cat_breed, "custom-fox");
  EXPECT_EQ(settings.render_mode, "2d");
  EXPECT_EQ(settings.keyboard_layout, "108");
  EXPECT_EQ(settings.keyboard_orientation, settings::default_settings().keyboard_orientation);  // not a string: nothing
}

TEST_F(DropinPacks, MissingFolderIsNoPacks) {
  EXPECT_FALSE(startup::import_dropin_packs(dir() / "none", services, settings));
}

class FirstRun : public test_support::TempDirTest {};

TEST_F(FirstRun, FreshProfileWritesTheMarker) {
  auto note = startup::note_first_run(dir() / "p", dir() / "p" / "settings.json");
  EXPECT_TRUE(note.first);
  EXPECT_EQ(test_support::read(dir() / "p" / ".first-run-pending"), "1");
  EXPECT_TRUE(note.report_pending);
  EXPECT_FALSE(fs::exists(dir() / "p" / "settings.json"));
}

TEST_F(FirstRun, LeftoverMarkerKeepsTheReportOwedWithoutRewriting) {
  write(dir() / "settings.json", "{}");
  write(dir() / ".first-run-pending", "kept");
  auto note = startup::note_first_run(dir(), dir() / "settings.json");
  EXPECT_FALSE(note.first);
  EXPECT_TRUE(note.report_pending);
  EXPECT_EQ(test_support::read(dir() / ".first-run-pending"), "kept");
}

TEST_F(FirstRun, LaterRunWithoutMarkerOwesNothing) {
  write(dir() / "settings.json", "{}");
  auto note = startup::note_first_run(dir(), dir() / "settings.json");
  EXPECT_FALSE(note.first);
  EXPECT_FALSE(note.report_pending);
}

TEST(LayeredMode, ThreeDimensionalBreedsBecomeBlack) {
  auto needs_3d = [](std::string_view id) { return id == "custom-glb"; };
  struct Case { const char* breed; bool changed; };
  for (auto c : {Case{"rarov", true}, Case{"custom-glb", true}, Case{"black", false}, Case{"custom-flat", false}}) {
    settings::AppSettings s = settings::default_settings();
    s.cat_breed = c.breed;
    EXPECT_EQ(startup::adapt_to_layered_mode(s, needs_3d), c.changed) << c.breed;
    EXPECT_EQ(s.cat_breed, c.changed ? "black" : c.breed);
  }
}

TEST(ConfigurationThread, RunsOnALargeStackAndReportsAThrow) {
  auto depth = startup::run_on_large_stack<int>([] {
    // 6 MiB of locals: more than a default thread stack may hold, within the 8 MiB given.
    volatile char big[6u << 20];
    big[0] = 1;
    return static_cast<int>(big[0]);
  });
  EXPECT_EQ(depth, 1);
  EXPECT_FALSE(startup::run_on_large_stack<int>([]() -> int { throw std::runtime_error("x"); }).has_value());
}

// ---- web engine environment -------------------------------------------------------------------

namespace {
struct EnvCase {
  const char* name;
  webview_env::Env env;
  std::vector<std::string> runtime_files;  // under /opt/p
  bool elevated, layered;
  std::map<std::string, std::string> expect_set;
};
const std::string exe_dir = "/opt/p";
const EnvCase env_cases[] = {
    {"plain_start_sets_nothing", {{"LOCALAPPDATA", "/l"}}, {}, false, false, {}},
    {"first_fixed_runtime_wins",
     {{"LOCALAPPDATA", "/l"}},
     {"/opt/p/WebView2Runtime/msedgewebview2.exe", "/opt/p/WebView2/msedgewebview2.exe"},
     false,
     false,
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "/opt/p/WebView2Runtime"}, {"WEBVIEW2_USER_DATA_FOLDER", "/l/Pimbrel/EBWebView-Win7"}}},
    {"elevated_with_fixed_runtime_gets_its_folder",
     {{"LOCALAPPDATA", "/l"}},
     {"/opt/p/WebView2/msedgewebview2.exe"},
     true,
     false,
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "/opt/p/WebView2"}, {"WEBVIEW2_USER_DATA_FOLDER", "/l/Pimbrel/EBWebView-Win7"}}},
    {"browser_folder_preset_elevated_gets_admin_folder",
     {{"LOCALAPPDATA", "/l"}, {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", ""}},
     {"/opt/p/WebView2/msedgewebview2.exe"},
     true,
     false,
     {{"WEBVIEW2_USER_DATA_FOLDER", "/l/net.tovuna.pet/EBWebView-Admin"}}},
    {"elevated_without_local_base_uses_exe_folder", {}, {}, true, false, {{"WEBVIEW2_USER_DATA_FOLDER", "/opt/p/WebView2Data-Admin"}}},
    {"user_data_preset_is_kept", {{"WEBVIEW2_USER_DATA_FOLDER", "/mine"}}, {}, true, false, {}},
    {"layered_empty_arguments",
     {{"LOCALAPPDATA", "/l"}},
     {},
     false,
     true,
     {{"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FF18191E"},
      {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
       "--autoplay-policy=no-user-gesture-required --disable-backgrounding-occluded-windows --disable-renderer-backgrounding"}}},
    {"layered_keeps_present_argument_first",
     {{"LOCALAPPDATA", "/l"}, {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "  --disable-renderer-backgrounding "}, {"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "00000000"}},
     {},
     false,
     true,
     {{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
       "--disable-renderer-backgrounding --autoplay-policy=no-user-gesture-required --disable-backgrounding-occluded-windows"}}},
    {"inherited_remote_debugging_is_dropped",
     {{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--foo --remote-debugging-port=9222"}},
     {},
     false,
     false,
     {{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--foo"}}},
};
class WebviewEnv : public testing::TestWithParam<EnvCase> {};
}  // namespace

TEST_P(WebviewEnv, DecidesTheVariables) {
  const EnvCase& c = GetParam();
  webview_env::Inputs in{c.env, fs::path(exe_dir) / "pimbrel", c.elevated, c.layered, "net.tovuna.pet"};
  webview_env::FsView view{[&](const fs::path& p) { return std::ranges::find(c.runtime_files, p.string()) != c.runtime_files.end(); }};
  auto plan = webview_env::decide(in, view);
  EXPECT_EQ(plan.set, c.expect_set);
}
INSTANTIATE_TEST_SUITE_P(Cases, WebviewEnv, testing::ValuesIn(env_cases), [](const auto& r) { return std::string(r.param.name); });

TEST(WebviewEnvAims, LayeredModeAimsAndInspectorServerIsNotPassedOn) {
  webview_env::Inputs in{{{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9999"}}, fs::path("/opt/p/pimbrel"), false, true, "id"};
  auto plan = webview_env::decide(in, {[](const fs::path&) { return false; }});
  EXPECT_EQ(plan.unset, std::vector<std::string>{"WEBKIT_INSPECTOR_SERVER"});
  EXPECT_TRUE(plan.aims.media_without_gesture);
  EXPECT_TRUE(plan.aims.keep_running_in_background);
  EXPECT_EQ(plan.aims.default_background_argb, 0xFF18191Eu);
  in.layered_mode = false;
  plan = webview_env::decide(in, {[](const fs::path&) { return false; }});
  EXPECT_FALSE(plan.aims.media_without_gesture);
  EXPECT_FALSE(plan.aims.default_background_argb.has_value());
  EXPECT_TRUE(plan.aims.webgl);
  in.env.emplace(webview_env::webgl_off_var, "1");
  EXPECT_FALSE(webview_env::decide(in, {[](const fs::path&) { return false; }}).aims.webgl);
}
