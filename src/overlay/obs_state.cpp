#include "overlay/obs_state.h"

#include <algorithm>

#include "core/text.h"
#include "i18n/i18n.h"

namespace pimbrel::obs {

std::string build_obs_state_json(const StateInputs& in) {
  try {
    Json doc = Json::object();
    doc["settings"] = settings::write_app_settings_value(in.settings);
    doc["wardrobe"] = wardrobe::wardrobe_state_json(in.wardrobe);
    doc["resolvedLocale"] = std::string(i18n::resolve_ui_language(in.settings.language));
    doc["cats"] = cats::write_cat_list_value(in.cats);
    doc["privacy"] = in.privacy;
    doc["gameActive"] = in.game_active;
    doc["tabletActive"] = in.tablet_active;
    doc["gamepadActive"] = in.gamepad_active;
    return json::compact(doc);
  } catch (...) {
    return "{}";
  }
}

std::string format_sse_event(std::string_view name, std::string_view data) {
  std::string out;
  out.reserve(name.size() + data.size() + 16);
  out.append("event: ").append(name).append("\ndata: ");
  for (char c : data) {
    if (c == '\r') continue;
    out.push_back(c == '\n' ? ' ' : c);
  }
  out.append("\n\n");
  return out;
}

EventQueue::Offer EventQueue::offer(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (receiver_gone_) return Offer::gone;
  if (events_.size() >= subscriber_queue_events) return Offer::full;
  events_.push_back(text);
  cv_.notify_one();
  return Offer::accepted;
}

EventQueue::Wait EventQueue::next(std::string& out, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, limit, [this] { return closed_ || !events_.empty(); });
  // Events already queued are still delivered before a close is seen.
  if (!events_.empty()) {
    out = std::move(events_.front());
    events_.pop_front();
    return Wait::event;
  }
  return closed_ ? Wait::closed : Wait::timeout;
}

void EventQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  events_.clear();
  cv_.notify_all();
}

void EventQueue::receiver_gone() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  events_.clear();
}

bool Hub::try_reserve() {
  unsigned n = count_.load(std::memory_order_relaxed);
  do {
    if (n >= max_obs_subscribers) return false;
  } while (!count_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel));
  return true;
}

void Hub::release() { count_.fetch_sub(1, std::memory_order_acq_rel); }

std::shared_ptr<EventQueue> Hub::join() {
  auto q = std::make_shared<EventQueue>();
  std::lock_guard lock(mutex_);
  queues_.push_back(q);
  return q;
}

void Hub::broadcast(std::string_view name, std::string_view data) {
  if (count() == 0) return;
  std::string text = format_sse_event(name, data);
  std::lock_guard lock(mutex_);
  std::erase_if(queues_, [&](const std::shared_ptr<EventQueue>& q) { return q->offer(text) == EventQueue::Offer::gone; });
}

void Hub::close_all() {
  std::vector<std::shared_ptr<EventQueue>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queues_);
  }
  for (auto& q : dropped) q->close();
}

std::size_t Hub::listed() const {
  std::lock_guard lock(mutex_);
  return queues_.size();
}

namespace {
struct Forward {
  std::string_view event, stream;
  std::atomic<bool> ObsFlags::*flag;  // the `active` member is recorded here; nullptr: none
};
constexpr Forward forwards[] = {
    {"zuno-settings", "settings", nullptr},
    {"zuno-cats", "cats", nullptr},
    {"zuno-wardrobe", "wardrobe", nullptr},
    {"zuno-game-active", "gameActive", &ObsFlags::game_active},
    {"zuno-tablet-active", "tabletActive", &ObsFlags::tablet_active},
    {"zuno-gamepad", "gamepad", &ObsFlags::gamepad_active},
    // The coding agents' progress, so the browser source shows the same bubbles as the pet.
    {"zuno-agent-event", "agentEvent", nullptr},
};

const Forward* find_forward(std::string_view event) {
  for (const auto& f : forwards)
    if (f.event == event) return &f;
  return nullptr;
}

bool active_member(const Json& payload) {
  if (!payload.is_object()) return false;
  auto it = payload.find("active");
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}
}  // namespace

void Feed::set_privacy(bool on) {
  flags.privacy.store(on);
  broadcast("privacy", on ? "true" : "false");
}

void Feed::forward_app_event(std::string_view event, const Json& payload) {
  // The trimmed compact text of a JSON value is "true" exactly when the value is true.
  if (event == "zuno-privacy") return set_privacy(payload.is_boolean() && payload.get<bool>());
  const Forward* f = find_forward(event);
  if (!f) return;
  if (f->flag) (flags.*(f->flag)).store(active_member(payload));
  if (has_subscribers()) broadcast(f->stream, json::compact(payload));
}

void Feed::forward_input_event(const Json& event) {
  if (has_subscribers()) broadcast("input", json::compact(event));
}

void Feed::forward_pet_interaction(const Json& interaction) {
  if (has_subscribers()) broadcast("petInteraction", json::compact(interaction));
}

void Feed::forward_app_event_text(std::string_view event, std::string_view payload_text) {
  if (event == "zuno-privacy") return set_privacy(text::trim(payload_text) == "true");
  const Forward* f = find_forward(event);
  if (!f) return;
  if (f->flag) {
    auto parsed = json::parse_strict(payload_text);
    (flags.*(f->flag)).store(parsed && active_member(*parsed));
  }
  broadcast(f->stream, payload_text);
}
}  // namespace pimbrel::obs
