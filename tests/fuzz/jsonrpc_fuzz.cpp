// Fuzz target for the agent tool protocol's handler: any JSON message (requests, batches of
// them, notifications, tool calls with hostile arguments) must give one well-formed reply or
// none, never a crash or a sanitizer report. The tools work on a throwaway profile folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/mcp.h"
#include "core/json.h"
#include "core/log.h"

#include "fuzz_checks.h"

using namespace pimbrel;
using fuzz::require;

namespace {
void check_reply(const Json& reply) {
  require(reply.is_object());
  require(reply.contains("jsonrpc") && reply["jsonrpc"] == "2.0");
  require(reply.contains("id"));
  require(reply.contains("result") != reply.contains("error"));
  (void)json::compact(reply);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::string dir = (std::filesystem::temp_directory_path() / ("pimbrel-fuzz-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  ::setenv("TOVUNA_PROFILE_DIR", dir.c_str(), 1);
  log::set_quiet(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = json::parse_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) {
    check_reply(agent::mcp_parse_error(parsed.error()));
    return 0;
  }
  agent::ToolCallbacks callbacks{[] {}, [](agent::AgentCompanionEvent) {}};
  auto reply = agent::handle_mcp_request(*parsed, callbacks);
  if (reply) {
    if (reply->is_array()) {
      for (const auto& r : *reply) check_reply(r);
    } else {
      check_reply(*reply);
    }
  }
  return 0;
}
