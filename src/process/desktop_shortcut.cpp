#include "process/desktop_shortcut.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "core/files.h"
#include "core/messages.h"
#include "process/autostart_text.h"

namespace pimbrel::desktop_shortcut {
namespace {
std::string failed(std::string_view reason) { return fmt::format(fmt::runtime(messages::shortcut_failed), reason); }

void put32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

void chunk(std::string& out, const char* type, std::string_view data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + std::string(data);
  out += body;
  put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}
}  // namespace

fs::path desktop_dir(const Env& env) {
  auto read = files::read_capped(env.config_home / "user-dirs.dirs", 64 * 1024);
  if (read && *read) {
    std::string_view text = **read;
    while (!text.empty()) {
      std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
      if (!line.starts_with("XDG_DESKTOP_DIR=\"")) continue;
      line.remove_prefix(17);
      std::string value;
      bool closed = false;
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) value += line[++i];
        else if (line[i] == '"') { closed = true; break; }
        else value += line[i];
      }
      if (!closed) continue;
      if (value.starts_with("$HOME/")) return env.home / value.substr(6);
      if (value == "$HOME") return env.home;
      if (!value.empty() && value.front() == '/') return value;
    }
  }
  return env.home / "Desktop";
}

std::string encode_png(int width, int height, const std::vector<std::uint32_t>& argb) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) * 4 + 1));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    for (int x = 0; x < width; ++x) {
      std::uint32_t p = argb[static_cast<std::size_t>(y) * width + x];
      raw += static_cast<char>((p >> 16) & 0xFF);
      raw += static_cast<char>((p >> 8) & 0xFF);
      raw += static_cast<char>(p & 0xFF);
      raw += static_cast<char>((p >> 24) & 0xFF);
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, static_cast<std::uint32_t>(width));
  put32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

Result<std::string> write_desktop_shortcut(const Env& env) {
  if (env.exe.empty()) return fail(failed(messages::autostart_exe_unknown));
  fs::path folder = desktop_dir(env);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(failed(std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(failed(std::strerror(ENOTDIR)));
  // The icon first: a missing picture leaves the launcher with the generic one.
  fs::path icon = env.data_home / "icons" / "hicolor" / "64x64" / "apps" / "pimbrel.png";
  if (env.icon_width > 0 && env.icon_argb.size() == static_cast<std::size_t>(env.icon_width) * env.icon_height)
    (void)files::atomic_write(icon, encode_png(env.icon_width, env.icon_height, env.icon_argb));
  autostart::DesktopEntryText entry{.comment = "Pimbrel Desktop Companion",
                                    .path = fs::path(env.exe).parent_path().string(),
                                    .icon = std::string("pimbrel")};
  entry.exe = env.exe;
  fs::path target = folder / "Pimbrel.desktop";
  auto written = files::atomic_write(target, autostart::build_desktop_entry(entry), {.create_parent = false});
  if (!written) return fail(failed(written.error()));
  if (::chmod(target.c_str(), 0755) != 0) return fail(failed(std::strerror(errno)));
  return target.string();
}
}  // namespace pimbrel::desktop_shortcut
