#include "pet/file_drop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/text.h"

namespace pimbrel::file_drop {
namespace {
constexpr std::string_view image_exts[] = {"png", "jpg", "jpeg", "webp", "bmp", "gif", "tif", "tiff", "avif", "heic"};

constexpr const char* msg_bad_token = "无效的拖放文件凭证";
constexpr const char* msg_expired = "拖放文件已失效，请重新拖给小猫";
constexpr const char* msg_gone = "文件已不存在或无法读取";
constexpr const char* msg_not_plain = "文件超过 50MB 上限或不是普通文件";
constexpr const char* msg_read_failed = "读取拖放文件失败：";

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a URI path; nullopt for a broken escape or an escaped NUL.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

DroppedItem file_uri_path(std::string_view uri, std::string_view own_host) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size() || !text::equals_ignore_ascii_case(uri.substr(0, scheme.size()), scheme))
    return std::nullopt;
  std::string_view rest = uri.substr(scheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !text::equals_ignore_ascii_case(host, "localhost") &&
      (own_host.empty() || !text::equals_ignore_ascii_case(host, own_host)))
    return std::nullopt;
  std::string_view path = rest.substr(slash);
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  return percent_decode(path);
}
}  // namespace

Classified classify_dropped_file(std::string_view path) {
  std::string_view name = last_component(path);
  auto dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return {"other", ""};
  std::string_view raw = name.substr(dot + 1);
  if (!text::is_valid_utf8(raw)) return {"other", ""};
  std::string ext = text::ascii_lower(text::trim(raw));
  for (std::string_view e : image_exts)
    if (ext == e) return {"image", ext};
  if (ext == "pdf") return {"pdf", ext};
  return {"other", ext};
}

std::string display_name(std::string_view path) {
  std::string_view name = last_component(path);
  if (name.empty() || name == "/" || !text::is_valid_utf8(name)) return "file";
  return std::string(name);
}

std::vector<DroppedItem> parse_uri_list(std::string_view text, std::string_view own_host) {
  if (text.size() > max_uri_list_bytes) {
    // Only whole lines count: a URI cut in two would name another file.
    text = text.substr(0, max_uri_list_bytes);
    auto end = text.find_last_of('\n');
    text = end == std::string_view::npos ? std::string_view{} : text.substr(0, end);
  }
  std::vector<DroppedItem> items;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    items.push_back(file_uri_path(line, own_host));
  }
  return items;
}

std::string own_host_name() {
  std::array<char, 256> buf{};
  if (gethostname(buf.data(), buf.size() - 1) != 0) return "";
  return buf.data();
}

OrderedJson to_json(const Batch& batch) {
  OrderedJson files = OrderedJson::array();
  for (const Entry& e : batch.files)
    files.push_back({{"token", e.token}, {"name", e.name}, {"size", e.size}, {"ext", e.ext}, {"kind", e.kind}});
  return {{"batchId", batch.batch_id}, {"files", std::move(files)}, {"skippedCount", batch.skipped_count}};
}

OrderedJson hover_payload(bool active, std::span<const DroppedItem> items) {
  OrderedJson out = {{"active", active}};
  if (!active) return out;
  OrderedJson kinds = OrderedJson::array();
  for (std::size_t i = 0; i < items.size() && i < max_paths; ++i)
    kinds.push_back(items[i] ? classify_dropped_file(*items[i]).kind : "other");
  out["count"] = items.size();
  out["kinds"] = std::move(kinds);
  return out;
}

Batch DropStore::make_batch(std::span<const DroppedItem> items) {
  Batch batch;
  std::uint64_t number = next();
  batch.batch_id = "drop-" + std::to_string(number);
  std::size_t examined = std::min(items.size(), max_paths);
  batch.skipped_count = items.size() - examined;

  // Metadata first, outside the lock: a slow disk must not stall the command threads.
  struct Accepted {
    std::string path, name;
    std::uint64_t size;
    Classified kind;
  };
  std::vector<Accepted> accepted;
  for (std::size_t i = 0; i < examined; ++i) {
    const DroppedItem& item = items[i];
    struct stat st {};
    // Regular files only: a folder or a link is refused as the drop rules say, and a FIFO or a
    // device would block or never end when the page reads it.
    if (!item || item->empty() || lstat(item->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > max_file_bytes) {
      ++batch.skipped_count;
      continue;
    }
    char* real = realpath(item->c_str(), nullptr);
    if (!real) {
      ++batch.skipped_count;
      continue;
    }
    std::string canonical = real;
    std::free(real);
    accepted.push_back({canonical, display_name(canonical), static_cast<std::uint64_t>(st.st_size),
                        classify_dropped_file(canonical)});
  }

  std::lock_guard lock(mutex_);
  if (files_.size() >= clear_at) files_.clear();
  for (Accepted& a : accepted) {
    std::string token = "dz-" + std::to_string(number) + "-" + std::to_string(next());
    files_[token] = {batch.batch_id, a.path};
    batch.files.push_back({std::move(token), std::move(a.name), a.size, std::move(a.kind.ext), std::move(a.kind.kind)});
  }
  return batch;
}

Result<std::string> DropStore::read_file(std::string_view token) const {
  std::string_view t = text::trim(token);
  if (t.empty()) return fail(msg_bad_token);
  std::string path;
  {
    std::lock_guard lock(mutex_);
    auto it = files_.find(t);
    if (it == files_.end()) return fail(msg_expired);
    path = it->second.path;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return fail(msg_gone);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_file_bytes) return fail(msg_not_plain);
  // The path may change between the look and the open: the open follows no link and does not
  // wait on a FIFO, and what counts is the opened file itself.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno == ELOOP ? msg_not_plain : msg_gone);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (fstat(fd, &st) != 0) return fail(msg_gone);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_file_bytes) return fail(msg_not_plain);
  // Read at most one byte past the cap, so a file that grows while it is read cannot pass.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > max_file_bytes) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, max_file_bytes + 1));
    }
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(msg_read_failed) + std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_file_bytes) return fail(msg_not_plain);
  bytes.resize(got);
  return bytes;
}

void DropStore::clear_batch(const std::optional<std::string>& batch_id) {
  std::lock_guard lock(mutex_);
  if (!batch_id || text::trim(*batch_id).empty()) {
    files_.clear();
    return;
  }
  std::erase_if(files_, [&](const auto& kv) { return kv.second.batch_id == *batch_id; });
}

std::size_t DropStore::stored() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}
}  // namespace pimbrel::file_drop
