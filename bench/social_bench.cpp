// A home reply at the size cap (2 MiB) as the friends client takes it: the strict parse of outside
// text, the snapshot applied (sum, count, sort, the first 20 kept) and the summary the pages get;
// beside a bare parse of the same bytes, the floor any reader pays.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"
#include "social/social_manager.h"
#include "social/transport.h"

namespace {
using namespace pimbrel;
using namespace pimbrel::social;

const std::string& home_at_cap() {
  static const std::string text = [] {
    std::string s = R"({"profile":{"id":"me","name":"Bun","mood":"ok","dnd":false,"breed":"black"},"contacts":[)";
    for (int i = 0; s.size() < max_reply_bytes - 400; ++i) {
      if (i) s += ',';
      s += R"({"id":"pet-)" + std::to_string(i) + R"(","name":"friend )" + std::to_string(i % 977) +
           R"(","breed":"Siamese","mood":"🐟 摸鱼中","dnd":false,"todayInteractions":)" + std::to_string(i % 13) +
           R"(,"lastSeenAt":"2026-12-27T10:00:00Z","unread":)" + std::to_string(i % 7) + R"(,"muted":false,"friend":)" +
           (i % 5 ? "true" : "false") + "}";
    }
    s += R"(],"requests":[{"incoming":true}]})";
    return s;
  }();
  return text;
}

void SocialHomeBareParse(benchmark::State& state) {
  const std::string& text = home_at_cap();
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(SocialHomeBareParse)->Unit(benchmark::kMillisecond);

void SocialHomeApplied(benchmark::State& state) {
  const std::string& text = home_at_cap();
  SocialManager m(SocialServiceConfig{"http://127.0.0.1:1", "http://127.0.0.1:1/invite/"}, std::nullopt, std::nullopt);
  for (auto _ : state) {
    auto value = json::parse_strict(text);
    m.apply_home_snapshot(*value);
    benchmark::DoNotOptimize(json::compact(social_summary_to_json(snapshot_social_summary(m))));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(SocialHomeApplied)->Unit(benchmark::kMillisecond);
}  // namespace
