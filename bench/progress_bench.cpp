// The game progress stores: one sync (merge and durable save with its backup) in a folder on
// tmpfs and in one on disk, and the one-time import from a local-storage file of 32 MiB against a
// small one. PIMBREL_BENCH_DISK_DIR names the disk folder (default: the build folder).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pet/progress.h"
#include "pet/progress_migration.h"

using namespace pimbrel;
namespace fs = std::filesystem;

namespace {
fs::path fresh(const fs::path& base, const std::string& name) {
  fs::path dir = base / ("pimbrel-bench-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void sync_round_trip(benchmark::State& state, const fs::path& base) {
  fs::path dir = fresh(base, "sync");
  progress::Store store(dir, progress::fishing, nullptr);
  Json snap = Json::parse(R"({"caughtCount":3,"dexCounts":{"salmon":2},"treatBag":{"chicken":4},"ruleMode":"focus"})");
  std::uint64_t n = 0;
  for (auto _ : state) {
    snap["typingTotalKeys"] = ++n;
    auto r = store.sync(snap);
    if (!r || !r->saved) { state.SkipWithError("save failed"); break; }
  }
  fs::remove_all(dir);
}
void sync_tmpfs(benchmark::State& state) { sync_round_trip(state, "/dev/shm"); }
void sync_disk(benchmark::State& state) {
  const char* dir = std::getenv("PIMBREL_BENCH_DISK_DIR");
  sync_round_trip(state, dir && *dir ? fs::path(dir) : fs::current_path());
}
BENCHMARK(sync_tmpfs)->Unit(benchmark::kMicrosecond);
BENCHMARK(sync_disk)->Unit(benchmark::kMillisecond);

// A storage database of about `bytes` holding the record among filler rows.
void import_of(benchmark::State& state, std::size_t bytes) {
  fs::path dir = fresh("/dev/shm", "import-" + std::to_string(bytes));
  fs::path file = dir / "webview" / "localstorage" / "pimbrel_app_0.localstorage";
  fs::create_directories(file.parent_path());
  std::string filler = bytes > 100000 ? "INSERT INTO ItemTable SELECT 'pad' || value, zeroblob(65536) FROM generate_series(1, " +
                                            std::to_string(bytes / 66000) + ");"
                                      : "";
  std::string cmd = "sqlite3 '" + file.string() +
                    "' \"CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL); " +
                    filler + "INSERT INTO ItemTable VALUES('pimbrel_fishing_v1', CAST('{\\\"caughtCount\\\":5}' AS BLOB));\"";
  if (std::system(cmd.c_str()) != 0) return state.SkipWithError("sqlite3 tool missing");
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
  auto roots = progress::webview_storage_roots({"", dir, std::nullopt});
  for (auto _ : state) {
    auto got = progress::migrate_progress_from_webview_storage(roots, "pimbrel_fishing_v1", &progress::has_fishing_fields,
                                                               &progress::sanitize_fishing_progress);
    if (!got) { state.SkipWithError("nothing imported"); break; }
  }
  fs::remove_all(dir);
}
void import_small(benchmark::State& state) { import_of(state, 0); }
void import_32mib(benchmark::State& state) { import_of(state, 32ull * 1024 * 1024 - 1024 * 1024); }
BENCHMARK(import_small)->Unit(benchmark::kMicrosecond);
BENCHMARK(import_32mib)->Unit(benchmark::kMillisecond);
}  // namespace
