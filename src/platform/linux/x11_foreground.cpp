#include "platform/linux/x11_foreground.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/threads.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_pen_devices.h"

namespace pimbrel::platform::linux_desktop {
namespace {
// Atoms read every tick, interned once per connection.
struct Atoms {
  Atom active, pid, name, utf8, state, type, frame, stacking, above, fullscreen, hidden, max_h, max_v, restack,
      skip_taskbar;
  Atom t_dock, t_desktop, t_notification, t_menu, t_dropdown, t_popup, t_tooltip, t_dialog, t_utility, t_splash,
      t_normal;
};

std::vector<unsigned long> cardinals(Display* dpy, Window w, Atom prop, long max = 4096) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(dpy, w, prop, 0, max, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
      Success)
    return out;
  if (data && format == 32) {
    // NOTE: Xlib hands 32-bit properties back as arrays of long, whatever long's width.
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

std::string text_property(Display* dpy, Window w, Atom prop, Atom want) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, prop, 0, 1024, False, want, &type, &format, &count, &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}
}  // namespace

// The window manager's kind of `w` from its first window type.
WindowKind window_kind(Display* d, Window w, const Atoms& a) {
  auto types = cardinals(d, w, a.type);
  if (types.empty()) return WindowKind::normal;
  Atom t = static_cast<Atom>(types[0]);
  return t == a.t_dock           ? WindowKind::dock
         : t == a.t_desktop      ? WindowKind::desktop
         : t == a.t_notification ? WindowKind::notification
         : (t == a.t_menu || t == a.t_dropdown || t == a.t_popup) ? WindowKind::menu
         : t == a.t_tooltip      ? WindowKind::tooltip
         : t == a.t_dialog       ? WindowKind::dialog
         : t == a.t_utility      ? WindowKind::utility
         : t == a.t_splash       ? WindowKind::splash
         : t == a.t_normal       ? WindowKind::normal
                                 : WindowKind::other;
}

// The outer rectangle of client window `w` (its size as `attrs` give it), decorations included.
Rect frame_of(Display* d, Window w, Window root, const XWindowAttributes& attrs, const Atoms& a) {
  int rx = 0, ry = 0;
  Window child = None;
  XTranslateCoordinates(d, w, root, 0, 0, &rx, &ry, &child);
  long left = 0, right = 0, top = 0, bottom = 0;
  if (auto ext = cardinals(d, w, a.frame, 4); ext.size() == 4) {
    left = static_cast<long>(ext[0]);
    right = static_cast<long>(ext[1]);
    top = static_cast<long>(ext[2]);
    bottom = static_cast<long>(ext[3]);
  }
  return {static_cast<int>(rx - left), static_cast<int>(ry - top), static_cast<int>(attrs.width + left + right),
          static_cast<int>(attrs.height + top + bottom)};
}

struct X11ForegroundProbe::Connection {
  Display* dpy = nullptr;
  Window root = None;
  Atoms a{};
  int randr_event = -1;     // the RandR extension's first event code; -1: no RandR
  Window followed = None;   // the active window whose properties are selected
  Window frame = None;      // its top-level ancestor (the window manager's frame, or itself)
  ~Connection() {
    if (dpy) XCloseDisplay(dpy);
  }
};

X11ForegroundProbe::X11ForegroundProbe() = default;

X11ForegroundProbe::~X11ForegroundProbe() {
  if (notices_.joinable()) {
    notices_.request_stop();
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    notices_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool X11ForegroundProbe::connect_locked() {
  if (x_) return x_->dpy != nullptr;
  x_ = std::make_unique<Connection>();
  x_->dpy = XOpenDisplay(nullptr);
  if (!x_->dpy) return false;
  Display* d = x_->dpy;
  x_->root = DefaultRootWindow(d);
  auto in = [d](const char* n) { return XInternAtom(d, n, False); };
  Atoms& a = x_->a;
  a.active = in("_NET_ACTIVE_WINDOW");
  a.pid = in("_NET_WM_PID");
  a.name = in("_NET_WM_NAME");
  a.utf8 = in("UTF8_STRING");
  a.state = in("_NET_WM_STATE");
  a.type = in("_NET_WM_WINDOW_TYPE");
  a.frame = in("_NET_FRAME_EXTENTS");
  a.stacking = in("_NET_CLIENT_LIST_STACKING");
  a.above = in("_NET_WM_STATE_ABOVE");
  a.fullscreen = in("_NET_WM_STATE_FULLSCREEN");
  a.hidden = in("_NET_WM_STATE_HIDDEN");
  a.max_h = in("_NET_WM_STATE_MAXIMIZED_HORZ");
  a.max_v = in("_NET_WM_STATE_MAXIMIZED_VERT");
  a.restack = in("_NET_RESTACK_WINDOW");
  a.skip_taskbar = in("_NET_WM_STATE_SKIP_TASKBAR");
  a.t_dock = in("_NET_WM_WINDOW_TYPE_DOCK");
  a.t_desktop = in("_NET_WM_WINDOW_TYPE_DESKTOP");
  a.t_notification = in("_NET_WM_WINDOW_TYPE_NOTIFICATION");
  a.t_menu = in("_NET_WM_WINDOW_TYPE_MENU");
  a.t_dropdown = in("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU");
  a.t_popup = in("_NET_WM_WINDOW_TYPE_POPUP_MENU");
  a.t_tooltip = in("_NET_WM_WINDOW_TYPE_TOOLTIP");
  a.t_dialog = in("_NET_WM_WINDOW_TYPE_DIALOG");
  a.t_utility = in("_NET_WM_WINDOW_TYPE_UTILITY");
  a.t_splash = in("_NET_WM_WINDOW_TYPE_SPLASH");
  a.t_normal = in("_NET_WM_WINDOW_TYPE_NORMAL");

  // The notices that keep the snapshot: property changes on the root (active window, stacking),
  // its children's geometry and mapping (the frames), and the screen layout.
  XSelectInput(d, x_->root, PropertyChangeMask | SubstructureNotifyMask);
  int rr_event = 0, rr_error = 0;
  if (XRRQueryExtension(d, &rr_event, &rr_error)) {
    x_->randr_event = rr_event;
    XRRSelectInput(d, x_->root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  XFlush(d);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ >= 0) {
    notices_ = threads::start_named("pimbrel-fgwatch", [this](std::stop_token st) { watch(st); });
    watching_.store(notices_.joinable());
  }
  return true;
}

void X11ForegroundProbe::note_change() {
  {
    std::lock_guard lock(change_mutex_);
    changes_.fetch_add(1);
  }
  change_cv_.notify_all();
  also_wake_.notify_all();
}

void X11ForegroundProbe::drain_locked() {
  Display* d = x_->dpy;
  const Atoms& a = x_->a;
  while (XPending(d) > 0) {
    XEvent ev{};
    XNextEvent(d, &ev);
    bool changed = false;
    // The child of the root a substructure notice is about.
    Window child = None;
    switch (ev.type) {
      case PropertyNotify: {
        Atom p = ev.xproperty.atom;
        if (ev.xproperty.window == x_->root) changed = p == a.active || p == a.stacking;
        else if (ev.xproperty.window == x_->followed)
          changed = p == a.state || p == a.name || p == XA_WM_NAME || p == a.pid || p == XA_WM_CLASS ||
                    p == a.type || p == a.frame;
        break;
      }
      case ConfigureNotify: child = ev.xconfigure.window; break;
      case MapNotify: child = ev.xmap.window; break;
      case UnmapNotify: child = ev.xunmap.window; break;
      case DestroyNotify: child = ev.xdestroywindow.window; break;
      case ReparentNotify: child = ev.xreparent.window; break;
      case CirculateNotify: child = ev.xcirculate.window; break;
      case GravityNotify: child = ev.xgravity.window; break;
      default:
        if (x_->randr_event >= 0 &&
            (ev.type == x_->randr_event + RRScreenChangeNotify || ev.type == x_->randr_event + RRNotify)) {
          XRRUpdateConfiguration(&ev);
          changed = true;
        }
    }
    // Other windows' frames moving (the pet's own among them) change nothing the snapshot holds
    // but the stacking list, which has its own notice.
    if (child != None) changed = x_->followed == None || child == x_->frame || child == x_->followed;
    if (changed) note_change();
  }
}

void X11ForegroundProbe::follow_locked(unsigned long window) {
  Display* d = x_->dpy;
  Window w = static_cast<Window>(window);
  if (w == x_->followed) return;
  // A window that is gone by now answers BadWindow, caught by the reading's trap; the next
  // active-window notice moves on anyway.
  if (x_->followed != None) XSelectInput(d, x_->followed, NoEventMask);
  x_->followed = w;
  x_->frame = w;
  if (w == None) return;
  XSelectInput(d, w, PropertyChangeMask);
  // The top-level ancestor: the frame the window manager moves and restacks.
  Window at = w;
  for (int depth = 0; depth < 16; ++depth) {
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, at, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == None || parent == root) break;
    at = parent;
  }
  x_->frame = at;
}

void X11ForegroundProbe::watch(std::stop_token stop) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    fd = ConnectionNumber(x_->dpy);
  }
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(mutex_);
      drain_locked();
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
  }
}

