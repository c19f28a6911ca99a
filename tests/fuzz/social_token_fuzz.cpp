// A token reply of any shape: a session comes only with both tokens, reads back from its own
// record unchanged, and an error reply of any shape gives a message to show.
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "fuzz_checks.h"
#include "social/session.h"
#include "social/transport.h"

using namespace pimbrel;
using namespace pimbrel::social;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  long status = 200 + data[0];  // 200 to 455
  auto parsed = json::parse_strict(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!parsed) return 0;
  if (auto s = parse_token_response("http://127.0.0.1:1", *parsed, 1'700'000'000)) {
    fuzz::require(!s->access_token.empty() && !s->refresh_token.empty());
    fuzz::require(s->origin == "http://127.0.0.1:1");
    fuzz::require(session_from_json(session_to_json(*s)) == s);
  }
  fuzz::require(!service_error_message(status, *parsed).empty());
  return 0;
}
