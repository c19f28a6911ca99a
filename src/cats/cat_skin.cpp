#include "cats/cat_skin.h"

#include <fmt/format.h>

#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "cats/cat_skin_fields.h"
#include "core/text.h"

namespace pimbrel::cats {
namespace {
using namespace json_text::words;
constexpr std::string_view skin_struct = "struct CatSkinConfig";
constexpr std::string_view spot_struct = "struct CatSpot";
}  // namespace

std::string_view default_eye_color() { return "#d4f044"; }

std::optional<std::size_t> match_cat_skin_field(std::string_view key) {
  for (std::size_t i = 0; i < fields::table.size(); ++i)
    if (fields::table[i].key == key) return i + 1;
  return std::nullopt;
}

std::optional<std::size_t> match_cat_spot_field(std::string_view key) {
  for (std::size_t i = 0; i < fields::spot_keys.size(); ++i)
    if (fields::spot_keys[i] == key) return i + 1;
  return std::nullopt;
}

std::string_view cat_skin_field_key(std::size_t number) {
  return number >= 1 && number <= fields::table.size() ? fields::table[number - 1].key : std::string_view{};
}

// ---- Fields from text ---------------------------------------------------------------------

namespace {
Result<void> read_skin_field(json_text::TextCursor& a, CatSkinConfig& skin, const fields::Field& f) {
  return std::visit(
      [&](auto member) -> Result<void> {
        using M = decltype(member);
        if constexpr (std::is_same_v<M, fields::Text>) {
          auto v = a.text_value();
          if (!v) return fail(v.error());
          skin.*member = std::move(*v);
        } else if constexpr (std::is_same_v<M, fields::OptText>) {
          auto v = a.opt_text_value();
          if (!v) return fail(v.error());
          skin.*member = std::move(*v);
        } else if constexpr (std::is_same_v<M, fields::Flag>) {
          auto v = a.flag_value();
          if (!v) return fail(v.error());
          skin.*member = *v;
        } else if constexpr (std::is_same_v<M, fields::OptFlag>) {
          auto v = a.opt_flag_value();
          if (!v) return fail(v.error());
          skin.*member = *v;
        } else if constexpr (std::is_same_v<M, fields::OptNumber>) {
          auto v = a.opt_number_value();
          if (!v) return fail(v.error());
          skin.*member = *v;
        } else {
          auto v = read_spot_list(a.r);
          if (!v) return fail(v.error());
          skin.*member = std::move(*v);
        }
        return {};
      },
      f.member);
}

Result<void> read_spot_field(json_text::TextCursor& a, CatSpot& spot, std::size_t index) {
  if (index == 0 || index == 6) {
    auto v = a.text_value();
    if (!v) return fail(v.error());
    (index == 0 ? spot.part : spot.color) = std::move(*v);
    return {};
  }
  auto v = a.number_value();
  if (!v) return fail(v.error());
  double* slots[] = {nullptr, &spot.x, &spot.y, &spot.rx, &spot.ry, &spot.rotation, nullptr, &spot.opacity};
  *slots[index] = *v;
  return {};
}

}  // namespace

// ---- Records from text ----------------------------------------------------------------------

namespace {
// The first required field an array form of `count` elements does not reach, if any.
std::optional<std::size_t> short_array(std::size_t count, std::span<const std::size_t> required) {
  for (std::size_t index : required)
    if (count <= index) return index;
  return std::nullopt;
}
constexpr std::size_t skin_required[] = {fields::id_index, fields::name_index, fields::fur_color_index};
constexpr std::size_t spot_required_list[] = {0, 1, 2, 3, 4, 6};
}  // namespace

namespace {
// What the one record reader needs of a record type (its field count is the reader's Count): how
// a key matches a field, the key of a field, the required fields (zero-based, ascending), its name
// in messages, and how one field is read into it.
template <class Record>
struct RecordTable {
  std::optional<std::size_t> (*match)(std::string_view key);  // 1-based
  std::string_view (*key_of)(std::size_t index);              // 0-based
  std::span<const std::size_t> required;
  std::string_view name;
  Result<void> (*field)(json_text::TextCursor& a, Record& record, std::size_t index);
};

// One record in its object form (keys in any order, unknown ones skipped, none twice, the
// required ones present) or its array form (the fields in order, up to the required ones).
template <class Record, std::size_t Count>
Result<Record> read_record(TextReader& reader, Record record, const RecordTable<Record>& t) {
  json_text::TextCursor a{reader};
  auto c = reader.peek();
  if (!c) return fail(reader.error(eof_value));
  if (*c == '{') {
    a.step();
    if (auto e = a.enter(); !e) return fail(e.error());
    std::bitset<Count> seen;
    for (bool first = true;; first = false) {
      auto key = a.key(first);
      if (!key) return fail(key.error());
      if (!*key) break;
      auto number = t.match(**key);
      if (number && seen[*number - 1]) return fail(reader.error(duplicate_field(**key)));
      if (auto e = a.colon(); !e) return fail(e.error());
      if (number) {
        seen[*number - 1] = true;
        if (auto e = t.field(a, record, *number - 1); !e) return fail(e.error());
      } else if (auto e = reader.skip_value(); !e) {
        return fail(e.error());
      }
      auto more = a.object_comma();
      if (!more) return fail(more.error());
      if (!*more) break;
    }
    a.leave();
    for (std::size_t index : t.required)
      if (!seen[index]) return fail(reader.error(missing_field(t.key_of(index))));
    return record;
  }
  if (*c == '[') {
    a.step();
    if (auto e = a.enter(); !e) return fail(e.error());
    std::size_t count = 0;
    for (bool first = true;; first = false) {
      auto more = reader.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      if (count == Count) return fail(reader.error(trailing_characters));
      if (auto e = t.field(a, record, count); !e) return fail(e.error());
      ++count;
    }
    a.leave();
    if (auto missing = short_array(count, t.required))
      return fail(reader.error(invalid_length(*missing, t.name, Count)));
    return record;
  }
  auto w = a.wrong(t.name);
  return fail(w.error());
}

const RecordTable<CatSkinConfig> skin_table{
    match_cat_skin_field, [](std::size_t i) { return fields::table[i].key; }, skin_required,
    skin_struct, [](json_text::TextCursor& a, CatSkinConfig& skin, std::size_t i) { return read_skin_field(a, skin, fields::table[i]); }};
const RecordTable<CatSpot> spot_table{
    match_cat_spot_field, [](std::size_t i) { return fields::spot_keys[i]; }, spot_required_list,
    spot_struct, [](json_text::TextCursor& a, CatSpot& spot, std::size_t i) { return read_spot_field(a, spot, i); }};
}  // namespace

Result<CatSkinConfig> read_cat_skin(TextReader& reader) {
  CatSkinConfig skin;
  skin.eye_color_top = default_eye_color();
  return read_record<CatSkinConfig, cat_skin_field_count>(reader, std::move(skin), skin_table);
}

Result<std::vector<CatSpot>> read_spot_list(TextReader& reader) {
  json_text::TextCursor a{reader};
  auto c = reader.peek();
  if (!c || *c != '[') {
    auto w = a.wrong(want_sequence);
    return fail(w.error());
  }
  a.step();
  if (auto e = a.enter(); !e) return fail(e.error());
  std::vector<CatSpot> spots;
  for (bool first = true;; first = false) {
    auto more = reader.next_element(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    auto spot = read_cat_spot(reader);
    if (!spot) return fail(spot.error());
    spots.push_back(std::move(*spot));
  }
  a.leave();
  return spots;
}

Result<CatSpot> read_cat_spot(TextReader& reader) {
  return read_record<CatSpot, cat_spot_field_count>(reader, CatSpot{}, spot_table);
}

// ---- Records from parsed values -------------------------------------------------------------

namespace {
std::string describe_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::string: return "string " + quote_short(v.get_ref<const std::string&>());
    case Json::value_t::number_integer: return describe_integer(std::to_string(v.get<std::int64_t>()));
    case Json::value_t::number_unsigned: return describe_integer(std::to_string(v.get<std::uint64_t>()));
    case Json::value_t::number_float: return describe_float(v.get<double>());
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "unknown";
  }
}

Result<std::string> text_of(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(describe_value(v), want_string));
  return v.get<std::string>();
}
Result<double> number_of(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(describe_value(v), want_number));
  return v.get<double>();
}

