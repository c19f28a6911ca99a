#include "platform/linux/evdev_gamepads.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pimbrel::platform::linux_desktop {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t max_descriptor = 4096;
constexpr std::size_t max_report = 32768;
constexpr std::size_t max_nodes = 64;

std::string read_small(const fs::path& p) {
  std::ifstream in(p);
  std::string s(4096, '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

// A sysfs capability bitmap: hexadecimal words, the most significant first.
bool bit_set(const std::string& bitmap, unsigned bit) {
  std::vector<unsigned long long> words;
  std::istringstream in(bitmap);
  std::string w;
  while (in >> w) words.push_back(std::strtoull(w.c_str(), nullptr, 16));
  std::size_t word = bit / 64;
  if (word >= words.size()) return false;
  return (words[words.size() - 1 - word] >> (bit % 64)) & 1;
}

std::string real(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  return ec ? std::string() : r.string();
}
}  // namespace

EvdevGamepads::EvdevGamepads(std::string input_dir, std::string dev_dir, std::string sysfs)
    : input_dir_(std::move(input_dir)), dev_dir_(std::move(dev_dir)), sysfs_(std::move(sysfs)) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

EvdevGamepads::~EvdevGamepads() {
  for (auto& [fd, n] : nodes_) close_node(n);
  if (inotify_ >= 0) ::close(inotify_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void EvdevGamepads::start() {
  started_ = true;
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) return;
  // NOTE: udev creates the node first and grants the seat user access a moment later, which
  // arrives as IN_ATTRIB.
  ::inotify_add_watch(inotify_, input_dir_.c_str(), IN_CREATE | IN_ATTRIB | IN_DELETE);
  ::inotify_add_watch(inotify_, dev_dir_.c_str(), IN_CREATE | IN_ATTRIB | IN_DELETE);
}

void EvdevGamepads::wake(bool rescan) {
  std::uint64_t v = rescan ? 2 : 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &v, sizeof v);
}

void EvdevGamepads::close_node(Node& n) {
  if (n.dev) libevdev_free(n.dev);
  n.dev = nullptr;
  if (n.fd >= 0) ::close(n.fd);
  n.fd = -1;
}

void EvdevGamepads::ignore(std::uint64_t id) {
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
    if (it->second.id != id) continue;
    passed_over_.insert(it->second.path);
    close_node(it->second);
    nodes_.erase(it);
    return;
  }
}

void EvdevGamepads::open_evdev(const std::string& name, std::vector<GamepadHappening>& out) {
  const std::string path = input_dir_ + "/" + name;
  const fs::path sys = fs::path(sysfs_) / "input" / name / "device";
  // Only a game controller is opened: BTN_JOYSTICK or BTN_GAMEPAD among its keys, ABS_X and ABS_Y.
  std::string keys = read_small(sys / "capabilities" / "key"), abs = read_small(sys / "capabilities" / "abs");
  bool pad = (bit_set(keys, BTN_JOYSTICK) || bit_set(keys, BTN_GAMEPAD)) && bit_set(abs, ABS_X) && bit_set(abs, ABS_Y);
  if (!pad) {
    passed_over_.insert(path);
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) denied_.insert(path);
    return;
  }
  denied_.erase(path);
  libevdev* dev = nullptr;
  if (libevdev_new_from_fd(fd, &dev) < 0) {
    ::close(fd);
    passed_over_.insert(path);
    return;
  }
  Node n{.id = next_id_++, .path = path, .fd = fd, .hid = false, .dev = dev};
  EvdevCaps caps;
  caps.name = libevdev_get_name(dev) ? libevdev_get_name(dev) : "";
  caps.bus = static_cast<std::uint16_t>(libevdev_get_id_bustype(dev));
  caps.vendor = static_cast<std::uint16_t>(libevdev_get_id_vendor(dev));
  caps.product = static_cast<std::uint16_t>(libevdev_get_id_product(dev));
  std::error_code ec;
  fs::path driver = fs::read_symlink(sys / "device" / "driver", ec);
  if (!ec) caps.driver = driver.filename().string();
  caps.hid_parent = real(sys / "device");
  n.hid_parent = caps.hid_parent;
  EvdevState state;
  for (unsigned code = BTN_MISC; code <= BTN_TRIGGER_HAPPY; ++code)
    if (libevdev_has_event_code(dev, EV_KEY, code)) {
      caps.keys.push_back(static_cast<std::uint16_t>(code));
      if (libevdev_get_event_value(dev, EV_KEY, code)) state.keys_down.push_back(static_cast<std::uint16_t>(code));
    }
  for (unsigned code = 0; code <= ABS_MAX; ++code)
    if (const input_absinfo* a = libevdev_get_abs_info(dev, code)) {
      caps.abs[static_cast<std::uint16_t>(code)] = {a->minimum, a->maximum};
      state.abs[static_cast<std::uint16_t>(code)] = a->value;
    }
  out.push_back({.kind = GamepadHappening::Kind::evdev_added, .id = n.id, .caps = std::move(caps)});
  out.push_back({.kind = GamepadHappening::Kind::evdev_resync, .id = n.id, .state = std::move(state)});
  nodes_.emplace(fd, std::move(n));
}