std::optional<std::uint64_t> X11ForegroundProbe::changes() {
  if (!watching_.load()) {
    std::lock_guard lock(mutex_);
    if (!connect_locked() || !watching_.load()) return std::nullopt;
    drain_locked();
  }
  return changes_.load();
}

bool X11ForegroundProbe::wait_change(std::uint64_t seen, std::chrono::milliseconds timeout, std::stop_token stop) {
  if (!changes()) return ForegroundProbe::wait_change(seen, timeout, stop);
  std::unique_lock lock(change_mutex_);
  return change_cv_.wait_for(lock, stop, timeout, [&] { return changes_.load() != seen; });
}

ForegroundSnapshot X11ForegroundProbe::snapshot() {
  std::lock_guard lock(mutex_);
  if (!connect_locked() || !watching_.load()) return read_locked(true);
  // Events the last questions read along with their answers are counted first.
  drain_locked();
  std::uint64_t count = changes_.load();
  if (kept_ && kept_count_ == count) return *kept_;
  // Taken before the reading: a notice during it leaves the kept snapshot one change behind,
  // and the next call reads again.
  ForegroundSnapshot s = read_locked(true);
  drain_locked();
  kept_ = s;
  kept_count_ = count;
  return s;
}

ForegroundSnapshot X11ForegroundProbe::active_identity() {
  if (changes()) return snapshot();
  std::lock_guard lock(mutex_);
  return read_locked(false);
}

