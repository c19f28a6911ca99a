// What the layered window's converter thread spends on one frame of the pet window (420 x 440, the
// default size): the page's RGBA turned into premultiplied BGRA, and the shape cut from it, at full
// opacity and dithered at half.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pet/win7_layered.h"

namespace {
using namespace pimbrel;

// A frame like the cat's: a third of it opaque, an edge of half-transparent pixels, the rest clear.
std::vector<std::uint8_t> cat_frame(platform::Size size) {
  std::vector<std::uint8_t> rgba(std::size_t(size.w) * std::size_t(size.h) * 4, 0);
  for (int y = 0; y < size.h; ++y)
    for (int x = 0; x < size.w; ++x) {
      double dx = (x - size.w * 0.55) / (size.w * 0.3), dy = (y - size.h * 0.55) / (size.h * 0.35);
      double r = dx * dx + dy * dy;
      std::uint8_t a = r < 0.9 ? 255 : r < 1.0 ? 128 : 0;
      std::size_t o = (std::size_t(y) * std::size_t(size.w) + std::size_t(x)) * 4;
      rgba[o] = 230, rgba[o + 1] = 200, rgba[o + 2] = 170, rgba[o + 3] = a;
    }
  return rgba;
}

void BM_ConvertFrame(benchmark::State& state) {
  platform::Size size{420, 440};
  auto rgba = cat_frame(size);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    pet::win7::to_premultiplied_bgra(rgba, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(rgba.size()));
}
BENCHMARK(BM_ConvertFrame);

void BM_ShapeMask(benchmark::State& state) {
  platform::Size size{420, 440};
  std::vector<std::uint8_t> bgra, mask;
  pet::win7::to_premultiplied_bgra(cat_frame(size), bgra);
  auto alpha = static_cast<std::uint8_t>(state.range(0));
  for (auto _ : state) {
    pet::win7::shape_mask(bgra, size, alpha, mask);
    benchmark::DoNotOptimize(mask.data());
  }
}
BENCHMARK(BM_ShapeMask)->Arg(255)->Arg(128);
}  // namespace
