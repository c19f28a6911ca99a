#include "input/privacy_guard.h"

#include "core/threads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>


namespace pimbrel::privacy_guard {
namespace {
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Code points of a UTF-8 text (invalid bytes count as one each): the 64-character cap is on
// characters, not bytes.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Lower-cases the Cyrillic and Latin-1 letters the word lists need, besides ASCII.
std::string lower_text(std::string_view s) {
  std::string out = lower_ascii(s);
  // "Пароль", "ПАРОЛЬ": the capital Cyrillic letters А..Я (U+0410..U+042F) map to U+0430..U+044F.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    auto b0 = static_cast<unsigned char>(out[i]), b1 = static_cast<unsigned char>(out[i + 1]);
    if (b0 == 0xD0 && b1 >= 0x90 && b1 <= 0x9F) out[i + 1] = static_cast<char>(b1 + 0x20);
    else if (b0 == 0xD0 && b1 >= 0xA0 && b1 <= 0xAF) {
      out[i] = static_cast<char>(0xD1);
      out[i + 1] = static_cast<char>(b1 - 0x20);
    } else if (b0 == 0xC3 && b1 == 0x91) out[i + 1] = static_cast<char>(0xB1);  // Ñ -> ñ
  }
  return out;
}

constexpr std::array<std::string_view, 35> exclusion_words = {
    "搜索", "查找", "地址", "网址", "验证码", "动态码", "短信", "图形码", "备注", "标题", "正文", "评论",
    "聊天", "消息", "search", "find", "address", "url", "captcha", "otp", "sms", "filter", "query", "chat",
    "message", "comment", "editor", "console", "terminal", "pesquisar", "buscar", "suche", "поиск", "検索", "검색"};
constexpr std::array<std::string_view, 9> password_phrases = {"密码", "口令", "パスワード", "비밀번호", "암호",
                                                              "пароль", "contraseña", "contrasena", "mot de passe"};
constexpr std::array<std::string_view, 10> password_words = {"password", "passcode", "passwd", "passphrase", "pwd",
                                                             "pin", "senha", "passwort", "kennwort", "clave"};

bool is_alnum_byte(unsigned char c) {
  // Bytes of multi-byte characters count as letters: a word is a run of letters and digits.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& table) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

constexpr std::array<std::string_view, 49> windows_browsers = {
    "chrome.exe", "chrome_beta.exe", "chrome_dev.exe", "chrome_canary.exe", "chromium.exe",
    "ungoogled-chromium.exe", "thorium.exe", "supermium.exe", "centbrowser.exe", "msedge.exe", "msedge_beta.exe",
    "msedge_dev.exe", "msedge_canary.exe", "msedgewebview2.exe", "edge.exe", "firefox.exe",
    "firefoxdeveloperedition.exe", "nightly.exe", "waterfox.exe", "librewolf.exe", "floorp.exe", "zen.exe",
    "mullvadbrowser.exe", "torbrowser.exe", "palemoon.exe", "brave.exe", "opera.exe", "opera_gx.exe", "vivaldi.exe",
    "arc.exe", "dia.exe", "comet.exe", "yandex.exe", "browser.exe", "360chrome.exe", "360chromex.exe", "360se.exe",
    "qqbrowser.exe", "sogouexplorer.exe", "quark.exe", "doubao.exe", "liebao.exe", "maxthon.exe",
    "2345explorer.exe", "ucbrowser.exe", "theworld.exe", "twinkstar.exe", "huaweibrowser.exe", "huawei_browser.exe"};
// The executables Linux browsers run as (the file name of /proc/<pid>/exe).
constexpr std::array<std::string_view, 16> linux_browsers = {
    "chrome", "chromium", "chromium-browser", "google-chrome", "firefox", "firefox-esr", "firefox-bin",
    "librewolf", "waterfox", "brave", "opera", "vivaldi-bin", "epiphany", "midori", "falkon", "qutebrowser"};
constexpr std::array<std::string_view, 16> windows_creative = {
    "photoshop.exe", "illustrator.exe", "clipstudiopaint.exe", "sai.exe", "sai2.exe", "krita.exe",
    "cubismeditor.exe", "afterfx.exe", "premiere pro.exe", "adobe premiere pro.exe", "layout.exe",
    "accoreconsole.exe", "adsso.exe", "aclauncher.exe", "catstart.exe", "creoagent.exe"};
// CAD and drawing programs on Linux: shortcut-heavy, with many small text boxes.
constexpr std::array<std::string_view, 12> linux_creative = {"freecad", "blender", "kicad", "openscad", "krita",
                                                             "gimp", "gimp-2.10", "inkscape", "xournalpp",
                                                             "rnote", "pcbnew", "eeschema"};
}  // namespace

bool contains_password_word(std::string_view raw) {
  std::string_view t = trim_ws(raw);
  if (t.empty() || code_points(t) > 64) return false;
  std::string lower = lower_text(t);
  for (auto w : exclusion_words)
    if (lower.find(w) != std::string::npos) return false;
  for (auto w : password_phrases)
    if (lower.find(w) != std::string::npos) return true;
  // Words: runs of letters and digits; a capital after a small letter starts a new one
  // ("userPassword" holds "password").
  std::string word;
  auto done = [&] {
    bool hit = one_of(word, password_words);
    word.clear();
    return hit;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto c = static_cast<unsigned char>(t[i]);
    if (!is_alnum_byte(c)) {
      if (!word.empty() && done()) return true;
      continue;
    }
    bool capital = c >= 'A' && c <= 'Z';
    if (capital && i > 0 && t[i - 1] >= 'a' && t[i - 1] <= 'z' && !word.empty() && done()) return true;
    word.push_back(capital ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
  }
  return !word.empty() && done();
}

std::string classify_name(std::string_view exe, std::string_view cmdline) {
  std::string name = lower_ascii(exe);
  // wine, wine64-preloader, wineserver, or a Proton launch: the Windows program is in the arguments.
  bool layer = name.starts_with("wine") || name == "proton" || name.ends_with(".exe");
  if (!layer) return name;
  std::string args = lower_ascii(cmdline);
  auto at = args.find(".exe");
  if (at == std::string::npos) return name;
  auto start = args.find_last_of("/\\ ", at);
  start = start == std::string::npos ? 0 : start + 1;
  return args.substr(start, at + 4 - start);
}

bool is_browser_exe(std::string_view exe) {
  std::string n = lower_ascii(exe);
  return one_of(n, windows_browsers) || one_of(n, linux_browsers);
}

bool is_creative_app(std::string_view exe) {
  std::string n = lower_ascii(exe);
  return one_of(n, windows_creative) || one_of(n, linux_creative);
}

bool is_office_app(std::string_view exe) {
  std::string n = lower_ascii(exe);
  return n == "winword.exe" || n == "excel.exe" || n == "powerpnt.exe";
}

// ---- hysteresis --------------------------------------------------------------------------------

std::optional<bool> Hysteresis::hit() {
  pending_miss_ = false;
  if (active_) return std::nullopt;
  active_ = true;
  return true;
}

std::optional<bool> Hysteresis::miss() {
  if (!active_) return std::nullopt;
  if (!pending_miss_) {
    pending_miss_ = true;
    return std::nullopt;
  }
  active_ = pending_miss_ = false;
  return false;
}

std::optional<bool> Hysteresis::release() {
  pending_miss_ = false;
  if (!active_) return std::nullopt;
  active_ = false;
  return false;
}

// ---- slow-check suppression --------------------------------------------------------------------

SlowCheckEntry* SlowChecks::find(std::uint32_t pid) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [pid](const SlowCheckEntry& e) { return e.pid == pid; });
  return it == entries_.end() ? nullptr : &*it;
}

