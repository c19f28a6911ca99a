// The invite search on arbitrary copied text and the link parser on arbitrary words: whatever
// they find is a bare 64-character code that the text itself holds (in ASCII lower case).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz_checks.h"
#include "social/invite.h"

using namespace pimbrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string lowered = text::ascii_lower(text);
  for (std::string_view extra : {std::string_view{}, std::string_view("http://127.0.0.1:8787/invite/")}) {
    if (auto code = invite::find_invite_in_text(text, extra)) {
      fuzz::require(invite::is_invite_code(*code));
      fuzz::require(lowered.find(*code) != std::string::npos);
      fuzz::require(size >= code->size());
    }
  }
  if (auto code = invite::parse_invite_token(text)) {
    fuzz::require(invite::is_invite_code(*code));
    fuzz::require(text.find(*code) != std::string_view::npos);
    fuzz::require(invite::parse_invite_token(*code) == code);
  }
  return 0;
}
