// The updater's heavy steps beside the system tools that do the same work: unpacking a 24 MiB
// bundle (the in-memory reader and the streaming program-package reader) beside `tar -xzf`,
// SHA-256 of 100 MiB beside `sha256sum`, and a 64 MiB download over loopback HTTPS (the client
// with its digest on the way, as the installer downloads) beside the curl tool. The system
// tools' figures include their process start (a few milliseconds); all figures are wall time.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>

#include "core/http_client.h"
#include "update/package_verify.h"
#include "update/release_install.h"

#include "integration/python_server.h"

using namespace pimbrel;
namespace fs = std::filesystem;

namespace {
fs::path work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("pimbrel-update-bench-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Text-like pages and a few already compressed pictures, 24 MiB in all, as a web bundle holds.
const fs::path& bundle() {
  static const fs::path archive = [] {
    const fs::path src = work_dir() / "bundle-src";
    std::mt19937 rng(7);
    const char* words[] = {"const ", "function ", "return ", "cat", "keyboard", "=> ", "{ ", "} ", "\n", "pet", "0.44", "render"};
    std::uint64_t total = 0;
    for (int i = 0; total < (24ull << 20) - (256u << 10); ++i) {
      fs::path dir = src / ("part" + std::to_string(i % 12));
      fs::create_directories(dir);
      std::string body;
      const bool picture = i % 5 == 0;
      const std::size_t size = picture ? 256u << 10 : 96u << 10;
      while (body.size() < size) body += picture ? static_cast<char>(rng()) : *words[rng() % 12];
      body.resize(size);
      std::ofstream(dir / ("file" + std::to_string(i) + (picture ? ".webp" : ".js")), std::ios::binary) << body;
      total += size;
    }
    const fs::path out = work_dir() / "bundle.tar.gz";
    std::string cmd = "tar -C '" + src.string() + "' -czf '" + out.string() + "' .";
    if (std::system(cmd.c_str()) != 0) return fs::path();
    return out;
  }();
  return archive;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr std::uint64_t caps = 32ull << 20;

void extract_tar_gz_24mib(benchmark::State& state) {
  if (bundle().empty()) return state.SkipWithError("no bundle");
  const std::string archive = read_all(bundle());
  const fs::path out = work_dir() / "out-memory";
  for (auto _ : state) {
    auto n = package_verify::extract_tar_gz(archive, out, caps, caps);
    if (!n) return state.SkipWithError(n.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (24ll << 20));
}
BENCHMARK(extract_tar_gz_24mib)->Unit(benchmark::kMillisecond)->UseRealTime();

void unpack_program_package_24mib(benchmark::State& state) {
  if (bundle().empty()) return state.SkipWithError("no bundle");
  const fs::path out = work_dir() / "out-stream";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    auto n = release_install::unpack_program_package(bundle(), out, {caps, caps, 4096});
    if (!n) return state.SkipWithError(n.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (24ll << 20));
}
BENCHMARK(unpack_program_package_24mib)->Unit(benchmark::kMillisecond)->UseRealTime();

void tar_xzf_24mib(benchmark::State& state) {
  if (bundle().empty()) return state.SkipWithError("no bundle");
  const fs::path out = work_dir() / "out-tar";
  const std::string cmd = "tar -C '" + out.string() + "' -xzf '" + bundle().string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("tar failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (24ll << 20));
}
BENCHMARK(tar_xzf_24mib)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& hundred_mib() {
  static const std::string data = [] {
    std::string d(100u << 20, '\0');
    std::mt19937_64 rng(11);
    for (std::size_t i = 0; i + 8 <= d.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(d.data() + i, &v, 8);
    }
    return d;
  }();
  return data;
}

void sha256_100mib(benchmark::State& state) {
  const std::string& data = hundred_mib();
  for (auto _ : state) benchmark::DoNotOptimize(package_verify::sha256_hex(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(sha256_100mib)->Unit(benchmark::kMillisecond)->UseRealTime();

void sha256sum_100mib(benchmark::State& state) {
  const fs::path file = work_dir() / "hundred.bin";
  if (!fs::exists(file)) std::ofstream(file, std::ios::binary) << hundred_mib();
  const std::string cmd = "sha256sum '" + file.string() + "' > /dev/null";
  (void)std::system(cmd.c_str());  // the file in the page cache for both
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (100ll << 20));
}
BENCHMARK(sha256sum_100mib)->Unit(benchmark::kMillisecond)->UseRealTime();

// The release server of the tests, serving a 64 MiB file on loopback HTTPS.
struct Server {
  test_support::PythonServer python{"update_server.py", "update-bench"};
  std::string url, ca;
  Server() {
    if (!python.ports.is_object()) return;
    const fs::path file = python.dir / "official" / "big.bin";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << hundred_mib().substr(0, 64u << 20);
    url = "https://127.0.0.1:" + std::to_string(python.port("official")) + "/big.bin";
    ca = python.ports["ca"].get<std::string>();
  }
};
Server& server() {
  static Server s;
  return s;
}

void download_loopback_64mib(benchmark::State& state) {
  Server& s = server();
  if (s.url.empty()) return state.SkipWithError("no server");
  ::setenv("TOVUNA_CA_FILE", s.ca.c_str(), 1);
  for (auto _ : state) {
    crypto_hash_sha256_state h;
    crypto_hash_sha256_init(&h);
    http_client::Request r;
    r.url = s.url;
    r.proxy = http_client::Proxy::direct;
    r.max_bytes = 80u << 20;
    auto out = http_client::perform(r, [&](std::span<const char> chunk) -> std::expected<void, std::string> {
      crypto_hash_sha256_update(&h, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
      return {};
    });
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&h, digest);
    if (!out || out->body_bytes != (64u << 20)) return state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64ll << 20));
}
BENCHMARK(download_loopback_64mib)->Unit(benchmark::kMillisecond)->UseRealTime();

void curl_tool_loopback_64mib(benchmark::State& state) {
  Server& s = server();
  if (s.url.empty()) return state.SkipWithError("no server");
  const std::string cmd = "curl -sf --noproxy '*' --cacert '" + s.ca + "' -o /dev/null '" + s.url + "'";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("curl failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64ll << 20));
}
BENCHMARK(curl_tool_loopback_64mib)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
