#include "core/http.h"

#include <cerrno>
#include <charconv>
#include <climits>

#include <poll.h>

#include <sys/socket.h>
#include <unistd.h>

#include "core/utf8.h"
#include "core/text.h"

namespace pimbrel::http {

std::string_view error_code(ReadError e) {
  switch (e) {
    case ReadError::line_too_long: return "line_too_long";
    case ReadError::io: return "io";
    case ReadError::eof: return "eof";
    case ReadError::too_large: return "too_large";
    case ReadError::bad_chunk: return "bad_chunk";
  }
  return "io";
}

void Reader::set_min_rate(std::size_t bytes, std::chrono::milliseconds window) {
  rate_ = Rate{bytes, window, std::chrono::steady_clock::now() + window, len_ - pos_};
}

bool Reader::fill() {
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (rate_ && now >= rate_->window_end) {
      if (rate_->got < rate_->bytes) {
        error_ = true;
        return false;
      }
      rate_->window_end = now + rate_->window;
      rate_->got = 0;
    }
    std::optional<std::chrono::steady_clock::time_point> until = deadline_;
    if (rate_) until = until ? std::min(*until, rate_->window_end) : rate_->window_end;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
      pollfd p{fd_, POLLIN, 0};
      int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (ready == 0 && deadline_ && std::chrono::steady_clock::now() >= *deadline_)) {
        error_ = true;
        return false;
      }
      if (ready == 0) continue;  // the window ended: judged above
    }
    ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      if (rate_) rate_->got += len_;
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    error_ = true;  // EAGAIN here is the read time-out
    return false;
  }
}

int Reader::get() {
  if (pos_ == len_ && !fill()) return error_ ? -2 : -1;
  return static_cast<unsigned char>(buf_[pos_++]);
}

bool Reader::read_exact(std::size_t n, std::string& out) {
  while (n > 0) {
    if (pos_ == len_ && !fill()) return false;
    std::size_t take = std::min(n, len_ - pos_);
    out.append(buf_ + pos_, take);
    pos_ += take;
    n -= take;
  }
  return true;
}

namespace {
bool parse_hex(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && p == s.data() + s.size();
}
}  // namespace

std::expected<std::optional<std::string>, ReadError> read_http_line(Reader& r, std::size_t limit) {
  std::string line;
  for (;;) {
    int c = r.get();
    if (c == -2) return std::unexpected(ReadError::io);
    if (c == -1) {
      if (line.empty()) return std::optional<std::string>{};
      return std::optional<std::string>{utf8::lossy_utf8(line)};
    }
    if (line.size() >= limit) return std::unexpected(ReadError::line_too_long);
    line.push_back(static_cast<char>(c));
    if (c == '\n') return std::optional<std::string>{utf8::lossy_utf8(line)};
  }
}

std::expected<std::string, ReadError> read_http_body(Reader& r, std::uint64_t content_length, bool chunked,
                                                     std::size_t limit) {
  std::string body;
  if (!chunked) {
    if (content_length > limit) return std::unexpected(ReadError::too_large);
    body.reserve(static_cast<std::size_t>(content_length));
    if (!r.read_exact(static_cast<std::size_t>(content_length), body)) return std::unexpected(ReadError::io);
    return body;
  }
  std::uint64_t total = 0;
  for (;;) {
    auto line = read_http_line(r, chunk_line_limit);
    if (!line) return std::unexpected(line.error());
    if (!*line) return std::unexpected(ReadError::eof);
    std::string_view size_text = **line;
    size_text = text::trim(size_text.substr(0, size_text.find(';')));
    std::uint64_t size = 0;
    if (!parse_hex(size_text, size)) return std::unexpected(ReadError::bad_chunk);
    if (size == 0) {
      for (int i = 0; i < max_trailer_lines; ++i) {
        auto trailer = read_http_line(r, chunk_line_limit);
        if (!trailer || !*trailer || text::trim(**trailer).empty()) break;
      }
      return body;
    }
    total = total > UINT64_MAX - size ? UINT64_MAX : total + size;
    if (total > limit) return std::unexpected(ReadError::too_large);
    if (!r.read_exact(static_cast<std::size_t>(size), body)) return std::unexpected(ReadError::io);
    std::string crlf;
    (void)r.read_exact(2, crlf);  // the CRLF after the chunk, not checked
  }
}

