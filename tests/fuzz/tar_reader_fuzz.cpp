// Fuzz target for the two tar.gz readers: the bundle reader that takes the archive in memory and
// the program-package reader that streams a file through libarchive. Input that is not gzip is
// gzip-compressed first, so the mutations reach the tar headers. Whatever each reader accepts or
// refuses, what it leaves on disk lies inside its folder, holds only plain files and folders and
// stays under the unpacked cap.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "update/package_verify.h"
#include "update/release_install.h"
#include "unit/update_test_support.h"

using namespace pimbrel;
namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t packed_cap = 64 * 1024;
constexpr std::uint64_t unpacked_cap = 256 * 1024;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// Everything under `root`: plain files and folders only, no links, bytes within the cap.
void check_tree(const fs::path& root) {
  std::error_code ec;
  if (!fs::exists(root, ec)) return;
  std::uint64_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    auto st = it->symlink_status(ec);
    require(st.type() == fs::file_type::regular || st.type() == fs::file_type::directory);
    if (st.type() == fs::file_type::regular) bytes += fs::file_size(it->path(), ec);
  }
  require(bytes <= unpacked_cap);
}

const fs::path& work() {
  static const fs::path dir = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("pimbrel-tar-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string archive = input.size() >= 2 && input[0] == '\x1f' && input[1] == '\x8b' ? std::string(input) : update_test::gzip(input);
  const fs::path& w = work();
  std::error_code ec;

  // The in-memory reader replaces its destination only once the archive has passed.
  const fs::path bundle = w / "bundle";
  fs::remove_all(bundle, ec);
  (void)package_verify::extract_tar_gz(archive, bundle, packed_cap, unpacked_cap);
  check_tree(bundle);

  // The streaming reader writes into an empty staging folder.
  const fs::path file = w / "package.tar.gz";
  const fs::path staging = w / "staging";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  }
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  (void)release_install::unpack_program_package(file, staging, {packed_cap, unpacked_cap, 64});
  check_tree(staging);
  // Nothing escaped beside the two folders.
  for (const auto& e : fs::directory_iterator(w, ec)) {
    const auto name = e.path().filename().string();
    require(name == "bundle" || name == "staging" || name == "package.tar.gz" || name.starts_with("bundle"));
  }
  return 0;
}
