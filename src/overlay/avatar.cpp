#include "overlay/avatar.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/json.h"
#include "process/handoff.h"

namespace pimbrel::avatar {
namespace fs = std::filesystem;

std::optional<fs::path> resource_dir() {
  auto exe = handoff::current_exe();
  if (!exe) return std::nullopt;
  return exe->parent_path().parent_path() / "share" / "pimbrel";
}

std::optional<std::string> read_whale_model(const std::optional<fs::path>& resource_folder) {
  if (!resource_folder) return std::nullopt;
  fs::path file = *resource_folder / model_relative_path;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size < min_model_bytes || size > max_model_bytes) return std::nullopt;
  // One byte past the limit is asked for so a file that grew since the size was read shows.
  std::string bytes(max_model_bytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() != size) return std::nullopt;
  static constexpr unsigned char header[8] = {'g', 'l', 'T', 'F', 2, 0, 0, 0};
  if (std::memcmp(bytes.data(), header, sizeof header) != 0) return std::nullopt;
  return bytes;
}

namespace {
using Vec3 = std::array<float, 3>;

struct Part {
  std::vector<float> positions, normals;
  std::vector<std::uint16_t> indices;
  Vec3 min{1e9f, 1e9f, 1e9f}, max{-1e9f, -1e9f, -1e9f};
};

// An ellipsoid around `c` with radii `r`, bent along x by `bend` (the tail curls upward).
Part ellipsoid(Vec3 c, Vec3 r, int stacks, int slices, float bend = 0) {
  Part p;
  const float pi = 3.14159265f;
  for (int i = 0; i <= stacks; ++i) {
    float v = pi * static_cast<float>(i) / static_cast<float>(stacks);
    for (int j = 0; j <= slices; ++j) {
      float u = 2 * pi * static_cast<float>(j) / static_cast<float>(slices);
      Vec3 n{std::sin(v) * std::cos(u), std::cos(v), std::sin(v) * std::sin(u)};
      Vec3 pos{c[0] + r[0] * n[0], c[1] + r[1] * n[1], c[2] + r[2] * n[2]};
      pos[1] += bend * n[0] * n[0];
      Vec3 nn{n[0] / r[0], n[1] / r[1], n[2] / r[2]};
      float len = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
      for (int k = 0; k < 3; ++k) {
        p.positions.push_back(pos[k]);
        p.normals.push_back(nn[k] / len);
        p.min[k] = std::min(p.min[k], pos[k]);
        p.max[k] = std::max(p.max[k], pos[k]);
      }
    }
  }
  for (int i = 0; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      auto a = static_cast<std::uint16_t>(i * (slices + 1) + j);
      auto b = static_cast<std::uint16_t>(a + slices + 1);
      for (std::uint16_t idx : {a, b, static_cast<std::uint16_t>(a + 1), static_cast<std::uint16_t>(a + 1), b,
                                static_cast<std::uint16_t>(b + 1)})
        p.indices.push_back(idx);
    }
  return p;
}

template <class T>
void append(std::string& bin, const std::vector<T>& v) {
  bin.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  while (bin.size() % 4) bin.push_back('\0');
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

std::string build_whale_model() {
  // Body, tail fluke and two side fins; the character looks along +z.
  const std::vector<std::pair<Part, int>> parts = {
      {ellipsoid({0, 0, 0}, {0.55f, 0.42f, 0.8f}, 24, 32), 0},
      {ellipsoid({0, 0.12f, -0.95f}, {0.45f, 0.06f, 0.22f}, 8, 24, 0.12f), 0},
      {ellipsoid({-0.55f, -0.12f, 0.15f}, {0.22f, 0.04f, 0.12f}, 6, 16), 1},
      {ellipsoid({0.55f, -0.12f, 0.15f}, {0.22f, 0.04f, 0.12f}, 6, 16), 1},
  };
  std::string bin;
  OrderedJson accessors = OrderedJson::array(), views = OrderedJson::array(), primitives = OrderedJson::array();
  auto view = [&](std::size_t offset, std::size_t length, int target) {
    views.push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}, {"target", target}});
    return views.size() - 1;
  };
  for (const auto& [part, material] : parts) {
    std::size_t count = part.positions.size() / 3;
    std::size_t at = bin.size();
    append(bin, part.positions);
    auto pv = view(at, count * 12, 34962);
    accessors.push_back({{"bufferView", pv}, {"componentType", 5126}, {"count", count}, {"type", "VEC3"},
                         {"min", part.min}, {"max", part.max}});
    at = bin.size();
    append(bin, part.normals);
    auto nv = view(at, count * 12, 34962);
    accessors.push_back({{"bufferView", nv}, {"componentType", 5126}, {"count", count}, {"type", "VEC3"}});
    at = bin.size();
    append(bin, part.indices);
    auto iv = view(at, part.indices.size() * 2, 34963);
    accessors.push_back({{"bufferView", iv}, {"componentType", 5123}, {"count", part.indices.size()}, {"type", "SCALAR"}});
    std::size_t base = accessors.size() - 3;
    primitives.push_back({{"attributes", {{"POSITION", base}, {"NORMAL", base + 1}}}, {"indices", base + 2}, {"material", material}});
  }
  OrderedJson doc = {
      {"asset", {{"version", "2.0"}, {"generator", "pimbrel"}}},
      {"scene", 0},
      {"scenes", {{{"nodes", {0}}}}},
      {"nodes", {{{"name", "pelunar-body"}, {"mesh", 0}}}},
      {"meshes", {{{"name", "body"}, {"primitives", primitives}}}},
      {"materials",
       {{{"name", "skin"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.36, 0.55, 0.86, 1.0}}, {"metallicFactor", 0.0}, {"roughnessFactor", 0.7}}}},
        {{"name", "fin"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.27, 0.42, 0.74, 1.0}}, {"metallicFactor", 0.0}, {"roughnessFactor", 0.8}}}}}},
      {"accessors", accessors},
      {"bufferViews", views},
      {"buffers", {{{"byteLength", bin.size()}}}},
  };
  std::string text = json::compact(doc);
  while (text.size() % 4) text.push_back(' ');
  std::string out = "glTF";
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(12 + 8 + text.size() + 8 + bin.size()));
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append("JSON").append(text);
  put_u32(out, static_cast<std::uint32_t>(bin.size()));
  out.append("BIN", 3).push_back('\0');
  out.append(bin);
  return out;
}
}  // namespace pimbrel::avatar
