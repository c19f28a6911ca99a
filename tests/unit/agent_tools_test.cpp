// The agent tools and the JSON-RPC handler on real stores in a temporary profile folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/mcp.h"
#include "agent/mcp_catalogue.h"
#include "cats/cats.h"
#include "settings/settings_file.h"
#include "test_support.h"

using namespace pimbrel;
using namespace pimbrel::agent;

namespace {
class AgentTools : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ::setenv("TOVUNA_PROFILE_DIR", dir().c_str(), 1);
    callbacks_.apply_settings = [this] { ++applied_; };
    callbacks_.event_sink = [this](AgentCompanionEvent e) { events_.push_back(std::move(e)); };
  }
  void TearDown() override {
    ::unsetenv("TOVUNA_PROFILE_DIR");
    TempDirTest::TearDown();
  }
  // The tool's result: {isError, the parsed text when it is JSON, else the text}.
  std::pair<bool, Json> call(std::string_view name, std::string_view args) {
    Json r = call_mcp_tool(name, Json::parse(args), callbacks_);
    EXPECT_EQ(r["content"].size(), 1u);
    std::string text = r["content"][0]["text"];
    bool error = r["isError"];
    return {error, error ? Json(text) : Json::parse(text)};
  }
  void save(const std::function<void(settings::AppSettings&)>& change) {
    settings::AppSettings s = settings::load_settings();
    change(s);
    ASSERT_TRUE(settings::save_settings(s));
  }
  int applied_ = 0;
  std::vector<AgentCompanionEvent> events_;
  ToolCallbacks callbacks_;
};

TEST_F(AgentTools, UpdateSettingsRefusesGuardedKeysInListOrder) {
  auto [err, text] = call("update_settings", R"({"autostart":true,"obsPort":1,"scale":1})");
  EXPECT_TRUE(err);
  EXPECT_EQ(text, "Security/network settings (obsPort, autostart) cannot be modified via MCP. Please change them "
                  "directly in Pimbrel's menu or tray.");
  EXPECT_TRUE(call("update_settings", R"({"mcpPort":null})").first);
  EXPECT_FALSE(std::filesystem::exists(dir() / "settings.json"));
  EXPECT_EQ(applied_, 0);
}

TEST_F(AgentTools, UnknownBreedChangesNothing) {
  auto [err, text] = call("update_settings", R"({"catBreed":"No Such","scale":1.0})");
  EXPECT_TRUE(err);
  EXPECT_EQ(text, "Unknown catBreed 'no-such'.");
  EXPECT_FALSE(std::filesystem::exists(dir() / "settings.json"));
}

TEST_F(AgentTools, UpdateSettingsNormalisesAndSaves) {
  auto [err, s] = call("update_settings", R"({"scale":5,"fpsCap":45,"opacity":0,"liveHidePet":true,"catBreed":" Calico "})");
  ASSERT_FALSE(err) << s;
  EXPECT_EQ(s["scale"], 1.5);
  EXPECT_EQ(s["fpsCap"], 0);
  EXPECT_EQ(s["catBreed"], "calico");
  EXPECT_EQ(s["liveHidePet"], false) << "only while live capture is on";
  EXPECT_EQ(settings::load_settings().cat_breed, "calico");
  EXPECT_EQ(applied_, 1);

  save([](auto& x) { x.fps_cap = 60; });
  EXPECT_EQ(call("update_settings", R"({"fpsCap":30.0})").second["fpsCap"], 60) << "a fraction is ignored";
  EXPECT_EQ(call("update_settings", R"({"fpsCap":-30})").second["fpsCap"], 60);
  EXPECT_EQ(call("update_settings", R"({"fpsCap":30})").second["fpsCap"], 30);
}

