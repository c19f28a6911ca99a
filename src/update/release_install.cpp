#include "update/release_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/http_client.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/path_guard.h"
#include "core/text.h"
#include "process/handoff.h"
#include "process/startup_job.h"

extern char** environ;

namespace pimbrel::release_install {
namespace hc = http_client;
namespace rc = release_check;
using namespace std::chrono_literals;

namespace {
std::string system_text(int err = errno) { return std::strerror(err); }

std::string mib_text(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0); }

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void fsync_folder(const fs::path& folder) {
  Fd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
}

// Opens (and creates, when asked) each folder of `parts` below `root` without following links.
Result<Fd> open_folders(int root, const std::vector<std::string>& parts, bool create, const char* create_message) {
  Fd current(::dup(root));
  for (const auto& part : parts) {
    if (create && ::mkdirat(current.fd, part.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(fmt::format("{}: {}", create_message, system_text()));
    Fd next(::openat(current.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return fail(fmt::format("{}: {}", create_message, system_text()));
    current = std::move(next);
  }
  return current;
}

std::vector<std::string> split_parts(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    auto slash = relative.find('/', start);
    parts.push_back(relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

char type_letter(const archive_entry* e) {
  if (archive_entry_hardlink(const_cast<archive_entry*>(e))) return '1';
  switch (archive_entry_filetype(const_cast<archive_entry*>(e))) {
    case AE_IFLNK: return '2';
    case AE_IFCHR: return '3';
    case AE_IFBLK: return '4';
    case AE_IFIFO: return '6';
    case AE_IFSOCK: return 's';
    default: return '?';
  }
}

// The file name a download is kept under: characters a file name cannot hold become "_".
std::string download_name(const std::optional<std::string>& asset) {
  std::string name = asset && !asset->empty() ? *asset : "Pimbrel-update.tar.gz";
  for (char& c : name)
    if (std::strchr("\\/:*?\"<>|", c) || c == '\0') c = '_';
  if (name == "." || name == "..") name = "Pimbrel-update.tar.gz";
  return name;
}
}  // namespace

Result<std::uint64_t> unpack_program_package(const fs::path& archive_path, const fs::path& staging, const Caps& caps) {
  struct stat st{};
  if (::stat(archive_path.c_str(), &st) != 0) return fail(fmt::format("解压 gzip 失败: {}", system_text()));
  if (static_cast<std::uint64_t>(st.st_size) > caps.packed)
    return fail(fmt::format("热更新压缩包超过 {} MiB 上限", mib_text(caps.packed)));
  Fd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0) return fail(fmt::format("创建解压目录失败: {}", system_text()));

  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
    return fail(fmt::format("解压 gzip 失败: {}", archive_error_string(a.get()) ? archive_error_string(a.get()) : "?"));

  std::uint64_t entries = 0, files = 0, total = 0;
  std::vector<char> buffer(64 * 1024);
  archive_entry* entry = nullptr;
  int r;
  while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    if (++entries > caps.entries) return fail("热更新文件数量超过安全上限");
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    auto relative = path_guard::check_safe_relative_path(raw ? raw : "");
    if (!relative) return fail(relative.error());
    if (relative->empty()) continue;
    auto parts = split_parts(*relative);
    const bool hard_link = archive_entry_hardlink(entry) != nullptr;
    const auto type = archive_entry_filetype(entry);
    if (!hard_link && type == AE_IFDIR) {
      auto folder = open_folders(root.fd, parts, true, "创建目录失败");
      if (!folder) return fail(folder.error());
      continue;
    }
    if (hard_link || type != AE_IFREG)
      return fail(fmt::format("安全拦截：热更新包包含非普通文件条目 (type={})", type_letter(entry)));
    const std::int64_t size = archive_entry_size(entry);
    if (size < 0 || total + static_cast<std::uint64_t>(size) < total ||
        total + static_cast<std::uint64_t>(size) > caps.unpacked)
      return fail("热更新总文件体积超过安全上限");
    ++files;
    std::string leaf = parts.back();
    parts.pop_back();
    auto parent = open_folders(root.fd, parts, true, "创建父目录失败");
    if (!parent) return fail(parent.error());
    const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
    Fd out(::openat(parent->fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.fd < 0) return fail(fmt::format("写入热更新文件失败: {}", system_text()));
    std::uint64_t written = 0;
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) return fail("tar 归档截断或长度越界");
      written += static_cast<std::uint64_t>(n);
      if (total + written > caps.unpacked) return fail(fmt::format("热更新解压后体积超过 {} MiB 安全上限", mib_text(caps.unpacked)));
      for (la_ssize_t off = 0; off < n;) {
        ssize_t w = ::write(out.fd, buffer.data() + off, static_cast<std::size_t>(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          return fail(fmt::format("写入热更新文件失败: {}", system_text()));
        }
        off += w;
      }
    }
    total += written;
    if (::fchmod(out.fd, mode) != 0) return fail(fmt::format("写入热更新文件失败: {}", system_text()));
  }
  if (r != ARCHIVE_EOF) {
    const char* why = archive_error_string(a.get());
    std::string text = why ? why : "?";
    if (text.find("runcated") != std::string::npos || text.find("premature") != std::string::npos)
      return fail("tar 归档截断或长度越界");
    return fail(fmt::format("解压 gzip 失败: {}", text));
  }
  if (files == 0) return fail("热更新归档为空");
  // One flush of the whole file system for every file written: the swap that follows must not
  // put a folder in place whose files are still only in memory.
  if (::syncfs(root.fd) != 0) return fail(fmt::format("写入热更新文件失败: {}", system_text()));
  return files;
}

Result<void> exchange_folders(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(system_text());
  // NOTE: a file system without the exchange (some network ones) gets two renames; a crash
  // between them leaves the program folder under the temporary name, never half-written.
  fs::path aside = a.string() + ".swap";
  if (::rename(b.c_str(), aside.c_str()) != 0) return fail(system_text());
  if (::rename(a.c_str(), b.c_str()) != 0) {
    int err = errno;
    (void)::rename(aside.c_str(), b.c_str());
    return fail(system_text(err));
  }
  if (::rename(aside.c_str(), a.c_str()) != 0) return fail(system_text());
  return {};
}

Result<int> spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(system_text(rc));
  // The new copy outlives this one: the end of this process must not end it.
  startup_job::leave(static_cast<int>(pid));
  return static_cast<int>(pid);
}

fs::path default_cache_root() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') return fs::path(x) / "tovuna-pet" / "updates";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".cache" / "tovuna-pet" / "updates";
}

Installer::Installer(rc::ReleaseChecker& releases, Options options) : releases_(releases), options_(std::move(options)) {
  if (!options_.hooks.spawn) options_.hooks.spawn = spawn_detached;
}

void Installer::emit(std::string_view stage, const std::string& message, const rc::UpdateInfo& info) {
  if (options_.hooks.emit) options_.hooks.emit(stage, message, Json(rc::to_json(info)));
}

Result<void> Installer::install(const rc::UpdateInfo& requested) {
  if (requested.install_kind == rc::kind_system || rc::install_kind_of(options_.exe) != rc::kind_portable)
    return fail("这份程序由系统安装，不能自行更新，请从发布页下载新版本或用系统的软件包管理器更新");
  auto cached = releases_.cached();
  if (!cached) return fail("请先检查更新");
  if (cached->latest_version != requested.latest_version) return fail("更新信息已变化，请重新检查更新");
  const rc::UpdateInfo& info = *cached;
  if (!info.has_update) {
    emit("up_to_date", fmt::format("已是最新版本 v{}", info.current_version), info);
    return {};
  }
  if (busy_.exchange(true)) return fail("已有一个更新正在安装");
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release{busy_};

  std::error_code ec;
  fs::create_directories(options_.cache_root, ec);
  ::chmod(options_.cache_root.c_str(), 0700);
  std::string tmpl = (options_.cache_root / "download-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return fail(fmt::format("无法创建下载临时文件: {}", system_text()));
  const fs::path folder = tmpl;
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(path, e);
    }
  } cleanup{folder};

  auto package = download(info, folder);
  if (!package) return fail(package.error());
  return swap_and_start(info, *package);
}

Result<fs::path> Installer::download(const rc::UpdateInfo& info, const fs::path& folder) {
  std::vector<std::string> urls;
  for (const auto& u : info.download_urls) rc::push_download_url(urls, u);
  if (info.download_url) rc::push_download_url(urls, *info.download_url);
  if (info.asset_name)
    for (const auto& u : rc::update_host_urls(releases_.sources(), info.latest_version, *info.asset_name))
      rc::push_download_url(urls, u);
  if (urls.empty() || !info.asset_sha256 || !info.asset_size) return fail("未找到可用的更新下载地址");

  const std::string name = download_name(info.asset_name);
  const fs::path target = folder / name;
  const fs::path partial = folder / (fs::path(name).replace_extension("part"));
  std::string last_error;
  for (std::size_t n = 0; n < urls.size(); ++n) {
    const std::string label = rc::download_label(urls[n], releases_.sources());
    emit("downloading",
         n == 0 ? fmt::format("正在下载 v{}...", info.latest_version)
                : fmt::format("主线路不可用，正在切换{}下载 v{}...", label, info.latest_version),
         info);
    std::error_code ec;
    fs::remove(partial, ec);
    Fd file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) {
      last_error = fmt::format("{} ({})", label, fmt::format("无法创建下载临时文件: {}", system_text()));
      continue;
    }
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    hc::Request r;
    r.url = urls[n];
    r.user_agent = fmt::format("Pimbrel/{}", identity::version);
    const auto connect = n == 0 ? 8000ms : 10000ms;
    r.timeouts = {connect, 10000ms, 0ms};
    r.max_bytes = *info.asset_size;
    r.pace = hc::Pace{};
    auto sink = [&](std::span<const char> chunk) -> std::expected<void, std::string> {
      for (std::size_t off = 0; off < chunk.size();) {
        ssize_t w = ::write(file.fd, chunk.data() + off, chunk.size() - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(fmt::format("写入安装包失败: {}", system_text()));
        }
        off += static_cast<std::size_t>(w);
      }
      crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
      return {};
    };
    auto got = hc::perform_with_proxy_fallback(r, {5000ms, 10000ms, 0ms}, sink);
    std::string error;
    if (!got) {
      error = got.error().message;
    } else if (got->body_bytes < package_min_bytes || got->body_bytes != *info.asset_size) {
      error = "下载文件不完整";
    } else {
      unsigned char digest[crypto_hash_sha256_BYTES];
      crypto_hash_sha256_final(&hash, digest);
      char hex[crypto_hash_sha256_BYTES * 2 + 1];
      sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
      if (text::ascii_lower(text::trim(*info.asset_sha256)) != hex) error = fmt::format("SHA-256 校验失败: {}", hex);
      else if (::fsync(file.fd) != 0) error = fmt::format("写入安装包失败: {}", system_text());
    }
    file = Fd();
    if (error.empty()) {
      if (::rename(partial.c_str(), target.c_str()) == 0) return target;
      error = fmt::format("保存安装包失败: {}", system_text());
    }
    fs::remove(partial, ec);
    last_error = fmt::format("{} ({})", label, error);
    log::line("update download", last_error);
  }
  return fail(fmt::format("所有更新镜像均下载失败（最后错误：{}），请检查网络或前往官网/夸克网盘手动下载", last_error));
}

