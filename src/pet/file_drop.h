// Files dropped on the cat: the store of dropped files by token, the batch a drop makes, reading
// a dropped file back for the page, and the hover and batch payloads. The page can reach only
// files the user dropped, by the token it was given, never an arbitrary path.
//
// Threads: make_batch() runs on the main thread (the drop arrives there), read_file() and
// clear_batch() on the command threads. One mutex guards the map; it is never held while a file
// is read or an event is emitted.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace pimbrel::file_drop {

inline constexpr std::size_t max_paths = 24;               // paths of one drop examined
inline constexpr std::uint64_t max_file_bytes = 52'428'800;  // 50 MiB, at drop and at read time
inline constexpr std::size_t clear_at = 49;                 // stored files that empty the store
inline constexpr std::size_t max_uri_list_bytes = 1 << 20;  // a drag's uri-list, before parsing

struct Classified {
  std::string kind;  // "image", "pdf" or "other"
  std::string ext;   // trimmed, ASCII lower-cased; "" when none or not valid UTF-8
};
Classified classify_dropped_file(std::string_view path);
// The last component when it is valid UTF-8, else "file".
std::string display_name(std::string_view path);

// One dragged item: a local path, or nullopt for a URI that names no local file (it is counted
// as skipped and never touched).
using DroppedItem = std::optional<std::string>;
// The items of a text/uri-list: comments and blank lines dropped; file: URIs whose host is
// empty, "localhost" or `own_host` become decoded paths. Text past max_uri_list_bytes is cut.
std::vector<DroppedItem> parse_uri_list(std::string_view text, std::string_view own_host);
// This machine's host name as file: URIs carry it ("" when unknown).
std::string own_host_name();

struct Entry {
  std::string token, name;
  std::uint64_t size = 0;
  std::string ext, kind;
};
struct Batch {
  std::string batch_id;
  std::vector<Entry> files;
  std::uint64_t skipped_count = 0;
};
OrderedJson to_json(const Batch& batch);
// {active: true, count, kinds (of the first 24)} while a drag hovers; {active: false} otherwise.
OrderedJson hover_payload(bool active, std::span<const DroppedItem> items = {});

class DropStore {
public:
  // Examines the first max_paths items and stores each acceptable file under a new token.
  Batch make_batch(std::span<const DroppedItem> items);
  // The file's bytes as they are now, or the message the page shows.
  Result<std::string> read_file(std::string_view token) const;
  // Forgets one batch (by its exact id), or every batch when the id is absent or blank.
  void clear_batch(const std::optional<std::string>& batch_id);
  std::size_t stored() const;

private:
  struct Stored {
    std::string batch_id;
    std::string path;  // canonical
  };
  std::uint64_t next() { return counter_.fetch_add(1); }
  mutable std::mutex mutex_;
  std::map<std::string, Stored, std::less<>> files_;
  std::atomic<std::uint64_t> counter_{1};
};
}  // namespace pimbrel::file_drop