Result<void> field_of(CatSkinConfig& skin, const fields::Field& f, const Json& v) {
  return std::visit(
      [&](auto member) -> Result<void> {
        using M = decltype(member);
        if constexpr (std::is_same_v<M, fields::Text>) {
          auto t = text_of(v);
          if (!t) return fail(t.error());
          skin.*member = std::move(*t);
        } else if constexpr (std::is_same_v<M, fields::OptText>) {
          if (v.is_null()) {
            (skin.*member).reset();
            return {};
          }
          auto t = text_of(v);
          if (!t) return fail(t.error());
          skin.*member = std::move(*t);
        } else if constexpr (std::is_same_v<M, fields::Flag> || std::is_same_v<M, fields::OptFlag>) {
          if constexpr (std::is_same_v<M, fields::OptFlag>) {
            if (v.is_null()) {
              (skin.*member).reset();
              return {};
            }
          }
          if (!v.is_boolean()) return fail(invalid_type(describe_value(v), want_bool));
          skin.*member = v.get<bool>();
        } else if constexpr (std::is_same_v<M, fields::OptNumber>) {
          if (v.is_null()) {
            (skin.*member).reset();
            return {};
          }
          auto n = number_of(v);
          if (!n) return fail(n.error());
          skin.*member = *n;
        } else {
          auto spots = read_spot_list_value(v);
          if (!spots) return fail(spots.error());
          skin.*member = std::move(*spots);
        }
        return {};
      },
      f.member);
}

