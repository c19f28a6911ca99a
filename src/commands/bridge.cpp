#include "commands/bridge.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/log.h"
#include "core/messages.h"
#include "commands/capability.h"

namespace pimbrel::commands {
namespace {
std::string text_of(const Json& msg, std::string_view key) {
  const Json* v = json::member(msg, key);
  return (v && v->is_string()) ? v->get<std::string>() : std::string{};
}
}  // namespace

bool is_native_only_event(std::string_view event) {
  // The guards' states: a page that could send them could turn the overlay's privacy or game
  // flags, or make the pet hide or rest. The hot-update events announce signed content the
  // program verified; a page must not be able to announce its own. The skills' events say what is
  // installed, which skill the skill window runs and which snapshot the pet page is to draw.
  static constexpr std::string_view names[] = {"zuno-privacy",       "zuno-game-active",          "zuno-tablet-active",
                                               "zuno-display-sleep", "tovuna-presentation-guard", "tovuna-presentation-returned",
                                               "tovuna-hot-update-ready", "tovuna-content-pack-updated", "tovuna-plugins-updated",
                                               "zuno-skills-updated", "zuno-skill-select", "zuno-capture-cat-snapshot"};
  for (auto n : names)
    if (n == event) return true;
  return false;
}

Bridge::Bridge(platform::WindowHost& host, commands::Dispatcher& dispatcher, CommandAllowance allowance)
    : host_(host), dispatcher_(dispatcher), allowance_(allowance) {}

void Bridge::add_native_listener(NativeListener listener) {
  std::lock_guard lock(mutex_);
  native_listeners_.push_back(std::move(listener));
}

void Bridge::add_window_closed_listener(ClosedListener listener) {
  std::lock_guard lock(mutex_);
  closed_listeners_.push_back(std::move(listener));
}

void Bridge::emit(std::string_view label, std::string_view event, const Json& payload) {
  for (const auto& l : native_listeners_) l(event, payload);
  std::vector<std::string> targets;
  unsigned long long id = 0;
  {
    std::lock_guard lock(mutex_);
    id = ++next_event_id_;
    for (const auto& [window, events] : listening_) {
      if (!label.empty() && window != label) continue;
      if (events.contains(std::string(event))) targets.push_back(window);
    }
  }
  if (targets.empty()) return;
  Json msg = {{"kind", "event"}, {"event", event}, {"id", id}, {"payload", payload}};
  std::string text = json::compact(msg);
  for (const auto& window : targets) host_.send(window, text);
}

bool Bridge::listens(std::string_view label, std::string_view event) const {
  std::lock_guard lock(mutex_);
  auto it = listening_.find(label);
  return it != listening_.end() && it->second.contains(std::string(event));
}

void Bridge::on_page_loaded(std::string_view label) {
  std::lock_guard lock(mutex_);
  listening_.erase(std::string(label));
}

void Bridge::on_window_closed(std::string_view label) {
  on_page_loaded(label);
  for (const auto& l : closed_listeners_) l(label);
}

void Bridge::reply(std::string_view label, const Json& id, Result<commands::Reply> result) {
  Json msg = {{"kind", "reply"}, {"id", id}};
  if (!result) {
    msg["ok"] = false;
    msg["error"] = result.error();
  } else if (result->bytes) {
    msg["ok"] = true;
    msg["bytes"] = base64::encode(*result->bytes);
  } else {
    msg["ok"] = true;
    msg["value"] = std::move(result->value);
  }
  host_.send(label, json::compact(msg));
}

void Bridge::on_page_message(std::string_view label, std::string_view message) {
  if (message.size() > max_message_bytes) {
    log::line("bridge", fmt::format("message of {} bytes from window {} dropped", message.size(), label));
    return;
  }
  auto parsed = json::parse_object(message);
  if (!parsed) {
    log::line("bridge", fmt::format("unreadable message from window {}: {}", label, parsed.error()));
    return;
  }
  const Json& msg = *parsed;
  std::string kind = text_of(msg, "kind");
  bool granted = capability::in_capability(label);
  if (kind == "invoke") return handle_invoke(label, msg);
  if (kind == "window") return handle_window(label, msg);
  // Windows outside the capability may still hear events (a skill's host page needs its
  // selection and ticks) but may not send them.
  if (kind == "listen" || kind == "unlisten") {
    std::string event = text_of(msg, "event");
    if (event.empty() || event.size() > 256) return;
    std::lock_guard lock(mutex_);
    if (kind == "listen") listening_[std::string(label)].insert(event);
    else if (auto it = listening_.find(label); it != listening_.end()) it->second.erase(event);
    return;
  }
  if (kind == "emit") {
    if (!granted) return;
    std::string event = text_of(msg, "event");
    if (event.empty()) return;
    if (is_native_only_event(event)) {
      log::line("bridge", fmt::format("window {} may not send '{}'", label, event));
      return;
    }
    const Json* payload = json::member(msg, "payload");
    std::string target = text_of(msg, "target");
    emit(target, event, payload ? *payload : Json());
    return;
  }
  log::line("bridge", fmt::format("unknown message kind '{}' from window {}", kind, label));
}

void Bridge::handle_invoke(std::string_view label, const Json& msg) {
  const Json* id = json::member(msg, "id");
  if (!id) return;
  std::string cmd = text_of(msg, "cmd");
  const Json* args = json::member(msg, "args");
  if (!capability::in_capability(label) && !(allowance_ && allowance_(label, cmd))) {
    // Unknown names stay "not found" so a window learns nothing about what exists.
    auto text = dispatcher_.find(cmd) ? fmt::format(fmt::runtime(messages::command_not_allowed), cmd, label)
                                      : fmt::format(fmt::runtime(messages::command_not_found), cmd);
    reply(label, *id, fail(text));
    return;
  }
  std::string window(label);
  Json reply_id = *id;
  bool handled = dispatcher_.dispatch(cmd, window, args ? *args : Json::object(),
                                      [this, window, reply_id](Result<commands::Reply> r) {
                                        reply(window, reply_id, std::move(r));
                                      });
  if (!handled) reply(label, *id, fail(fmt::format(fmt::runtime(messages::command_not_found), cmd)));
}

void Bridge::handle_window(std::string_view label, const Json& msg) {
  const Json* id = json::member(msg, "id");
  if (!id) return;
  std::string op = text_of(msg, "op");
  if (!capability::in_capability(label) || !capability::window_op_granted(op)) {
    reply(label, *id, fail(fmt::format("window.{} not allowed for window {}", op, label)));
    return;
  }
  const Json* args = json::member(msg, "args");
  auto result = window_op(label, op, args ? *args : Json::object());
  if (!result) reply(label, *id, fail(result.error()));
  else reply(label, *id, commands::Reply(std::move(*result)));
}

Result<Json> Bridge::window_op(std::string_view label, std::string_view op, const Json& args) {
  auto number = [&](const char* key) -> std::optional<int> {
    const Json* v = json::member(args, key);
    if (!v || !v->is_number()) return std::nullopt;
    return static_cast<int>(v->get<double>());
  };
  auto done = [](Result<void> r) -> Result<Json> {
    if (!r) return fail(r.error());
    return Json();
  };
  if (op == "show") return done(host_.set_visible(label, true));
  if (op == "hide") return done(host_.set_visible(label, false));
  if (op == "close") return done(host_.close_window(label));
  if (op == "startDragging") return done(host_.start_dragging(label));
  if (op == "startResizeDragging") {
    auto edge = platform::resize_edge_named(text_of(args, "direction"));
    if (!edge) return fail("window.startResizeDragging: unknown direction");
    return done(host_.start_resize_dragging(label, *edge));
  }
  if (op == "setAlwaysOnTop") {
    const Json* v = json::member(args, "onTop");
    if (!v || !v->is_boolean()) return fail("window.setAlwaysOnTop: onTop must be a boolean");
    return done(host_.set_always_on_top(label, v->get<bool>()));
  }
  if (op == "setIgnoreCursorEvents") {
    const Json* v = json::member(args, "ignore");
    if (!v || !v->is_boolean()) return fail("window.setIgnoreCursorEvents: ignore must be a boolean");
    if (v->get<bool>()) return done(host_.set_input_region(label, std::span<const platform::Rect>{}));
    return done(host_.set_input_region(label, std::nullopt));
  }
  if (op == "setPosition" || op == "setSize") {
    auto a = number(op == "setPosition" ? "x" : "width");
    auto b = number(op == "setPosition" ? "y" : "height");
    if (!a || !b) return fail(fmt::format("window.{}: numbers expected", op));
    auto scale = host_.scale_factor(label);
    if (!scale) return fail(scale.error());
    // Pages speak logical pixels unless they say "physical".
    bool physical = text_of(args, "unit") == "physical";
    double f = physical ? 1.0 : *scale;
    if (op == "setPosition") return done(host_.set_position(label, {int(*a * f), int(*b * f)}));
    if (*a <= 0 || *b <= 0) return fail("window.setSize: the size must be positive");
    return done(host_.set_size(label, {int(*a * f), int(*b * f)}));
  }
  if (op == "scaleFactor") {
    auto s = host_.scale_factor(label);
    if (!s) return fail(s.error());
    return Json(*s);
  }
  if (op == "isVisible") {
    auto v = host_.is_visible(label);
    if (!v) return fail(v.error());
    return Json(*v);
  }
  if (op == "label") return Json(std::string(label));
  auto rect = host_.outer_rect(label);
  if (!rect) return fail(rect.error());
  if (op == "innerSize" || op == "outerSize") return Json{{"width", rect->w}, {"height", rect->h}};
  if (op == "innerPosition" || op == "outerPosition") return Json{{"x", rect->x}, {"y", rect->y}};
  return fail(fmt::format("window.{}: unknown operation", op));
}
}  // namespace pimbrel::commands
