// File helpers every store uses: the atomic, durable write (unique temporary sibling, fsync,
// rename, fsync of the folder; optional .bak of the previous file), capped reads, keeping a
// damaged file aside, and the advisory lock a store holds across load-modify-save when another
// process writes the same file. Any thread.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pimbrel::files {
namespace fs = std::filesystem;

// A file's identity as a store last read it: modification time, inode and size.
struct Stamp {
  long long mtime_ns = 0;
  unsigned long long inode = 0;
  long long size = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};
// The file's stamp, or nullopt when it does not exist.
std::optional<Stamp> stamp_of(const fs::path& file);

// The error of a write `over` a file that another writer replaced meanwhile.
inline constexpr std::string_view changed_meanwhile = "changed meanwhile";

struct WriteOptions {
  bool keep_backup = false;  // copy the previous file to "<name>.bak" before replacing it
  bool create_parent = true;
  // The new file's permission bits, forced also over an existing file's; 0: keep the replaced
  // file's bits (0644 for a new file). Secrets are written 0600.
  unsigned mode = 0;
  // Set: replace only the file of this stamp (nullopt inside: only where there is no file). A
  // file another writer (an editor, another process that does not share the store's lock) put
  // there after the caller's read is put back and the write fails with changed_meanwhile, so
  // the caller reads again and is never the one that writes over the other's save.
  std::optional<std::optional<Stamp>> over;
};

Result<void> atomic_write(const fs::path& target, std::string_view bytes, WriteOptions options = {});

// One read-change-write of a store that an outside writer may save meanwhile: `round(over)` reads
// the file, makes its change and writes it with WriteOptions::over = over (the file's stamp as it
// was before the read). It runs again while the write fails with changed_meanwhile; the last of
// eight tries writes without a stamp, so a writer saving without pause cannot hold it forever.
template <class Round>
Result<void> write_over_changes(const fs::path& file, Round&& round) {
  constexpr int tries = 8;
  for (int attempt = 1;; ++attempt) {
    std::optional<std::optional<Stamp>> over;
    if (attempt < tries) over = stamp_of(file);
    Result<void> saved = round(over);
    if (saved || !saved.error().ends_with(changed_meanwhile)) return saved;
  }
}

// The whole file, or nullopt when it does not exist; an error when it is larger than max_bytes
// or cannot be read.
Result<std::optional<std::string>> read_capped(const fs::path& path, std::size_t max_bytes);

// Moves a file that could not be read to "<name>.corrupt-<unix seconds>" and logs one line.
// Returns the new path, or nullopt when there was nothing to move or the move failed.
std::optional<fs::path> keep_aside(const fs::path& damaged, std::string_view store);

// Removes "<name>.tmp-<pid>-<n>" files that atomic_write left in `folder` and in its direct
// subfolders when a kill cut a save short: only those whose writer (pid) is no longer alive.
// Returns how many went.
std::size_t remove_stale_temp_files(const fs::path& folder);
// Whether `name` is such a temporary sibling; gives its writer's pid.
std::optional<int> stale_temp_writer(std::string_view name);

// An exclusive flock on "<target>.lock", held for the object's life. Blocking.
class FileLock {
public:
  explicit FileLock(const fs::path& target);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }
private:
  int fd_ = -1;
};

// Test seam: the rename step of atomic_write. Tests put a failing one here to show a crash
// between write and rename leaves the old file whole.
using RenameFn = int (*)(const char* from, const char* to);
void set_rename_for_tests(RenameFn fn);
}  // namespace pimbrel::files
