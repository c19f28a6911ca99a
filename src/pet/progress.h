// The game progress stores: the fishing and knitting records the pet page plays with, one JSON
// file per game in the profile folder (with a ".bak" beside it). Every snapshot the page sends is
// merged into what is stored so progress never goes backwards; the latest value is kept in a
// cache the commands answer from. When neither a file nor its backup exists, the first value
// comes once from the page's old web storage (the importer handed in).
// The merges are pure; a store's load, sync and get may be called from any thread (one file lock
// and one cache lock per store).
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/files.h"
#include "core/json.h"
#include "core/result.h"

namespace pimbrel::progress {
namespace fs = std::filesystem;

// A snapshot above this (serialised) is refused; a file above max_file_bytes counts as unreadable.
inline constexpr std::size_t max_snapshot_bytes = 256 * 1024;
inline constexpr std::size_t max_file_bytes = 1024 * 1024;
inline constexpr double knitting_unlock_seconds = 5400;
inline constexpr double knitting_max_seconds = 534600;

// How a field is read as a count: integers as themselves (negative: 0), positive finite
// fractions floored (saturating), anything else 0. nullptr (absent) is 0.
std::uint64_t progress_count(const Json* value);

bool has_fishing_fields(const Json& value);
bool has_knitting_fields(const Json& value);
bool has_fishing_progress(const Json& object);
// stored and snapshot may be nullptr (absent); a value that is not an object counts as absent.
Json sanitize_fishing_progress(const Json* stored, const Json* snapshot);
Json sanitize_knitting_progress(const Json* stored, const Json* snapshot);

using FieldTest = bool (*)(const Json&);
using Merge = Json (*)(const Json*, const Json*);

struct Game {
  std::string_view file;         // "fishing.json"
  std::string_view storage_key;  // the page's old web-storage key
  std::string_view event;        // sent to every page after a sync
  FieldTest test;
  Merge merge;
};
extern const Game fishing;
extern const Game knitting;

// The one-time import of earlier web storage: (key, test, merge) -> a starting value or none.
using Importer = std::function<std::optional<Json>(std::string_view key, FieldTest test, Merge merge)>;

// The file's value when it reads, passes the test and is within the size cap.
std::optional<Json> read_progress_file(const fs::path& path, FieldTest test);
// The file's value, else its backup's.
std::optional<Json> read_progress_json(const fs::path& path, FieldTest test);
// Saves value as the file: a readable current file becomes the backup first; a damaged file or
// backup is kept aside ("<name>.corrupt-<unix seconds>") before it is written over; a backup that
// does not read gets the new text too. The error is the main file's save failing. `over`: the
// stamp of the file the caller read, replaced only while it is still that file (see atomic_write).
Result<void> write_progress_json(const fs::path& path, const Json& value, FieldTest test,
                                 std::optional<std::optional<files::Stamp>> over = std::nullopt);

class Store {
public:
  Store(fs::path folder, const Game& game, Importer import);

  // Reads the file (or its backup); none found: tries the import once and stores what it gives.
  // Fills the cache as well. Used at start.
  std::optional<Json> load();
  struct Synced {
    Json value;          // the merged progress, now cached (and to be broadcast)
    Result<void> saved;  // the save's outcome
  };
  // Merges a snapshot into the stored progress and saves it. A snapshot above the cap is refused
  // and changes nothing.
  Result<Synced> sync(const Json& snapshot);
  // The cached progress, loaded when the cache is empty; none when there is none.
  std::optional<Json> get();

  const Game& game() const { return game_; }
  fs::path path() const { return folder_ / game_.file; }
  fs::path backup_path() const;

private:
  std::optional<Json> load_locked();
  fs::path folder_;
  const Game& game_;
  Importer import_;
  std::mutex file_mutex_;
  std::mutex cache_mutex_;
  std::optional<Json> cache_;
  std::atomic<bool> import_tried_{false};
};

// The 2.5D cat's choice, {enabled, skinId, kbTheme}: the pet page keeps it in its web storage as
// well, but the web engine writes that storage to disk when it likes, so a choice made just
// before a quit could come back undone at the next start. This file ("zarudu25d.json", with its
// ".bak") is written at once. Any thread.
bool is_zarudu_choice(const Json& value);  // enabled a boolean, skinId 1..256 and kbTheme 1..32 bytes of text
class ChoiceStore {
public:
  explicit ChoiceStore(const fs::path& folder) : path_(folder / "zarudu25d.json") {}
  std::optional<Json> get();  // the stored choice; none without a file (or its backup) that reads
  // Stores the choice's three fields; refused when the value is no choice, an error when the save failed.
  Result<Json> save(const Json& value);
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
  std::mutex mutex_;
};

// The stores the pet page keeps its games and its 2.5D choice in.
struct Stores {
  Store fishing_store;
  Store knitting_store;
  ChoiceStore zarudu_store;
  Stores(const fs::path& folder, const Importer& import)
      : fishing_store(folder, fishing, import), knitting_store(folder, knitting, import), zarudu_store(folder) {}
};
}  // namespace pimbrel::progress