ForegroundSnapshot X11ForegroundProbe::read_locked(bool full) {
  ForegroundSnapshot out;
  out.own_pid = static_cast<std::uint32_t>(::getpid());
  if (!connect_locked()) return out;
  Display* d = x_->dpy;
  const Atoms& a = x_->a;
  // The active window may be gone by now: its questions then fail with BadWindow, caught here
  // (never the process's handler, which may end the process), and every read below falls back
  // to "unknown".
  X11ErrorTrap trap(d);

  if (full) {
    int count = 0;
    if (XRRMonitorInfo* mons = XRRGetMonitors(d, x_->root, True, &count)) {
      for (int i = 0; i < count; ++i) out.monitors.push_back({mons[i].x, mons[i].y, mons[i].width, mons[i].height});
      XRRFreeMonitors(mons);
    }
    for (unsigned long w : cardinals(d, x_->root, a.stacking)) out.stacking.push_back(w);
  }

  auto active = cardinals(d, x_->root, a.active, 1);
  Window w = active.empty() ? None : static_cast<Window>(active[0]);
  // Selected before its properties are read: a change after this reading sends a notice.
  if (watching_.load()) follow_locked(w);
  if (w == None) return out;
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, w, &attrs)) return out;

  ForegroundWindow fg;
  fg.id = w;
  if (auto pid = cardinals(d, w, a.pid, 1); !pid.empty()) fg.pid = static_cast<std::uint32_t>(pid[0]);
  if (auto info = processes_.lookup(fg.pid)) {
    fg.exe = info->exe;
    fg.cmdline = info->cmdline;
    fg.uid = info->uid;
    fg.accessible_on_request = info->accessible_on_request;
  }
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class) fg.class_name = hint.res_class;
    if (hint.res_name) fg.instance_name = hint.res_name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  fg.title = text_property(d, w, a.name, a.utf8);
  if (fg.title.empty()) fg.title = text_property(d, w, XA_WM_NAME, AnyPropertyType);
  if (!full) {
    out.active = std::move(fg);
    return out;
  }
  for (unsigned long s : cardinals(d, w, a.state)) {
    fg.fullscreen |= s == a.fullscreen;
    fg.hidden |= s == a.hidden;
    fg.above |= s == a.above;
    fg.maximized_h |= s == a.max_h;
    fg.maximized_v |= s == a.max_v;
  }
  fg.kind = window_kind(d, w, a);
  fg.frame = frame_of(d, w, x_->root, attrs, a);
  out.active = std::move(fg);
  return out;
}

