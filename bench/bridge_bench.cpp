// The cost of one page message through the bridge on the native side: read the JSON text, check
// the window, dispatch a sync command and write the reply. Every invoke of every page pays it.
#include <benchmark/benchmark.h>

#include "commands/catalogue.h"
#include "commands/context.h"
#include "core/worker_pool.h"
#include "platform/fake/fake_desktop.h"
#include "commands/bridge.h"

namespace {
using namespace pimbrel;

void BridgeInvokeSync(benchmark::State& state) {
  fake::Desktop desk;
  commands::Context context;
  core::WorkerPool workers;
  commands::Dispatcher dispatcher(commands::catalogue(), context, workers);
  commands::Bridge bridge(desk, dispatcher, &commands::allowed_outside_capability);
  context.host = &desk;
  context.bridge = &bridge;
  const std::string message = R"({"kind":"invoke","id":17,"cmd":"get_app_version","args":{}})";
  std::size_t n = 0;
  for (auto _ : state) {
    bridge.on_page_message("main", message);
    if (++n % 1024 == 0) desk.clear_sent();  // the fake keeps every reply
  }
  benchmark::DoNotOptimize(desk.sent().size());
}
BENCHMARK(BridgeInvokeSync);

void BridgeEmitToListener(benchmark::State& state) {
  fake::Desktop desk;
  commands::Context context;
  core::WorkerPool workers;
  commands::Dispatcher dispatcher(commands::catalogue(), context, workers);
  commands::Bridge bridge(desk, dispatcher, &commands::allowed_outside_capability);
  bridge.on_page_message("main", R"({"kind":"listen","event":"tick"})");
  const Json payload = {{"x", 10}, {"y", 20}, {"pressed", false}};
  std::size_t n = 0;
  for (auto _ : state) {
    bridge.emit("", "tick", payload);
    if (++n % 1024 == 0) desk.clear_sent();
  }
}
BENCHMARK(BridgeEmitToListener);
}  // namespace
