#include "platform/linux/page_scripts.h"

#include "core/json.h"
#include "core/text.h"

namespace pimbrel::platform::linux_desktop {
namespace {
// Used only when the bundle carries no bridge: enough for a page to post and to hear messages.
constexpr std::string_view fallback_bridge = R"JS(
(function () {
  if (window.__PIMBREL__) return;
  var receivers = [];
  var relay = typeof window.__PIMBREL_RELAY__ === "string" ? window.__PIMBREL_RELAY__ : "";
  window.__PIMBREL__ = {
    label: window.__PIMBREL_LABEL__,
    post: function (text) {
      if (relay) document.dispatchEvent(new CustomEvent(relay, { detail: String(text) }));
      else window.webkit.messageHandlers.pimbrel.postMessage(String(text));
    },
    receive: function (message) {
      var m = typeof message === "string" ? JSON.parse(message) : message;
      receivers.slice().forEach(function (fn) { try { fn(m); } catch (e) { console.error(e); } });
    },
    onMessage: function (fn) {
      receivers.push(fn);
      return function () { receivers = receivers.filter(function (f) { return f !== fn; }); };
    }
  };
})();
)JS";
}  // namespace

std::string js_string(std::string_view text) {
  // Invalid UTF-8 becomes U+FFFD instead of throwing: the literal must always be well formed.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string page_start_script(std::string_view label, const std::optional<std::string>& bridge, bool relayed) {
  std::string out = "window.__PIMBREL_LABEL__ = " + js_string(label) + ";\n";
  if (relayed) out += "window.__PIMBREL_RELAY__ = " + js_string(relay_event) + ";\n";
  out += bridge ? *bridge : std::string(fallback_bridge);
  return out;
}

std::string relay_script(std::string_view event, std::string_view handler) {
  // The handler is looked up once, before any page script runs.
  return "(function () {\n  var handler = window.webkit.messageHandlers[" + js_string(handler) + "];\n"
         "  document.addEventListener(" + js_string(event) + ", function (e) {\n"
         "    if (typeof e.detail === \"string\") handler.postMessage(e.detail);\n  });\n})();\n";
}

std::string receive_text(std::string_view message) { return text::valid_utf8(message, true); }
}  // namespace pimbrel::platform::linux_desktop
