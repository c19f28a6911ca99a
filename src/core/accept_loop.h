// The one accept loop of the loopback servers (the agent server, the overlay server): binds
// 127.0.0.1, accepts on the caller's thread and serves each connection on its own named thread.
// The connections form a joinable set: a finished one is joined at the next accept, and when the
// loop stops it shuts every open connection's reads down (which wakes a handler blocked in recv
// while an answer already made can still be sent), after a grace of 200 ms shuts down whatever is
// still open both ways (which wakes one blocked in send), and joins them all, so no connection
// thread outlives its server.
//
// An HTTP server can have the loop hold each new connection, without a thread, until its request
// has come (see Options::head_wait): then clients that trickle their heads or bodies wait in that
// hall and cannot take the places of the ones that send theirs at once, and a few places stay for
// whole requests (Options::kept_for_whole).
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "core/result.h"

namespace pimbrel::accept_loop {
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
};
// A listening socket on 127.0.0.1:port; port 0 takes a free port (tests).
Result<Listener> bind_loopback(std::uint16_t port);

// Serves one accepted connection. It must not close fd: the loop closes it once the handler
// returned (so stopping never shuts down a descriptor number that was reused meanwhile).
using Handler = std::function<void(int fd)>;

struct Options {
  std::string connection_thread_name;  // every connection thread carries it
  unsigned max_connections = 0;        // a connection beyond this many open ones is closed at once
  // Counts the open connections (handler threads that have not ended); optional.
  std::atomic<unsigned>* open_count = nullptr;
  // Nonzero: a new connection gets its thread only once its request has come: the head (an empty
  // line after the request line) and the body it declares or hall_body_bytes of it
  // (http::request_has_come), or head_peek_bytes, or the peer's end. One whose request has not come
  // within head_wait of its accept is closed unanswered, and so is one whose peer ended its side
  // having sent nothing. At most max_waiting wait at once: the
  // oldest waiting one is closed for a new one beyond that.
  std::chrono::milliseconds head_wait{0};
  unsigned max_waiting = 0;
  // With the hall: this many of the places are kept for connections whose whole request has come
  // (the hall saw its end), so clients that send the start of a large body at once and trickle
  // the rest cannot take every place while a prompt client is kept out.
  unsigned kept_for_whole = 0;
};
inline constexpr std::size_t head_peek_bytes = 65536;
// A client that has sent this much of its body at once is not trickling it; a larger body is read
// by the handler under its own deadline.
inline constexpr std::size_t hall_body_bytes = 16384;

// Accepts until `stop` is requested, on the calling thread. Then closes the listener, shuts every
// open connection down and joins its thread before returning. The listener is the loop's from
// the call on.
void run(Listener listener, const Options& options, const Handler& handler, std::stop_token stop);
}  // namespace pimbrel::accept_loop