TEST_F(AgentTools, RarovAndTheRenderMode) {
  save([](auto& x) { x.render_mode = "3d"; x.cat_breed = "rarov"; });
  EXPECT_EQ(call("update_settings", R"({"renderMode":"2d"})").second["catBreed"], "black");
  save([](auto& x) { x.render_mode = "2d"; });
  EXPECT_EQ(call("update_settings", R"({"catBreed":"rarov"})").second["renderMode"], "3d");
  save([](auto& x) { x.render_mode = "2d"; x.cat_breed = "black"; });
  EXPECT_EQ(call("switch_cat", R"({"id":"rarov"})").second["activeCatId"], "rarov");
  EXPECT_EQ(settings::load_settings().render_mode, "3d");
  save([](auto& x) { x.render_mode = "2d"; });
  call("switch_cat", R"({"id":"pelunar"})");
  EXPECT_EQ(settings::load_settings().render_mode, "2d");
}

TEST_F(AgentTools, NameTags) {
  save([](auto& x) { x.cat_breed = "ragdoll"; x.collar_color = "none"; x.language = "en-US"; });
  auto s = call("update_settings", R"({"nameTagMaterial":"GOLD"})").second;
  EXPECT_EQ(s["catNameTags"]["ragdoll"]["name"], "Latte");
  EXPECT_EQ(s["catNameTags"]["ragdoll"]["material"], "gold");
  s = call("update_settings", R"({"nameTagText":"Momo"})").second;
  EXPECT_EQ(s["catNameTags"]["ragdoll"]["name"], "Momo");
  EXPECT_EQ(s["collarColor"], "red");
  save([](auto& x) { x.cat_breed = "pelunar"; });
  s = call("update_settings", R"({"nameTagText":"Zed"})").second;
  EXPECT_FALSE(s["catNameTags"].contains("pelunar"));
}

TEST_F(AgentTools, CatsUpsertPatchSwitchDelete) {
  auto [err, up] = call("upsert_cat", R"({"cat":{"id":"My Cat!","name":"Mine","furColor":"#112233"},"activate":"false"})");
  ASSERT_FALSE(err) << up;
  EXPECT_EQ(up["status"], "saved");
  EXPECT_EQ(up["activated"], true) << "a text false still activates";
  EXPECT_EQ(settings::load_settings().cat_breed, "my-cat");

  auto [perr, patched] = call("patch_cat", R"({"id":"my-cat","patch":{"id":"other","furColor":"#445566"},"activate":false})");
  ASSERT_FALSE(perr) << patched;
  EXPECT_EQ(patched["cat"]["id"], "my-cat");
  EXPECT_EQ(patched["cat"]["furColor"], "#445566");
  EXPECT_EQ(patched["activated"], false);

  auto listed = call("list_cats", "{}").second;
  EXPECT_EQ(listed["activeCatId"], "my-cat");
  EXPECT_EQ(listed["storagePath"], "cats.json") << "never the absolute profile path";
  EXPECT_EQ(listed["count"], listed["cats"].size());

  auto missing = call("switch_cat", R"({"id":"nope"})");
  EXPECT_TRUE(missing.first);
  EXPECT_TRUE(missing.second.get<std::string>().starts_with("Cat 'nope' not found. Available IDs: [\"black\", "));

  EXPECT_EQ(call("delete_cat", R"({"id":"black"})").second, "No custom cat entry found for 'black'.");
  EXPECT_EQ(call("delete_cat", R"({"id":"my-cat"})").second["status"], "deleted");
  EXPECT_EQ(settings::load_settings().cat_breed, "black") << "the deleted active cat gives way to black";
}

TEST_F(AgentTools, MissingArgumentsAndUnknownTool) {
  EXPECT_EQ(call("upsert_cat", "{}").second, "Missing required 'cat' object argument.");
  EXPECT_EQ(call("upsert_cat", R"({"cat":3,"merge":true})").second, "'cat' must be a JSON object.");
  EXPECT_EQ(call("upsert_cat", R"({"cat":{},"merge":true})").second, "Missing required 'cat.id' string.");
  EXPECT_EQ(call("patch_cat", R"({"id":"black"})").second, "Missing required 'patch' object argument.");
  EXPECT_EQ(call("patch_cat", R"({"id":"ghost","patch":{}})").second,
            "Failed to patch cat: Cat 'ghost' not found. Use upsert_cat to create a new cat.");
  EXPECT_EQ(call("switch_cat", "[]").second, "Missing required 'id' string argument.");
  EXPECT_EQ(call("List_Cats", "{}").second, "Unknown tool: List_Cats");
}

TEST_F(AgentTools, ProgressToolsSendOneEvent) {
  auto [err, r] = call("set_agent_status", R"({"status":"working","text":"building"})");
  ASSERT_FALSE(err);
  EXPECT_EQ(r["status"], "dispatched");
  EXPECT_EQ(r["event"]["source"], "MCP");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].text, "building");
  EXPECT_EQ(call("trigger_action", R"({"action":"dance"})").second,
            "Invalid 'action'. Expected one of: happy, pet, angry, boop, chin, dizzy, curious, think, sleep, wake, "
            "tail_pat.");
  EXPECT_EQ(call("set_agent_status", R"({"action":"boop","source":"Me"})").second["event"]["kind"], "action");
  EXPECT_EQ(events_.size(), 2u);
}

