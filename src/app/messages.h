// The texts of the three start-up failures the user is told about in a message box: a hand-off
// start that could not take over the single instance ("lock_busy"), a windowed start that could
// not build its window ("startup_error") and an elevated restart whose new copy did not take
// over ("handoff_timeout"); and the one line a start that handed off to the running pet prints
// on its terminal ("shown_running", no title). Pure; any thread. The box itself is platform/message_box.h.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pimbrel::startup_messages {
struct MessageText {
  std::string title;
  std::string text;
};
// `language` is a locale tag (i18n::resolve_ui_language); zh-TW, ja-JP, ko-KR and en-US have
// their own texts, every other tag the Simplified Chinese ones. An unknown code gives the
// Simplified Chinese start-up error. A non-blank detail is appended trimmed, in parentheses,
// after an empty line.
MessageText startup_message_text(std::string_view language, std::string_view code,
                                 std::optional<std::string_view> detail = std::nullopt);
}  // namespace pimbrel::startup_messages
