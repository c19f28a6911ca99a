// The three JSON forms of a cat. The text forms are written by hand rather than through the JSON
// library: the pages and the stores get a fixed field order and one fixed number spelling
// (plain notation for decimal exponents -5..15, "1e-7" / "1.5e+16" outside it).
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "cats/cat_skin.h"
#include "cats/cat_skin_fields.h"

namespace pimbrel::cats {

namespace {
// One text layout: compact (indent < 0) or pretty at a nesting level.
struct Layout {
  std::string& out;
  int level;  // of the object being written; -1: compact

  bool pretty() const { return level >= 0; }
  void newline(int at) {
    if (!pretty()) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(at) * 2, ' ');
  }
  void key(std::string_view k, bool first, int at) {
    if (!first) out.push_back(',');
    newline(at);
    write_json_string(k, out);
    out += pretty() ? ": " : ":";
  }
};

template <class T>
void write_scalar(const T& v, std::string& out) {
  if constexpr (std::is_same_v<T, std::string>) write_json_string(v, out);
  else if constexpr (std::is_same_v<T, bool>) out += v ? "true" : "false";
  else write_json_number(v, out);
}

void write_spot(const CatSpot& s, Layout& l, int at) {
  l.out.push_back('{');
  int inner = l.pretty() ? at + 1 : -1;
  auto member = [&](std::size_t i, const auto& v) {
    l.key(fields::spot_keys[i], i == 0, inner);
    write_scalar(v, l.out);
  };
  member(0, s.part);
  member(1, s.x);
  member(2, s.y);
  member(3, s.rx);
  member(4, s.ry);
  member(5, s.rotation);
  member(6, s.color);
  member(7, s.opacity);
  l.newline(at);
  l.out.push_back('}');
}

void write_text(const CatSkinConfig& skin, std::string& out, int level) {
  Layout l{out, level};
  int inner = l.pretty() ? level + 1 : -1;
  out.push_back('{');
  bool first = true;
  for (const auto& f : fields::table) {
    std::visit(
        [&](auto member) {
          using M = decltype(member);
          const auto& v = skin.*member;
          if constexpr (std::is_same_v<M, fields::Spots>) {
            l.key(f.key, first, inner);
            if (v.empty()) {
              out += "[]";
            } else {
              out.push_back('[');
              for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) out.push_back(',');
                l.newline(inner + 1);
                write_spot(v[i], l, inner + 1);
              }
              l.newline(inner);
              out.push_back(']');
            }
          } else if constexpr (std::is_same_v<M, fields::Text> || std::is_same_v<M, fields::Flag>) {
            l.key(f.key, first, inner);
            write_scalar(v, out);
          } else {
            bool finite_number = true;
            if constexpr (std::is_same_v<M, fields::OptNumber>) finite_number = !v || std::isfinite(*v);
            // A non-finite number is written as null even where absence is left out.
            if (!v && f.absent == fields::Absent::omit) return;
            l.key(f.key, first, inner);
            if (!v || !finite_number) out += "null";
            else write_scalar(*v, out);
          }
          first = false;
        },
        f.member);
  }
  l.newline(level < 0 ? 0 : level);
  out.push_back('}');
}

Json number_value(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
}  // namespace

void write_cat_skin_compact(const CatSkinConfig& skin, std::string& out) { write_text(skin, out, -1); }

void write_cat_skin_pretty(const CatSkinConfig& skin, std::string& out, int indent_level) {
  write_text(skin, out, indent_level < 0 ? 0 : indent_level);
}

Json write_cat_skin_value(const CatSkinConfig& skin) {
  Json obj = Json::object();
  for (const auto& f : fields::table) {
    std::visit(
        [&](auto member) {
          using M = decltype(member);
          const auto& v = skin.*member;
          if constexpr (std::is_same_v<M, fields::Spots>) {
            Json list = Json::array();
            for (const auto& s : v)
              list.push_back(Json{{"part", s.part}, {"x", number_value(s.x)}, {"y", number_value(s.y)},
                                  {"rx", number_value(s.rx)}, {"ry", number_value(s.ry)},
                                  {"rotation", number_value(s.rotation)}, {"color", s.color},
                                  {"opacity", number_value(s.opacity)}});
            obj[std::string(f.key)] = std::move(list);
          } else if constexpr (std::is_same_v<M, fields::Text> || std::is_same_v<M, fields::Flag>) {
            obj[std::string(f.key)] = v;
          } else if constexpr (std::is_same_v<M, fields::OptNumber>) {
            if (!v && f.absent == fields::Absent::omit) return;
            obj[std::string(f.key)] = v ? number_value(*v) : Json(nullptr);
          } else {
            if (!v && f.absent == fields::Absent::omit) return;
            obj[std::string(f.key)] = v ? Json(*v) : Json(nullptr);
          }
        },
        f.member);
  }
  return obj;
}

Json write_cat_list_value(const std::vector<CatSkinConfig>& cats) {
  Json list = Json::array();
  for (const auto& c : cats) list.push_back(write_cat_skin_value(c));
  return list;
}

std::string write_cat_list_json(const std::vector<CatSkinConfig>& cats) {
  std::string out = "[";
  for (std::size_t i = 0; i < cats.size(); ++i) {
    if (i) out.push_back(',');
    write_cat_skin_compact(cats[i], out);
  }
  out.push_back(']');
  return out;
}

std::string write_cat_list_pretty(const std::vector<CatSkinConfig>& cats) {
  if (cats.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < cats.size(); ++i) {
    if (i) out.push_back(',');
    out += "\n  ";
    write_cat_skin_pretty(cats[i], out, 1);
  }
  out += "\n]";
  return out;
}
}  // namespace pimbrel::cats