std::vector<StackedWindow> X11ForegroundProbe::stacked_windows() {
  std::lock_guard lock(mutex_);
  std::vector<StackedWindow> out;
  if (!connect_locked()) return out;
  Display* d = x_->dpy;
  const Atoms& a = x_->a;
  // A window that goes while it is read answers BadWindow, caught here; it is left out.
  X11ErrorTrap trap(d);
  auto stacking = cardinals(d, x_->root, a.stacking);
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    Window w = static_cast<Window>(*it);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, w, &attrs)) continue;
    StackedWindow sw;
    sw.id = w;
    if (auto pid = cardinals(d, w, a.pid, 1); !pid.empty()) sw.pid = static_cast<std::uint32_t>(pid[0]);
    if (auto info = processes_.lookup(sw.pid)) sw.exe = info->exe;
    for (unsigned long st : cardinals(d, w, a.state)) {
      sw.above |= st == a.above;
      sw.hidden |= st == a.hidden;
      sw.skip_taskbar |= st == a.skip_taskbar;
    }
    sw.hidden |= attrs.map_state != IsViewable;
    sw.kind = window_kind(d, w, a);
    sw.frame = frame_of(d, w, x_->root, attrs, a);
    out.push_back(std::move(sw));
  }
  return out;
}

std::optional<bool> X11ForegroundProbe::pen_device_present() {
  std::lock_guard lock(mutex_);
  if (!connect_locked()) return std::nullopt;
  auto pens = x11_pen_device_ids(x_->dpy);
  if (!pens) return std::nullopt;
  return !pens->empty();
}

namespace {
constexpr long source_pager = 2;

// Asks the window manager to add or drop the window's "keep above" state.
void send_above_state(Display* d, Window root, Window window, Atom state, Atom above, bool add) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.format = 32;
  ev.xclient.message_type = state;
  ev.xclient.data.l[0] = add ? 1 : 0;
  ev.xclient.data.l[1] = static_cast<long>(above);
  ev.xclient.data.l[3] = source_pager;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

// Asks the window manager to stack the window against a sibling (Below), or at the bottom of
// whatever covers it when there is none (BottomIf).
void send_restack(Display* d, Window root, Window window, Atom restack, unsigned long sibling, int detail) {
  XEvent re{};
  re.xclient.type = ClientMessage;
  re.xclient.window = window;
  re.xclient.format = 32;
  re.xclient.message_type = restack;
  re.xclient.data.l[0] = source_pager;
  re.xclient.data.l[1] = static_cast<long>(sibling);
  re.xclient.data.l[2] = detail;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &re);
}
}  // namespace

void X11ForegroundProbe::lower_below(unsigned long window, unsigned long sibling) {
  std::lock_guard lock(mutex_);
  if (!connect_locked() || window == 0) return;
  Display* d = x_->dpy;
  send_above_state(d, x_->root, static_cast<Window>(window), x_->a.state, x_->a.above, false);
  send_restack(d, x_->root, static_cast<Window>(window), x_->a.restack, sibling, sibling ? Below : BottomIf);
  XSync(d, False);
}

void X11ForegroundProbe::restack_below(unsigned long window, unsigned long sibling) {
  std::lock_guard lock(mutex_);
  if (!connect_locked() || window == 0 || sibling == 0) return;
  send_restack(x_->dpy, x_->root, static_cast<Window>(window), x_->a.restack, sibling, Below);
  XSync(x_->dpy, False);
}

void X11ForegroundProbe::raise_above(unsigned long window) {
  std::lock_guard lock(mutex_);
  if (!connect_locked() || window == 0) return;
  send_above_state(x_->dpy, x_->root, static_cast<Window>(window), x_->a.state, x_->a.above, true);
  XFlush(x_->dpy);
}
}  // namespace pimbrel::platform::linux_desktop