Arrival request_arrival(std::string_view got, std::size_t enough_body) {
  std::size_t crlf = got.find("\r\n\r\n"), lf = got.find("\n\n");
  std::size_t head_end = std::min(crlf == got.npos ? got.npos : crlf + 4, lf == got.npos ? got.npos : lf + 2);
  if (head_end == got.npos) return Arrival::unfinished;
  std::string_view head = got.substr(0, head_end), body = got.substr(head_end);
  const Arrival short_of_whole = body.size() >= enough_body ? Arrival::started : Arrival::unfinished;
  std::uint64_t length = 0;
  bool chunked = false;
  head.remove_prefix(std::min(head.size(), head.find('\n') + 1));  // the request line
  while (!head.empty()) {
    std::size_t nl = head.find('\n');
    std::string_view line = text::trim(head.substr(0, nl));
    head.remove_prefix(nl == head.npos ? head.size() : nl + 1);
    std::size_t colon = line.find(':');
    if (colon == line.npos) continue;
    std::string name = text::ascii_lower(text::trim(line.substr(0, colon)));
    std::string_view value = text::trim(line.substr(colon + 1));
    if (name == "transfer-encoding") chunked = chunked || text::ascii_lower(value).find("chunked") != std::string::npos;
    else if (name == "content-length") {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec != std::errc() || p != value.data() + value.size()) return Arrival::whole;
    }
  }
  if (!chunked) return body.size() >= length ? Arrival::whole : short_of_whole;
  for (;;) {
    std::size_t nl = body.find('\n');
    if (nl == body.npos) return body.size() >= chunk_line_limit ? Arrival::whole : short_of_whole;
    std::string_view size_text = text::trim(body.substr(0, std::min(nl, body.find(';'))));
    std::uint64_t size = 0;
    if (!parse_hex(size_text, size) || size == 0) return Arrival::whole;
    body.remove_prefix(nl + 1);
    if (body.size() < 2 || body.size() - 2 < size) return short_of_whole;
    body.remove_prefix(static_cast<std::size_t>(size) + 2);
  }
}

bool is_json_content_type(std::optional<std::string_view> value) {
  if (!value) return false;
  std::string_view media = text::trim(value->substr(0, value->find(';')));
  return text::equals_ignore_ascii_case(media, "application/json");
}

std::optional<LocalHost> parse_local_host_header(std::string_view value) {
  std::string_view v = text::trim(value);
  if (v.empty()) return std::nullopt;
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7F || c == ' ' || c == '#' || c == '/' || c == '?' || c == '@' || c == '\\')
      return std::nullopt;
  }
  std::string_view host, port_text;
  bool has_port = false;
  if (v.front() == '[') {
    std::size_t close = v.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = v.substr(1, close - 1);
    std::string_view rest = v.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
      has_port = true;
    }
  } else {
    std::size_t colon = v.find(':');
    host = v.substr(0, colon);
    if (colon != std::string_view::npos) {
      port_text = v.substr(colon + 1);
      if (port_text.find(':') != std::string_view::npos) return std::nullopt;
      has_port = true;
    }
  }
  LocalHost out{text::ascii_lower(host), std::nullopt};
  if (out.host != "127.0.0.1" && out.host != "localhost" && out.host != "::1") return std::nullopt;
  if (has_port) {
    if (port_text.empty()) return std::nullopt;
    unsigned port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned>(c - '0');
      if (port > 65535) return std::nullopt;
    }
    if (port == 0 || port > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(port);
  }
  return out;
}

std::string format_response(std::string_view status, std::string_view content_type, std::string_view body,
                            std::string_view extra_header_line) {
  std::string out;
  out.reserve(200 + body.size());
  out.append("HTTP/1.1 ").append(status).append("\r\nContent-Type: ").append(content_type);
  out.append("\r\nContent-Length: ").append(std::to_string(body.size()));
  out.append("\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n");
  out.append(extra_header_line);
  out.append("Connection: close\r\n\r\n").append(body);
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace pimbrel::http
