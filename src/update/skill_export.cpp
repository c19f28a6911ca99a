#include "update/skill_export.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/text.h"

extern char** environ;

namespace pimbrel::skill_export {
namespace {
constexpr std::string_view prefix = "data:image/png;base64,";
constexpr unsigned char signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The whole image decodes, and its pixels stay under the cap.
Result<void> decodes(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return fail("无效的 PNG 图片数据");
  if (image.width == 0 || image.height == 0 || image.width > max_png_side || image.height > max_png_side) {
    png_image_free(&image);
    return fail("导出的图片尺寸超出上限");
  }
  image.format = PNG_FORMAT_RGBA;
  auto pixels = std::make_unique<unsigned char[]>(std::size_t{PNG_IMAGE_SIZE(image)});
  bool ok = png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!ok) return fail("无效的 PNG 图片数据");
  return {};
}

std::string errno_text(int e) { return std::strerror(e); }
}  // namespace

Result<std::string> decode_png_data_url(std::string_view text) {
  std::string_view t = text::trim(text);
  if (!t.starts_with(prefix)) return fail("仅支持 PNG 格式图片导出");
  t.remove_prefix(prefix.size());
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : t) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    if (c == '=') break;
    int v = sextet(c);
    if (v < 0) return fail("无效的 Base64 图片数据");
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
      if (out.size() > max_png_bytes) return fail("导出的图片体积超过 8 MB 上限");
    }
  }
  if (out.size() < 8 || std::memcmp(out.data(), signature, 8) != 0) return fail("无效的 PNG 图片头部");
  if (auto ok = decodes(out); !ok) return std::unexpected(ok.error());
  return out;
}

std::optional<fs::path> xdg_user_dir(std::string_view name) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-user-dir", arg(name);
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string answer;
  if (rc == 0) {
    char buf[512];
    ssize_t n;
    while (answer.size() < 4096 && ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
      if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer.clear();
  }
  ::close(out[0]);
  std::string_view t = text::trim(answer);
  if (t.empty()) return std::nullopt;
  return fs::path(std::string(t));
}

fs::path choose_export_dir(const fs::path& profile, const UserDirFn& user_dir) {
  const char* home = std::getenv("HOME");
  for (std::string_view name : {"DESKTOP", "PICTURES"}) {
    auto dir = user_dir ? user_dir(name) : std::nullopt;
    if (!dir || !dir->is_absolute()) continue;
    std::error_code ec;
    // xdg-user-dir answers $HOME for a folder that is not set.
    if (home && *home && fs::equivalent(*dir, home, ec)) continue;
    if (fs::is_directory(*dir, ec)) return *dir;
  }
  return profile / "exports";
}

std::string export_file_name(std::string_view filename) {
  std::string_view t = text::trim(filename);
  if (auto cut = t.find_last_of("/\\"); cut != std::string_view::npos) t.remove_prefix(cut + 1);
  if (t.ends_with(".png")) t.remove_suffix(4);
  else if (t.ends_with(".PNG")) t.remove_suffix(4);
  std::string kept;
  for (char c : t) {
    if (kept.size() == 64) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
      kept.push_back(c);
  }
  while (!kept.empty() && kept.front() == '.') kept.erase(kept.begin());
  while (!kept.empty() && kept.back() == '.') kept.pop_back();
  return kept.empty() ? std::string(default_name) : kept + ".png";
}

Result<fs::path> save_new_file(const fs::path& folder, std::string_view name, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("无法创建导出目录: {}", ec.message()));
  std::string base(name.substr(0, name.size() - (name.ends_with(".png") ? 4 : 0)));
  for (int n = 1; n <= 999; ++n) {
    fs::path path = folder / (n == 1 ? std::string(name) : fmt::format("{}-{}.png", base, n));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(fmt::format("保存战绩图失败: {}", errno_text(errno)));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return fail(fmt::format("保存战绩图失败: {}", errno_text(e)));
      }
      done += static_cast<std::size_t>(w);
    }
    int synced = ::fsync(fd), sync_errno = errno;
    int closed = ::close(fd), close_errno = errno;
    if (synced != 0 || closed != 0) {
      ::unlink(path.c_str());
      return fail(fmt::format("保存战绩图失败: {}", errno_text(synced != 0 ? sync_errno : close_errno)));
    }
    return path;
  }
  return fail(fmt::format("保存战绩图失败: {}", "所有文件名均已被占用"));
}
}  // namespace pimbrel::skill_export
