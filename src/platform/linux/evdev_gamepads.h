// The machine's game controllers: evdev game-controller nodes read through libevdev (which
// reads a node's whole state back after the kernel dropped events) and hidraw nodes (one read,
// one report), found by a scan of /dev/input and /dev and kept up to date by inotify (a node
// created, its permissions changed, or deleted). Only nodes whose sysfs capabilities name a
// gamepad or joystick are opened, so keyboards are never read here. Reads are non-blocking and
// event-driven: one poll() over the nodes, the inotify descriptors and a wake-up eventfd.
//
// wait() and ignore() belong to the gamepad reader's thread; wake() is for any thread.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/gamepad_devices.h"

struct libevdev;

namespace pimbrel::platform::linux_desktop {

class EvdevGamepads final : public GamepadDevices {
public:
  // Folders to read; the defaults are the system's. No I/O until the first wait().
  explicit EvdevGamepads(std::string input_dir = "/dev/input", std::string dev_dir = "/dev",
                         std::string sysfs = "/sys/class");
  ~EvdevGamepads() override;
  std::vector<GamepadHappening> wait(int timeout_ms) override;
  void wake(bool rescan) override;
  void ignore(std::uint64_t id) override;
private:
  struct Node {
    std::uint64_t id = 0;
    std::string path;
    int fd = -1;
    bool hid = false;
    libevdev* dev = nullptr;
    std::string hid_parent;
  };
  void start();
  void scan(std::vector<GamepadHappening>& out);
  void open_evdev(const std::string& name, std::vector<GamepadHappening>& out);
  void open_hidraw(const std::string& name, std::vector<GamepadHappening>& out);
  void read_evdev(Node& n, std::vector<GamepadHappening>& out, bool& gone);
  void read_hidraw(Node& n, std::vector<GamepadHappening>& out, bool& gone);
  void close_node(Node& n);
  std::string input_dir_, dev_dir_, sysfs_;
  bool started_ = false;
  int inotify_ = -1, wake_fd_ = -1;
  bool scan_wanted_ = true;
  std::uint64_t next_id_ = 1;
  std::map<int, Node> nodes_;           // by descriptor
  std::set<std::string> passed_over_;   // paths looked at and not for us (until deleted)
  std::set<std::string> denied_;        // pad nodes we may not read (looked at again on IN_ATTRIB)
  bool told_denied_ = false;
};
}  // namespace pimbrel::platform::linux_desktop
