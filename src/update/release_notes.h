// The release notes made short enough for the update toast and the panel: at most four plain
// lines of at most 72 characters and one summary line of at most 180, from a release's
// highlights or, without them, its Markdown body. Characters are Unicode scalar values. Pure; any
// thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace pimbrel::release_notes {
struct Summary {
  std::vector<std::string> notes;
  std::string summary;
};
Summary summarize_release_notes(const std::vector<std::string>& highlights, std::string_view body);

// The steps, for their own tests.
std::string truncate_chars(std::string_view text, std::size_t max);
std::string markdown_to_plain_text(std::string_view text);
std::string release_headline(std::string_view text);
}  // namespace pimbrel::release_notes