void EvdevGamepads::open_hidraw(const std::string& name, std::vector<GamepadHappening>& out) {
  const std::string path = dev_dir_ + "/" + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // hidraw nodes are usually root's alone; that is normal and not worth a line.
    return;
  }
  hidraw_devinfo info{};
  int size = 0;
  if (::ioctl(fd, HIDIOCGRAWINFO, &info) < 0 || ::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 ||
      static_cast<std::size_t>(size) > max_descriptor) {
    ::close(fd);
    passed_over_.insert(path);
    return;
  }
  hidraw_report_descriptor desc{};
  desc.size = static_cast<__u32>(size);
  if (::ioctl(fd, HIDIOCGRDESC, &desc) < 0) {
    ::close(fd);
    passed_over_.insert(path);
    return;
  }
  Node n{.id = next_id_++, .path = path, .fd = fd, .hid = true};
  HidInfo hid;
  hid.bus = static_cast<std::uint16_t>(info.bustype);
  hid.vendor = static_cast<std::uint16_t>(info.vendor);
  hid.product = static_cast<std::uint16_t>(info.product);
  hid.descriptor.assign(desc.value, desc.value + desc.size);
  hid.hid_parent = real(fs::path(sysfs_) / "hidraw" / name / "device");
  n.hid_parent = hid.hid_parent;
  out.push_back({.kind = GamepadHappening::Kind::hid_added, .id = n.id, .hid = std::move(hid)});
  nodes_.emplace(fd, std::move(n));
}

void EvdevGamepads::scan(std::vector<GamepadHappening>& out) {
  std::set<std::string> open_paths;
  for (auto& [fd, n] : nodes_) open_paths.insert(n.path);
  auto look = [&](const std::string& dir, std::string_view prefix, bool hid) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      std::string path = dir + "/" + name;
      if (open_paths.contains(path) || passed_over_.contains(path) || nodes_.size() >= max_nodes) continue;
      if (hid) open_hidraw(name, out);
      else open_evdev(name, out);
    }
  };
  // The evdev nodes first: a hidraw twin of a pad they hold is then known as one.
  look(input_dir_, "event", false);
  look(dev_dir_, "hidraw", true);
  if (!denied_.empty() && !told_denied_) {
    told_denied_ = true;
    std::fprintf(stderr,
                 "[pimbrel] gamepads: %zu game controller node(s) in %s may not be read; add the user to the "
                 "'input' group or install a udev rule that tags them uaccess (see README)\n",
                 denied_.size(), input_dir_.c_str());
  }
}

