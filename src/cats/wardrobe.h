// The wardrobe's store: its file "wardrobe.json" in the profile folder, read with repairs and
// saved, and the switch of the wardrobe to another cat. The records and their pure rules are in
// wardrobe_records.h and work on a state the caller owns. `Wardrobe` is the one shared
// instance: a mutex for this process plus an advisory flock on "wardrobe.json.lock" for each
// change-and-save (the agent's --mcp process may write the profile too). Saves are atomic and
// durable; a file that could not be read is kept aside before the first save over it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cats/wardrobe_faults.h"
#include "cats/wardrobe_records.h"
#include "core/files.h"
#include "core/json.h"
#include "core/result.h"

namespace pimbrel::wardrobe {
namespace fs = std::filesystem;

// Dresses the pet for another cat; gives the dimension that cat needs, if any.
std::optional<std::string> switch_wardrobe_to_skin(WardrobeState& state, std::string_view id,
                                                   std::string_view current_mode);

// The file.
fs::path wardrobe_json_path();
// Repairs as it reads; a damaged file reads as the defaults and is remembered for the keep-aside.
WardrobeState load_wardrobe_state();
// Repairs of a freshly read state (plaza address, accessory dimensions, duplicates, stale
// references); returns the ids whose own accessories changed. Pure apart from asset lookups.
std::vector<std::string> repair_loaded_state(WardrobeState& state);
Result<void> save_wardrobe_state(const WardrobeState& state);


// The shared instance.
class Wardrobe {
public:
  Wardrobe() = default;
  explicit Wardrobe(WardrobeState state) : state_(std::move(state)) {}

  WardrobeState copy() const;  // clone under the lock
  // Runs `change` on the state under the mutex and the file lock. The change works on a copy;
  // memory takes it only when the change succeeded (and it saved, when it chose to).
  template <class R>
  Result<R> change(const std::function<Result<R>(WardrobeState&)>& body);
  // Direct access for the start, before the state is shared.
  WardrobeState& unshared() { return state_; }
  // NOTE: the paths that change the settings' cat together with the wardrobe take the
  // settings store's lock inside a change, never the other way round, so the two always name
  // the same cat.

private:
  mutable std::mutex mutex_;
  WardrobeState state_ = default_wardrobe_state();
};

template <class R>
Result<R> Wardrobe::change(const std::function<Result<R>(WardrobeState&)>& body) {
  std::lock_guard guard(mutex_);
  files::FileLock across_processes(wardrobe_json_path());
  WardrobeState work = state_;
  auto result = body(work);
  if (!result) return result;
  state_ = std::move(work);
  return result;
}
}  // namespace pimbrel::wardrobe