void SlowChecks::append(SlowCheckEntry e) {
  if (entries_.size() >= capacity) entries_.pop_front();
  entries_.push_back(e);
}

void SlowChecks::note(std::uint32_t pid, std::uint64_t took, std::uint64_t now, bool browser) {
  SlowCheckEntry* e = find(pid);
  auto bump = [](std::uint8_t& v) {
    if (v < 255) ++v;
  };
  if (browser) {
    if (took < 350) {
      if (e) e->strikes = 0;
      return;
    }
    if (!e) return append({std::nullopt, pid, 1, 0});
    bump(e->strikes);
    if (e->strikes <= 2) return;
    e->strikes = 0;
    bump(e->level);
    e->until = now + 20'000;
    return;
  }
  if (took < 14) {
    if (e) e->strikes = 0;
    return;
  }
  if (!e) {
    if (took >= 40) append({now + 900'000, pid, 0, 1});
    else append({std::nullopt, pid, 1, 0});
    return;
  }
  bump(e->strikes);
  if (took <= 39 && e->strikes == 1) return;
  std::uint8_t was = e->level;
  e->strikes = 0;
  bump(e->level);
  e->until = now + (was == 0 ? 900'000 : was == 1 ? 1'800'000 : 3'600'000);
}

bool SlowChecks::suppressed(std::uint32_t pid, std::uint64_t now) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [pid](const SlowCheckEntry& e) { return e.pid == pid; });
  return it != entries_.end() && it->until && now < *it->until;
}

// ---- evidence ----------------------------------------------------------------------------------

bool field_is_password(const platform::FocusedField& f, std::uint32_t fg_pid, std::uint32_t own_pid) {
  if (!f.focused) return false;
  // Our own panels run their pages in helper processes of the web engine: with our window in
  // front any focused field is ours.
  bool in_front = (fg_pid != 0 && f.pid == fg_pid) || (fg_pid != 0 && fg_pid == own_pid);
  if (!in_front) return false;
  if (f.role == platform::FieldRole::password_text) return true;
  if (f.role == platform::FieldRole::other || !f.editable) return false;
  if (f.height != 0 && (f.height < 8 || f.height > 160)) return false;
  return contains_password_word(f.name) || contains_password_word(f.description) ||
         contains_password_word(f.labelled_by);
}

// ---- the log -----------------------------------------------------------------------------------

std::string format_log_line(const LogLine& l) {
  auto clean = [](std::string s) {
    for (char& c : s)
      if (c == '\r' || c == '\n' || c == '|') c = ' ';
    return s;
  };
  return fmt::format("ts={} | pwd={} | fg=0x{:x} | pid={} | exe={} | fg_cls={} | title={} | focus_role={} | recent3s={}\n",
                     l.wall_ms, l.decision, l.fg, l.pid, clean(l.exe), clean(l.fg_class), clean(l.title),
                     clean(l.focus_role), l.recent3s);
}

void PrivacyLog::write(const LogLine& line, std::uint64_t now) {
  if (last_time_ && now - *last_time_ < 500 && last_decision_ == line.decision && last_fg_ == line.fg) return;
  last_time_ = now;
  last_decision_ = line.decision;
  last_fg_ = line.fg;
  std::error_code ec;
  auto size = std::filesystem::file_size(file_, ec);
  if (!ec && size >= rotate_bytes) {
    auto old = file_;
    old += ".1";
    std::filesystem::rename(file_, old, ec);
  }
  // Titles of the user's windows are in it: only the user may read it.
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  std::string text = format_log_line(line);
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

bool privacy_debug_from(std::span<const std::string> args, const char* env_value) {
  for (const auto& a : args)
    if (a == "--privacy-debug") return true;
  return env_value != nullptr;
}

bool privacy_debug_enabled() {
  static const bool on = [] {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return privacy_debug_from(args, std::getenv("PIMBREL_PRIVACY_DEBUG"));
  }();
  return on;
}

// ---- the guard ---------------------------------------------------------------------------------

Guard::Guard(Env env) : env_(std::move(env)) {}

std::uint64_t Guard::now() const { return env_.now_ms ? env_.now_ms() : input::monotonic_ms(); }

bool Guard::user_active_within(std::uint64_t ms) const {
  if (env_.user_active_within) return env_.user_active_within(ms);
  std::uint64_t t = now();
  std::uint64_t last = std::max(env_.state->last_key_press_ms.load(), env_.state->last_left_click_ms.load());
  return last != 0 && t >= last && t - last <= ms;
}

void Guard::forget_left_click() { env_.state->last_left_click_ms.store(0); }

void Guard::apply(std::optional<bool> change) {
  if (!change) return;
  env_.state->privacy_active.store(*change);
  if (env_.changed) env_.changed(*change);
}

void Guard::tick() {
  told_ = false;
  asleep_ = false;
  bool paused = env_.paused && env_.paused();
  bool enabled = !env_.enabled || env_.enabled();
  if (paused || !enabled) return apply(hysteresis_.release());
  if (env_.display_asleep ? env_.display_asleep() : env_.state->display_asleep.load()) {
    asleep_ = true;
    return apply(hysteresis_.miss());
  }
  platform::ForegroundSnapshot snap;
  // Up to seven times a second: only what the rule reads of the window in front.
  if (env_.foreground) snap = env_.foreground->active_identity();
  Outcome o = decide(snap);
  apply(o == Outcome::hit ? hysteresis_.hit() : hysteresis_.miss());
  if (env_.log && snap.active) {
    const auto& fg = *snap.active;
    env_.log->write({.wall_ms = env_.wall_ms ? env_.wall_ms() : 0,
                     .decision = o == Outcome::hit,
                     .fg = fg.id,
                     .pid = fg.pid,
                     .exe = fg.exe,
                     .fg_class = fg.class_name,
                     .title = fg.title,
                     .focus_role = last_role_,
                     .recent3s = user_active_within(3000)},
                    now());
  }
}

Guard::Outcome Guard::decide(const platform::ForegroundSnapshot& snap) {
  last_role_.clear();
  // Whether fields can be seen at all is said whatever is in front (often nothing is, at start).
  platform::AccessibilityProbe* a11y = env_.accessibility;
  auto state = a11y ? a11y->state() : platform::AccessibilityState::no_bus;
  const bool no_bus = state == platform::AccessibilityState::no_bus;
  if (state != seen_state_) {
    bool blind = no_bus;
    if (env_.notice && (blind || seen_state_))
      env_.notice(blind ? "no accessibility bus; password fields cannot be seen, so the overlay stream "
                          "gets key events without key identity"
                        : "the accessibility bus answers; password fields are watched");
    seen_state_ = state;
  }
  nothing_in_front_ = !snap.active || snap.active->id == 0;
  // A program in front that shows its fields to the bus only while the bus's switch is on (a
  // browser, Electron, Qt) cannot be watched while it is off: the overlay stream then carries no
  // key identity, as with no bus at all.
  bool unseen_front = false;
  if (!no_bus && !nothing_in_front_) {
    const auto& front = *snap.active;
    if (front.accessible_on_request || is_browser_exe(classify_name(front.exe, front.cmdline)))
      unseen_front = a11y->screen_reader_switch() == std::optional<bool>(false);
  }
  env_.state->privacy_unobserved.store(no_bus || unseen_front);
  if (nothing_in_front_) {
    if (remembered_fg_) forget_left_click();
    remembered_fg_.reset();
    return Outcome::miss;
  }
  const platform::ForegroundWindow& fg = *snap.active;
  if (remembered_fg_ != fg.id) {
    remembered_fg_ = fg.id;
    forget_left_click();
  }
  if (state == platform::AccessibilityState::no_bus) return Outcome::miss;
  if (!switch_noted_) {
    switch_noted_ = true;
    if (auto on = a11y->screen_reader_switch(); on && !*on && env_.notice)
      env_.notice("the accessibility switch (org.a11y.Status IsEnabled) is off; web engines and some "
                  "toolkits expose no fields until it is on");
  }

  // The focused object first: cheap, and never spared, whatever the application or the mode.
  auto field = a11y->focused();
  // The front program's own focus: where it moves next is told.
  bool front_focus = field && field->focused && field->pid == fg.pid && fg.pid != 0;
  if (field) {
    last_role_ = field->role == platform::FieldRole::password_text ? "password"
                 : field->role == platform::FieldRole::text        ? "text"
                 : field->role == platform::FieldRole::entry       ? "entry"
                                                                   : "other";
    if (field_is_password(*field, fg.pid, snap.own_pid)) return Outcome::hit;
  }
  // A concrete text field of the front process that is no password: nothing deeper to find.
  bool concrete = front_focus && field->role != platform::FieldRole::other;
  told_ = front_focus;
  if (concrete) return Outcome::miss;

  // Deep search of the front application's tree, rationed. Where none may be made now, only a
  // focus move (told) or another window in front can change the answer.
  std::string name = classify_name(fg.exe, fg.cmdline);
  bool browser = is_browser_exe(name);
  told_ = true;
  if (is_creative_app(name) || is_office_app(name)) return Outcome::miss;
  auto* st = env_.state;
  if ((st->game_active.load() || st->gpu_eco.load()) && !browser) return Outcome::miss;
  std::uint64_t t = now();
  if (fg.pid == 0 || slow_.suppressed(fg.pid, t)) return Outcome::miss;
  told_ = front_focus;
  if (gate_.time && !gate_.result && gate_.fg == fg.id && t - *gate_.time < 560 && !user_active_within(1200))
    return Outcome::miss;
  ++deep_searches_;
  auto found = a11y->search(fg.pid);
  std::uint64_t after = now();
  // Not made (the tree was still busy): no measure of the application, so neither spared nor
  // gated; the next tick asks again.
  if (!a11y->asked()) return Outcome::miss;
  bool hit = found && field_is_password(*found, fg.pid, snap.own_pid);
  if (!hit) slow_.note(fg.pid, after - t, after, browser);
  gate_ = {after, fg.id, hit};
  told_ = front_focus || !a11y->searched_application_found();
  return hit ? Outcome::hit : Outcome::miss;
}

bool Guard::resting() const {
  return !hysteresis_.active() && (seen_state_ == platform::AccessibilityState::no_bus || nothing_in_front_);
}

bool Guard::told() const { return told_ && !hysteresis_.active(); }

std::uint64_t Guard::next_wait_ms(bool front_notices, bool focus_notices) const {
  if (display_rest()) return asleep_tick_ms;
  if (!front_notices) return tick_ms;
  if (resting()) return rest_tick_ms;
  if (focus_notices && told()) return told_tick_ms;
  return tick_ms;
}

void run_privacy_guard(std::stop_token stop, Guard& guard, platform::ForegroundProbe* foreground,
                       platform::AccessibilityProbe* accessibility, threads::WakeList* display_changes) {
  // Named for `top -H` and the CPU benchmark (the set-up table starts it unnamed).
  threads::name_current("pimbrel-privacy");
  threads::Wakeup notices;
  struct Handed {
    platform::ForegroundProbe* foreground;
    platform::AccessibilityProbe* accessibility;
    threads::WakeList* display;
    threads::Wakeup* w;
    ~Handed() {
      if (foreground) foreground->stop_waking(w);
      if (accessibility) accessibility->stop_waking(w);
      if (display) display->remove(w);
    }
  } handed{foreground, accessibility, display_changes, &notices};
  if (foreground) foreground->also_wake(&notices);
  if (accessibility) accessibility->also_wake(&notices);
  if (display_changes) display_changes->add(&notices);
  // The count is taken before each tick reads the front and the focus: a notice while it runs
  // ends the next wait at once.
  std::uint64_t seen = notices.count();
  while (!stop.stop_requested()) {
    bool front_notices = foreground && foreground->changes();
    bool focus_notices = accessibility && accessibility->tells_focus();
    auto wait = std::chrono::milliseconds(guard.next_wait_ms(front_notices, focus_notices));
    notices.wait(stop, wait, seen, nullptr);
    if (stop.stop_requested()) break;
    seen = notices.count();
    guard.tick();
  }
}
}  // namespace pimbrel::privacy_guard