Result<void> spot_field_of(CatSpot& spot, std::size_t index, const Json& v) {
  if (index == 0 || index == 6) {
    auto t = text_of(v);
    if (!t) return fail(t.error());
    (index == 0 ? spot.part : spot.color) = std::move(*t);
    return {};
  }
  auto n = number_of(v);
  if (!n) return fail(n.error());
  double* slots[] = {nullptr, &spot.x, &spot.y, &spot.rx, &spot.ry, &spot.rotation, nullptr, &spot.opacity};
  *slots[index] = *n;
  return {};
}

Result<CatSpot> spot_of(const Json& v) {
  CatSpot spot;
  if (v.is_object()) {
    std::bitset<cat_spot_field_count> seen;
    for (const auto& [key, member] : v.items()) {
      auto number = match_cat_spot_field(key);
      if (!number) continue;
      seen[*number - 1] = true;
      if (auto e = spot_field_of(spot, *number - 1, member); !e) return fail(e.error());
    }
    for (std::size_t index : spot_required_list)
      if (!seen[index]) return fail(missing_field(fields::spot_keys[index]));
    return spot;
  }
  if (v.is_array()) {
    if (v.size() > cat_spot_field_count) return fail(invalid_length(v.size(), spot_struct, cat_spot_field_count));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto e = spot_field_of(spot, i, v[i]); !e) return fail(e.error());
    for (std::size_t index : spot_required_list)
      if (v.size() <= index) return fail(invalid_length(index, spot_struct, cat_spot_field_count));
    return spot;
  }
  return fail(invalid_type(describe_value(v), spot_struct));
}
}  // namespace

Result<std::vector<CatSpot>> read_spot_list_value(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(describe_value(value), want_sequence));
  std::vector<CatSpot> spots;
  spots.reserve(value.size());
  for (const auto& element : value) {
    auto spot = spot_of(element);
    if (!spot) return fail(spot.error());
    spots.push_back(std::move(*spot));
  }
  return spots;
}

Result<CatSkinConfig> read_custom_cat_value(const Json& value) {
  CatSkinConfig skin;
  skin.eye_color_top = default_eye_color();
  if (value.is_object()) {
    std::bitset<cat_skin_field_count> seen;
    for (const auto& [key, member] : value.items()) {
      auto number = match_cat_skin_field(key);
      if (!number) continue;
      seen[*number - 1] = true;
      if (auto e = field_of(skin, fields::table[*number - 1], member); !e) return fail(e.error());
    }
    for (std::size_t index : skin_required)
      if (!seen[index]) return fail(missing_field(fields::table[index].key));
    return skin;
  }
  if (value.is_array()) {
    if (value.size() > cat_skin_field_count)
      return fail(invalid_length(value.size(), skin_struct, cat_skin_field_count));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto e = field_of(skin, fields::table[i], value[i]); !e) return fail(e.error());
    if (auto missing = short_array(value.size(), skin_required))
      return fail(invalid_length(*missing, skin_struct, cat_skin_field_count));
    return skin;
  }
  return fail(invalid_type(describe_value(value), skin_struct));
}
}  // namespace pimbrel::cats
