// What the hot-update store costs where a user waits for it: the start decision with a 24 MiB,
// 512-file interface slot (markers checked by size) beside a profile with no hot-update folder;
// apply's digest check of that slot; and one asset request answered from the slot, from an
// installed plugin folder and from the embedded table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "assets/embedded.h"
#include "assets/web_assets.h"
#include "update/hot_update.h"
#include "update/sealed_folder.h"

namespace {
using namespace pimbrel;
namespace fs = std::filesystem;

constexpr int slot_files = 512;
constexpr std::size_t slot_bytes = 24u << 20;
const std::string slot_version = "0.6.3-hot.9";

// One profile for the whole run: a sealed slot named active by state.json, and an installed plugin.
struct Profile {
  fs::path dir = fs::temp_directory_path() / ("pimbrel-bench-hot-update-" + std::to_string(::getpid()));
  fs::path empty = dir / "empty-profile" / "hot-update";
  fs::path root = dir / "profile" / "hot-update";
  Profile() {
    fs::remove_all(dir);
    const fs::path slot = hot_update::hot_update_slot_dir(root, slot_version);
    fs::create_directories(slot / "assets");
    const std::string chunk(slot_bytes / slot_files, 'x');
    std::ofstream(slot / "index.html") << "<!doctype html><p>bench</p>";
    for (int i = 1; i < slot_files; ++i) std::ofstream(slot / "assets" / ("part-" + std::to_string(i) + ".js")) << chunk;
    if (!hot_update::seal_folder(slot)) std::abort();
    hot_update::HotUpdateState s;
    s.active_version = slot_version;
    s.active_native_version = "0.6.3";
    s.previous_good_version = slot_version;
    if (!hot_update::save_hot_update_state(root, s)) std::abort();
    // An installed, enabled plugin as the registry leaves one.
    const fs::path plugin = root / "plugins" / "desk-weather" / "1.0.0";
    fs::create_directories(plugin);
    std::ofstream(plugin / "index.js") << "export default { id: 'desk-weather', renderView() {} };";
    if (!hot_update::seal_folder(plugin)) std::abort();
    std::ofstream(root / "plugins-state.json")
        << R"({"enabled":["desk-weather"],"installedOta":{"desk-weather":{"id":"desk-weather","version":"1.0.0",)"
        << R"("entryPath":"/plugins/desk-weather/index.js","installedAt":1766800000,"sizeBytes":300}},"faulted":{}})";
  }
  ~Profile() { fs::remove_all(dir); }
};
Profile& profile() {
  static Profile p;
  return p;
}

void BM_StartDecision_NoHotUpdateFolder(benchmark::State& state) {
  profile();  // made before the clock runs
  for (auto _ : state) {
    hot_update::HotUpdateManager m(profile().empty, false);
    benchmark::DoNotOptimize(m.served_folder());
  }
}
BENCHMARK(BM_StartDecision_NoHotUpdateFolder)->Unit(benchmark::kMicrosecond);

void BM_StartDecision_24MiB512FileSlot(benchmark::State& state) {
  for (auto _ : state) {
    hot_update::HotUpdateManager m(profile().root, false);
    if (!m.served_folder()) state.SkipWithError("the slot was not served");
    benchmark::DoNotOptimize(m.served_folder());
  }
}
BENCHMARK(BM_StartDecision_24MiB512FileSlot)->Unit(benchmark::kMicrosecond);

void BM_ApplyDigestCheck_24MiB512FileSlot(benchmark::State& state) {
  const fs::path slot = hot_update::hot_update_slot_dir(profile().root, slot_version);
  for (auto _ : state)
    if (!hot_update::check_sealed(slot, "index.html", true)) state.SkipWithError("the slot failed its digests");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(slot_bytes));
}
BENCHMARK(BM_ApplyDigestCheck_24MiB512FileSlot)->Unit(benchmark::kMillisecond);

// arg 0: a file of the slot; 1: the installed plugin's entry; 2: the embedded pet page, no slot served.
void BM_AssetRequest(benchmark::State& state) {
  hot_update::HotUpdateManager m(profile().root, false);
  auto no_slot = std::make_shared<assets::ServedWebRoot>();
  const auto source = state.range(0);
  assets::WebAssets web(assets::EmbeddedAssets(assets::embedded_table()),
                        source == 2 ? no_slot : m.served_web_root(), m.served_plugin_folders());
  const char* path = source == 0 ? "/assets/part-7.js" : source == 1 ? "/plugins/desk-weather/index.js" : "/index.html";
  for (auto _ : state) {
    auto asset = web.get(path);
    if (!asset) state.SkipWithError("not served");
    benchmark::DoNotOptimize(asset);
  }
}
BENCHMARK(BM_AssetRequest)->ArgName("slot0_plugin1_embedded2")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
}  // namespace
