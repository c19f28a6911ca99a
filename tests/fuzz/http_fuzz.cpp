// Fuzz target for the loopback servers' request reading: the first input byte picks the body
// form (length, chunked) and a limit, the rest is what a client sent. Lines, headers, bodies and
// the Host check must end in a value or an error, never a crash, a hang or a read past the limit.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/http.h"

#include "fuzz_checks.h"

using namespace pimbrel;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 60000) return 0;  // the socket buffer below must hold it all
  const unsigned mode = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  int fds[2];
  // A socket pair, as the servers read from sockets (the writer sends without SIGPIPE).
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  require(http::write_all(fds[1], input));
  ::close(fds[1]);

  http::Reader reader(fds[0]);
  const std::size_t line_limit = 64 + (mode & 0x3F) * 16;
  for (int lines = 0; lines < 70; ++lines) {
    auto line = http::read_http_line(reader, line_limit);
    if (!line || !*line) break;
    require((*line)->size() <= line_limit * 3 + 3);  // U+FFFD may stand for one byte
    std::string_view text = **line;
    if (text.size() > 5 && (text[0] == 'H' || text[0] == 'h') && text.substr(1, 4) == "ost:") {
      if (auto host = http::parse_local_host_header(text.substr(5))) {
        require(host->host == "127.0.0.1" || host->host == "localhost" || host->host == "::1");
        require(!host->port || *host->port != 0);
      }
    }
    if (text == "\r\n" || text == "\n") break;
  }
  const std::size_t body_limit = 1 + (mode >> 6) * 1000;
  const bool chunked = mode & 0x40;
  auto body = http::read_http_body(reader, chunked ? 0 : (mode & 0x3F) * 37, chunked, body_limit);
  if (body) require(body->size() <= body_limit);
  ::close(fds[0]);
  return 0;
}
