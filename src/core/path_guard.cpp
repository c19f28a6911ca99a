#include "core/path_guard.h"

#include <fmt/format.h>

#include "core/text.h"

namespace pimbrel::path_guard {
Result<std::string> check_safe_relative_path(std::string_view input) {
  std::string_view s = text::trim(input);
  while (s.starts_with("./")) s.remove_prefix(2);
  if (s.empty() || s == ".") return std::string{};
  if (s.front() == '/' || s.front() == '\\' || s.find('\\') != std::string_view::npos ||
      s.find('\0') != std::string_view::npos)
    return fail(fmt::format("安全拦截：非法热更新路径 {}", input));
  if (s.size() >= 2 && s[1] == ':') return fail(fmt::format("安全拦截：禁止盘符路径 {}", input));
  std::string out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t slash = s.find('/', start);
    std::string_view part = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return fail(fmt::format("安全拦截：路径穿越 {}", input));
    if (!part.empty() && part != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

namespace {
Result<std::string> check_named_download(std::string_view input, std::initializer_list<std::string_view> endings) {
  auto refused = [&] { return fail(fmt::format("refused download name {}", input)); };
  auto clean = check_safe_relative_path(input);
  if (!clean || *clean != input || clean->find('/') != std::string::npos) return refused();
  bool ends = false;
  for (auto e : endings) ends = ends || clean->ends_with(e);
  if (clean->size() <= 4 || clean->front() == '.' || !ends || clean->size() > 200) return refused();
  for (unsigned char c : *clean)
    if (c < 0x20 || c == 0x7f) return refused();
  return *clean;
}
}  // namespace

Result<std::string> check_png_download_name(std::string_view input) { return check_named_download(input, {".png"}); }

Result<std::string> check_download_name(std::string_view input) {
  return check_named_download(input, {".png", ".jpg", ".webp", ".zip", ".pdf"});
}

std::optional<std::string> free_download_name(std::string_view name, const std::function<bool(const std::string&)>& exists) {
  std::string whole(name);
  if (!exists(whole)) return whole;
  const auto dot = whole.rfind('.');
  const std::string base = dot == std::string::npos ? whole : whole.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : whole.substr(dot);
  for (int n = 1; n <= 99; ++n) {
    std::string next = fmt::format("{}-{}{}", base, n, ext);
    if (!exists(next)) return next;
  }
  return std::nullopt;
}
}  // namespace pimbrel::path_guard
