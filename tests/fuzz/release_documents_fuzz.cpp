// Fuzz target for what the release check reads from outside: the first input byte picks the
// release document, the signed metadata's payload or the notes summary; the rest is the text.
// Each must end in a value or an error; a read record must survive its own round trip and the
// summary must keep its bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "update/release_check.h"
#include "update/release_notes.h"

using namespace pimbrel;

namespace {
void require(bool ok) {
  if (!ok) __builtin_trap();
}

void check_summary(const release_notes::Summary& s) {
  require(s.notes.size() <= 4);
  for (const auto& n : s.notes) {
    require(text::is_valid_utf8(n));
    require(text::char_count(n) <= 72);
  }
  require(text::is_valid_utf8(s.summary));
  require(text::char_count(s.summary) <= 180);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned mode = data[0] % 3;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode == 0) {
    auto release = release_check::read_release(input);
    if (!release) return 0;
    const release_check::Sources sources{"releases.test", "mirror.test", "api.test", "https://code.test/latest",
                                         "https://code.test/x"};
    for (std::string_view kind : {release_check::kind_portable, release_check::kind_system}) {
      auto info = release_check::build_update_info(*release, kind, sources);
      check_summary({info.release_notes, info.notes_summary});
      for (const auto& url : info.download_urls) require(url.starts_with("https://"));
      if (kind == release_check::kind_system) require(!info.asset_name && info.download_urls.empty());
      auto back = release_check::update_info_from_json(Json(release_check::to_json(info)));
      require(back && *back == info);
    }
  } else if (mode == 1) {
    auto metadata = release_check::read_release_metadata(input);
    if (metadata) {
      for (const auto& a : metadata->assets) require(a.sha256.size() == 64);
    }
  } else {
    // The highlights are the lines before the first NUL, the body what follows it.
    std::vector<std::string> highlights;
    std::string_view body = input;
    if (auto nul = input.find('\0'); nul != std::string_view::npos) {
      std::string_view head = input.substr(0, nul);
      body = input.substr(nul + 1);
      while (!head.empty()) {
        auto end = head.find('\n');
        highlights.emplace_back(head.substr(0, end));
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
      }
    }
    check_summary(release_notes::summarize_release_notes(highlights, body));
  }
  return 0;
}