TEST(AgentCatalogue, TenToolsWithSharedCatProperties) {
  Json tools = list_mcp_tools();
  ASSERT_EQ(tools.size(), 10u);
  EXPECT_EQ(tools[0]["name"], "list_cats");
  EXPECT_EQ(tools[9]["name"], "trigger_action");
  const Json& cat = tools[2]["inputSchema"]["properties"]["cat"]["properties"];
  EXPECT_EQ(cat.size(), 70u);
  EXPECT_EQ(cat, tools[3]["inputSchema"]["properties"]["patch"]["properties"]);
  EXPECT_EQ(tools[7]["inputSchema"]["properties"].size(), 34u);
  EXPECT_EQ(json::compact(tools[7]["inputSchema"]["properties"]["opacity"]["maximum"]), "1.0");
  EXPECT_EQ(json::compact(tools[8]["inputSchema"]["properties"]["ttlMs"]["maximum"]), "300000");
  Json guide = cat_skin_json_schema();
  EXPECT_EQ(guide["facialFeatureOptions"].size(), 21u);
  EXPECT_EQ(guide["contourOptions"].size(), 8u);
  EXPECT_EQ(json::compact(guide["examples"]["scottishFoldOddEye"]["headWidth"]), "1.1");
}

struct RpcCase {
  const char* name;
  const char* request;
  const char* expected;  // "none" for no reply
};
const RpcCase rpc_cases[] = {
    {"initialize_known_version", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
     R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":"INSTR","protocolVersion":"2025-03-26","serverInfo":{"name":"pimbrel","version":"0.6.3"}}})"},
    {"initialize_other_version", R"({"id":1,"method":"initialize","params":{"protocolVersion":7}})",
     R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":"INSTR","protocolVersion":"2024-11-05","serverInfo":{"name":"pimbrel","version":"0.6.3"}}})"},
    {"ping_null_id", R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
    {"unknown_method", R"({"id":"a","method":"resources/list"})",
     R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":"a","jsonrpc":"2.0"})"},
    {"no_method", R"({"id":2})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":2,"jsonrpc":"2.0"})"},
    {"notification_with_id", R"({"id":3,"method":"notifications/initialized"})", "none"},
    {"call_without_id", R"({"method":"tools/call","params":{"name":"switch_cat","arguments":{"id":"calico"}}})", "none"},
    {"not_an_object", "[1]", "none"},
};
class McpRequests : public test_support::TempDirTest, public testing::WithParamInterface<RpcCase> {};
TEST_P(McpRequests, Answer) {
  ::setenv("TOVUNA_PROFILE_DIR", dir().c_str(), 1);
  auto r = handle_mcp_request(Json::parse(GetParam().request), {});
  std::string expected = GetParam().expected;
  if (auto at = expected.find("INSTR"); at != std::string::npos) expected.replace(at, 5, mcp_instructions);
  if (expected == "none") EXPECT_FALSE(r.has_value());
  else {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(json::compact(*r), expected);
  }
  EXPECT_EQ(settings::load_settings().cat_breed, settings::default_settings().cat_breed) << "nothing ran";
  ::unsetenv("TOVUNA_PROFILE_DIR");
}
INSTANTIATE_TEST_SUITE_P(Cases, McpRequests, testing::ValuesIn(rpc_cases),
                         [](const auto& row) { return std::string(row.param.name); });
}  // namespace
