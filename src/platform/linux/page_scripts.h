// The scripts every page of a hosted window gets before its own: the window's label and the
// page bridge (the asset "/__pimbrel/bridge.js", or a minimal built-in one when the bundle has
// none), and how one native message is handed to the page. Any thread; pure text.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pimbrel::platform::linux_desktop {
inline constexpr std::string_view bridge_asset = "/__pimbrel/bridge.js";
inline constexpr std::string_view message_handler = "pimbrel";

// A sealed window's channel: the handler lives in this script world alone, where only the
// relay (top document) runs; the page's bridge hands each message to the relay as the text of a
// DOM event of this name on its document. A frame's own scripts find neither.
inline constexpr const char* channel_world = "pimbrel-channel";
inline constexpr std::string_view relay_event = "pimbrel-post";

// `window.__PIMBREL_LABEL__ = "<label>";` (and for a relayed window
// `window.__PIMBREL_RELAY__ = "<relay_event>";`) followed by the bridge script.
std::string page_start_script(std::string_view label, const std::optional<std::string>& bridge, bool relayed = false);

// The channel world's script: each `event` on the document whose detail is a text goes to the
// message handler `handler` as it is.
std::string relay_script(std::string_view event, std::string_view handler);

// The body of the one function every native message is handed to, as its argument
// `receive_argument`. The web process keeps what it compiles for each distinct script text for
// good, so a script per message (the message as a literal in it) grew the page's process by about
// a kilobyte per message, some hundreds an hour of typing; one fixed body is compiled once.
inline constexpr std::string_view receive_body = "window.__PIMBREL__ && window.__PIMBREL__.receive(m);";
inline constexpr const char* receive_argument = "m";

// The message as the argument text: invalid UTF-8 becomes U+FFFD and a NUL byte (which would end
// the text early) U+FFFD too, so the page always gets the whole message as data.
std::string receive_text(std::string_view message);

// JSON string literal of any text (also a valid JavaScript string literal).
std::string js_string(std::string_view text);
}  // namespace pimbrel::platform::linux_desktop
