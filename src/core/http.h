// The HTTP/1.1 pieces the loopback servers share: a buffered reader over a blocking socket,
// the line and body readers with their limits (chunked bodies included), the Content-Type and
// Host checks, and writing one whole response. No server logic lives here: each server reads
// its own header fields and routes. Readers are used by one connection thread each; the free
// functions are pure.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pimbrel::http {

inline constexpr std::size_t reader_buffer_bytes = 8192;
inline constexpr std::size_t chunk_line_limit = 1024;
inline constexpr int max_trailer_lines = 32;

enum class ReadError { line_too_long, io, eof, too_large, bad_chunk };
std::string_view error_code(ReadError e);  // "line_too_long", "io", "eof", "too_large", "bad_chunk"

// Reads through an 8192-byte buffer from a socket whose read time-out is already set; a
// time-out reads as an I/O error. Does not own the descriptor.
class Reader {
public:
  explicit Reader(int fd) : fd_(fd) {}
  // From now on every read must be over by `at`, however the bytes trickle in (the socket's
  // read time-out starts again with each byte); a missed deadline reads as an I/O error.
  void set_deadline(std::chrono::steady_clock::time_point at) { deadline_ = at; }
  // From now on every `window` must bring at least `bytes` (what is already buffered counts for
  // the first), so a client that sends the start of a body at once and trickles the rest is cut
  // early instead of holding its connection until the deadline; a miss reads as an I/O error.
  void set_min_rate(std::size_t bytes, std::chrono::milliseconds window);
  // One byte; -1 at end of stream, -2 on an error.
  int get();
  // Exactly n bytes appended to out; false when the stream ended or failed first.
  bool read_exact(std::size_t n, std::string& out);
private:
  bool fill();  // false: end of stream (error_ tells a failure apart)
  int fd_;
  char buf_[reader_buffer_bytes];
  std::size_t pos_ = 0, len_ = 0;
  bool error_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  struct Rate {
    std::size_t bytes;
    std::chrono::milliseconds window;
    std::chrono::steady_clock::time_point window_end;
    std::size_t got;  // in the window so far
  };
  std::optional<Rate> rate_;
};

// The body rate the loopback servers ask of a client once its body has started (over loopback a
// whole body takes milliseconds).
inline constexpr std::size_t body_min_bytes = 16384;
inline constexpr std::chrono::milliseconds body_rate_window{2000};

// One line with its terminator; nullopt at end of stream (a last line without a newline is
// returned as it is). Invalid UTF-8 is replaced by U+FFFD. More than `limit` bytes before the
// newline (the newline counted) is line_too_long.
std::expected<std::optional<std::string>, ReadError> read_http_line(Reader& r, std::size_t limit);

// The body by Content-Length, or chunked (extensions ignored, trailers dropped). A length above
// the limit is too_large before anything is read.
std::expected<std::string, ReadError> read_http_body(Reader& r, std::uint64_t content_length, bool chunked,
                                                     std::size_t limit);

// How much of a request has come so far (looked at, not read): `unfinished` until the head's
// empty line and then the whole body it declares (by Content-Length or chunked, to the last
// chunk's line) or `enough_body` bytes of it; `started` for the head and enough of a longer body
// (the handler reads the rest); `whole` when nothing more is needed. What the head leaves unclear
// (a length or chunk line that cannot be read) counts as whole: the handler answers it.
enum class Arrival { unfinished, started, whole };
Arrival request_arrival(std::string_view got, std::size_t enough_body);

// The media type before ";", trimmed, is application/json (ASCII case ignored).
bool is_json_content_type(std::optional<std::string_view> value);

struct LocalHost {
  std::string host;                  // lower-cased: "127.0.0.1", "localhost" or "::1"
  std::optional<std::uint16_t> port;  // never 0
};
// Accepts only the loopback names, optionally with a port; nullopt for anything else.
std::optional<LocalHost> parse_local_host_header(std::string_view value);

// "HTTP/1.1 <status>" with Content-Type, Content-Length, Cache-Control: no-store,
// X-Content-Type-Options: nosniff, the extra line (with its own CRLF) and Connection: close.
std::string format_response(std::string_view status, std::string_view content_type, std::string_view body,
                            std::string_view extra_header_line = {});
// Writes everything, retrying interrupted and partial writes; false on failure.
bool write_all(int fd, std::string_view bytes);

// Query parameters split at "&" and the first "=", without decoding; parts without "=" skipped.
template <class F>
void for_each_query_param(std::string_view query, F&& f) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    std::size_t eq = part.find('=');
    if (eq != std::string_view::npos) f(part.substr(0, eq), part.substr(eq + 1));
  }
}
}  // namespace pimbrel::http