void EvdevGamepads::read_evdev(Node& n, std::vector<GamepadHappening>& out, bool& gone) {
  GamepadHappening batch{.kind = GamepadHappening::Kind::evdev_events, .id = n.id};
  unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
  for (int guard = 0; guard < 4096; ++guard) {
    input_event ev{};
    int rc = libevdev_next_event(n.dev, flag, &ev);
    if (rc == -EAGAIN) {
      if (flag == LIBEVDEV_READ_FLAG_SYNC) {
        // Resynchronised: hand the reader the node's whole state as libevdev now holds it.
        EvdevState state;
        for (unsigned code = BTN_MISC; code <= BTN_TRIGGER_HAPPY; ++code)
          if (libevdev_has_event_code(n.dev, EV_KEY, code) && libevdev_get_event_value(n.dev, EV_KEY, code))
            state.keys_down.push_back(static_cast<std::uint16_t>(code));
        for (unsigned code = 0; code <= ABS_MAX; ++code)
          if (libevdev_has_event_code(n.dev, EV_ABS, code))
            state.abs[static_cast<std::uint16_t>(code)] = libevdev_get_event_value(n.dev, EV_ABS, code);
        if (!batch.events.empty()) out.push_back(std::move(batch));
        batch = GamepadHappening{.kind = GamepadHappening::Kind::evdev_events, .id = n.id};
        out.push_back({.kind = GamepadHappening::Kind::evdev_resync, .id = n.id, .state = std::move(state)});
        flag = LIBEVDEV_READ_FLAG_NORMAL;
        continue;
      }
      break;
    }
    if (rc == LIBEVDEV_READ_STATUS_SYNC) {
      if (flag == LIBEVDEV_READ_FLAG_NORMAL) {
        batch.events.push_back({0, EV_SYN, SYN_DROPPED, 0});
        flag = LIBEVDEV_READ_FLAG_SYNC;
      }
      continue;  // the sync events themselves are summed up by the state read afterwards
    }
    if (rc < 0) {
      gone = true;  // ENODEV: unplugged
      break;
    }
    std::uint64_t us = static_cast<std::uint64_t>(ev.input_event_sec) * 1000000u + static_cast<std::uint64_t>(ev.input_event_usec);
    batch.events.push_back({us, ev.type, ev.code, ev.value});
  }
  if (!batch.events.empty()) out.push_back(std::move(batch));
}

void EvdevGamepads::read_hidraw(Node& n, std::vector<GamepadHappening>& out, bool& gone) {
  // Everything that queued up since the last look; only the newest report counts.
  std::vector<std::uint8_t> buf(max_report), last;
  for (int guard = 0; guard < 256; ++guard) {
    ssize_t got = ::read(n.fd, buf.data(), buf.size());
    if (got > 0) {
      last.assign(buf.begin(), buf.begin() + got);
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
    gone = true;
    break;
  }
  if (!last.empty()) out.push_back({.kind = GamepadHappening::Kind::hid_report, .id = n.id, .report = std::move(last)});
}

std::vector<GamepadHappening> EvdevGamepads::wait(int timeout_ms) {
  if (!started_) start();
  std::vector<GamepadHappening> out;
  if (scan_wanted_) {
    scan_wanted_ = false;
    scan(out);
    if (!out.empty()) return out;
  }
  std::vector<pollfd> fds;
  fds.push_back({wake_fd_, POLLIN, 0});
  fds.push_back({inotify_, POLLIN, 0});
  for (auto& [fd, n] : nodes_) fds.push_back({fd, POLLIN, 0});
  int rc = ::poll(fds.data(), fds.size(), timeout_ms);
  if (rc <= 0) return out;
  if (fds[0].revents & POLLIN) {
    std::uint64_t v = 0;
    (void)!::read(wake_fd_, &v, sizeof v);
    if (v >= 2) scan_wanted_ = true;
  }
  if (fds[1].revents & POLLIN) {
    alignas(inotify_event) char buf[4096];
    ssize_t len;
    while ((len = ::read(inotify_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + len;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        std::string name = e->len ? e->name : "";
        if (name.rfind("event", 0) == 0 || name.rfind("hidraw", 0) == 0) {
          std::string dir = name.rfind("event", 0) == 0 ? input_dir_ : dev_dir_;
          std::string path = dir + "/" + name;
          if (e->mask & IN_DELETE) passed_over_.erase(path), denied_.erase(path);
          if (e->mask & IN_ATTRIB) passed_over_.erase(path);
          scan_wanted_ = true;
        }
        p += sizeof(inotify_event) + e->len;
      }
    }
  }
  for (std::size_t i = 2; i < fds.size(); ++i) {
    if (!fds[i].revents) continue;
    auto it = nodes_.find(fds[i].fd);
    if (it == nodes_.end()) continue;
    Node& n = it->second;
    bool gone = (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (!gone && (fds[i].revents & POLLIN)) {
      if (n.hid) read_hidraw(n, out, gone);
      else read_evdev(n, out, gone);
    }
    if (gone) {
      // The descriptor is closed before the reader hears of the removal and clears the slot.
      std::uint64_t id = n.id;
      bool hid = n.hid;
      close_node(n);
      nodes_.erase(it);
      out.push_back({.kind = hid ? GamepadHappening::Kind::hid_removed : GamepadHappening::Kind::evdev_removed, .id = id});
    }
  }
  if (scan_wanted_) {
    scan_wanted_ = false;
    scan(out);
  }
  return out;
}
}  // namespace pimbrel::platform::linux_desktop