Result<void> Installer::swap_and_start(const rc::UpdateInfo& info, const fs::path& package) {
  emit("verifying", fmt::format("正在校验 v{} 安装包...", info.latest_version), info);
  const fs::path folder = handoff::program_folder_of(options_.exe);
  const fs::path parent = folder.parent_path();
  std::string tmpl = (parent / (folder.filename().string() + ".new-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return fail(fmt::format("备份旧版本程序失败: {}", system_text()));
  const fs::path staging = tmpl;
  const std::string suffix = tmpl.substr(tmpl.size() - 6);
  const fs::path old = parent / (folder.filename().string() + ".old-" + suffix);
  auto discard = [&](const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
  };

  auto unpacked = unpack_program_package(package, staging);
  if (!unpacked) {
    discard(staging);
    return fail(unpacked.error());
  }
  const fs::path exe_inside = staging / options_.exe.lexically_relative(folder);
  struct stat st{};
  if (::lstat(exe_inside.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR) ||
      !fs::is_regular_file(staging / rc::portable_marker)) {
    discard(staging);
    return fail("更新包中没有可启动的程序，已保留当前版本");
  }
  fsync_folder(staging);

  emit("installing", fmt::format("校验通过，正在安装 v{} 并重启...", info.latest_version), info);
  if (auto swapped = exchange_folders(staging, folder); !swapped) {
    discard(staging);
    return fail(fmt::format("替换新版本程序失败: {}", swapped.error()));
  }
  fsync_folder(parent);
  // The staging name now holds the previous version; it is kept under its old-folder name until
  // the new copy has started and removes it.
  if (::rename(staging.c_str(), old.c_str()) != 0) {
    std::string why = system_text();
    (void)exchange_folders(staging, folder);
    discard(staging);
    return fail(fmt::format("替换新版本程序失败: {}", why));
  }
  fsync_folder(parent);
  auto started = options_.hooks.spawn(options_.exe, {"--wait-pid", std::to_string(options_.pid), "--cleanup-old-exe", old.string()});
  if (!started) {
    if (::rename(old.c_str(), staging.c_str()) == 0 && exchange_folders(staging, folder)) discard(staging);
    fsync_folder(parent);
    return fail(fmt::format("启动新版本程序失败: {}", started.error()));
  }
  log::line("update", fmt::format("v{} installed, the new copy runs as {}", info.latest_version, *started));
  if (options_.hooks.quit) options_.hooks.quit();
  return {};
}
}  // namespace pimbrel::release_install
