#include "update/skill_window.h"

#include <algorithm>

#include "core/text.h"
#include "process/shell_open.h"

namespace pimbrel::skill_window {
namespace {
int bounded(double v, int lo, int hi) {
  if (!(v == v)) return lo;  // not a number
  return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

std::string display_name(const skills::TextMap& name) {
  for (const char* tag : {"zh-CN", "en-US"})
    if (auto it = name.find(tag); it != name.end() && !it->second.empty()) return it->second;
  return "Pimbrel Skill";
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

struct Split {
  std::string_view authority, path;
};
// "https://authority/path…" -> its two parts; none for anything else.
std::optional<Split> split_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size() || !ascii_iequal(url.substr(0, scheme.size()), scheme)) return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  auto end = rest.find_first_of("/?#");
  Split s{rest.substr(0, end), end == std::string_view::npos ? std::string_view{} : rest.substr(end)};
  if (s.authority.empty()) return std::nullopt;
  return s;
}

// A path the browser would read as another one: a dot segment, written plainly or escaped.
bool has_dot_segment(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty()) {
    path.remove_prefix(1);  // the "/"
    auto end = path.find('/');
    std::string_view raw = path.substr(0, end);
    path = end == std::string_view::npos ? std::string_view{} : path.substr(end);
    std::string seg;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw.substr(i, 3) == "%2e" || raw.substr(i, 3) == "%2E") {
        seg.push_back('.');
        i += 2;
      } else {
        seg.push_back(raw[i]);
      }
    }
    if (seg == "." || seg == "..") return true;
  }
  return false;
}
}  // namespace

Shape shape_of(const skills::InstalledSkill& skill) {
  const skills::WindowSpec& w = skill.window;
  Shape s;
  s.size_log = {bounded(w.width, 380, 960), bounded(w.height, 480, 960)};
  s.min_size_log = {bounded(w.min_width, 360, s.size_log.w), bounded(w.min_height, 420, s.size_log.h)};
  s.resizable = w.resizable;
  s.title = "Pimbrel · " + display_name(skill.name);
  return s;
}

platform::WindowConfig window_config(std::string_view id, const Shape& shape) {
  platform::WindowConfig c;
  c.label = std::string(skills::host_label);
  c.page = "skill-host.html?skill=" + std::string(id);
  c.title = shape.title;
  c.size_log = shape.size_log;
  c.min_size_log = shape.min_size_log;
  c.resizable = shape.resizable;
  c.centred = true;
  c.decorations = true;
  c.transparent = false;
  c.visible = true;
  c.focused = true;
  // A skill's page has no business with files dragged in from elsewhere.
  c.drag_drop = false;
  // The skill's own document runs in a frame of the page: it must find no way to the program.
  c.sealed_frames = true;
  return c;
}

SnapshotRequest snapshot_request(std::optional<std::string> pose, std::optional<std::int64_t> width,
                                 std::optional<std::int64_t> height) {
  SnapshotRequest r;
  if (pose) r.pose = std::move(*pose);
  if (width) r.width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*width, 320, 1440));
  if (height) r.height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*height, 240, 1080));
  return r;
}

OrderedJson to_json(const SnapshotReply& reply) {
  OrderedJson j = OrderedJson::object();
  j["dataUrl"] = reply.data_url;
  j["mode"] = reply.mode;
  j["breed"] = reply.breed;
  return j;
}

std::uint64_t SnapshotWaiters::open() {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_++;
  waiting_.emplace(id, std::nullopt);
  return id;
}

Result<SnapshotReply> SnapshotWaiters::wait(std::uint64_t id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  auto answered = [&] {
    auto it = waiting_.find(id);
    return it == waiting_.end() || it->second.has_value();
  };
  arrived_.wait_for(lock, limit, answered);
  auto it = waiting_.find(id);
  if (it == waiting_.end() || !it->second) {
    if (it != waiting_.end()) waiting_.erase(it);
    return fail("抓拍猫咪图像超时");
  }
  SnapshotReply reply = std::move(*it->second);
  waiting_.erase(it);
  return reply;
}

void SnapshotWaiters::cancel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  waiting_.erase(id);
}

bool SnapshotWaiters::deliver(std::uint64_t id, SnapshotReply reply) {
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id);
    if (it == waiting_.end() || it->second) return false;
    it->second = std::move(reply);
  }
  arrived_.notify_all();
  return true;
}

std::size_t SnapshotWaiters::pending() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

SnapshotWaiters& snapshot_waiters() {
  static SnapshotWaiters waiters;
  return waiters;
}

bool source_url_allowed(std::string_view url_text, std::string_view prefixes) {
  std::string_view url = text::trim(url_text);
  if (!shell_open::url_allowed(url) || url.find('\\') != std::string_view::npos) return false;
  auto u = split_https(url);
  if (!u || u->authority.find('@') != std::string_view::npos || has_dot_segment(u->path)) return false;
  while (!prefixes.empty()) {
    auto bar = prefixes.find('|');
    std::string_view prefix = prefixes.substr(0, bar);
    prefixes = bar == std::string_view::npos ? std::string_view{} : prefixes.substr(bar + 1);
    auto p = split_https(prefix);
    if (!p || !p->path.ends_with('/')) continue;  // a prefix that is no folder allows nothing
    if (ascii_iequal(u->authority, p->authority) && u->path.starts_with(p->path)) return true;
  }
  return false;
}

std::string_view source_prefixes() { return PIMBREL_SKILL_SOURCE_PREFIXES; }
std::string_view plaza_url() { return PIMBREL_SKILL_PLAZA_URL; }
}  // namespace pimbrel::skill_window
