// The overlay's state document and its event stream hub. The overlay page in streaming software
// cannot hear the application's events, so it gets one JSON document with everything needed to
// draw the current cat (/obs/state) and a stream that opens with that document and then carries
// each change whole. Broadcasters run on any thread and never wait on a stream: each stream has
// a bounded queue of its own, and a full queue loses events for that stream only.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cats/cat_skin.h"
#include "cats/wardrobe.h"
#include "core/json.h"
#include "settings/settings.h"

namespace pimbrel::obs {

inline constexpr unsigned max_obs_subscribers = 16;
inline constexpr std::size_t subscriber_queue_events = 256;

// The four flags the application's listeners record for the state document; false until the
// first event. Any thread.
struct ObsFlags {
  std::atomic<bool> privacy{false}, game_active{false}, tablet_active{false}, gamepad_active{false};
};

struct StateInputs {
  settings::AppSettings settings;
  wardrobe::WardrobeState wardrobe;
  std::vector<cats::CatSkinConfig> cats;
  bool privacy = false, game_active = false, tablet_active = false, gamepad_active = false;
};
// Compact JSON, keys in ascending byte order at every depth; "{}" if it cannot be written.
std::string build_obs_state_json(const StateInputs& in);

// "event: <name>\ndata: <data>\n\n"; carriage returns dropped and line feeds made spaces so the
// data stays on one line.
std::string format_sse_event(std::string_view name, std::string_view data);

// One stream's queue: the hub offers, the stream's connection thread waits.
class EventQueue {
public:
  enum class Offer { accepted, full, gone };
  Offer offer(const std::string& text);
  enum class Wait { event, timeout, closed };
  // The next event into `out`, waiting at most `limit`.
  Wait next(std::string& out, std::chrono::milliseconds limit);
  void close();          // the hub let go: the stream ends
  void receiver_gone();  // the stream ended: the next broadcast drops the queue
private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> events_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

// The connected streams, in the order they joined.
class Hub {
public:
  // Takes one of the 16 stream places in one atomic step; false when all are taken. Every
  // successful reserve is matched by one release().
  bool try_reserve();
  void release();
  unsigned count() const { return count_.load(std::memory_order_acquire); }
  // Adds a queue for a stream that holds a reserved place.
  std::shared_ptr<EventQueue> join();
  // Queues the event for every stream; with none connected it costs one atomic read.
  void broadcast(std::string_view name, std::string_view data);
  // Server shutdown: every queue is closed and the list emptied.
  void close_all();
  std::size_t listed() const;  // queues still in the list (tests)
private:
  std::atomic<unsigned> count_{0};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventQueue>> queues_;
};
// What the overlay hears of the application: the flags for the state document and the hub of
// the connected streams. The windowed start builds one and hands it to the overlay server (the
// streams join its hub) and to the listeners below. Any thread.
struct Feed {
  ObsFlags flags;
  Hub hub;

  void broadcast(std::string_view name, std::string_view data) { hub.broadcast(name, data); }
  bool has_subscribers() const { return hub.count() > 0; }

  // The application-event listener: records the flags and forwards "zuno-settings", "zuno-cats",
  // "zuno-wardrobe", "zuno-privacy", "zuno-game-active", "zuno-tablet-active" and "zuno-gamepad"
  // under their stream names; any other event is ignored. The payload is written out only when a
  // stream is connected.
  void forward_app_event(std::string_view event, const Json& payload);
  // The input path's and the pet interactions' copies for the streams ("input",
  // "petInteraction"); nothing is written out while no stream is connected.
  void forward_input_event(const Json& event);
  void forward_pet_interaction(const Json& interaction);
  // The same for a payload that arrives as text (the privacy rule reads the trimmed text).
  void forward_app_event_text(std::string_view event, std::string_view payload_text);

private:
  void set_privacy(bool on);
};
}  // namespace pimbrel::obs
