#include "update/hot_content.h"

#include <fmt/format.h>

namespace pimbrel::hot_content {
namespace {
// Reads the members of one object in order into `out`; each returns the first fault.
class Reader {
public:
  Reader(const Json& object, std::string where, OrderedJson& out) : object_(object), where_(std::move(where)), out_(out) {}
  Result<void> text(const char* key, const char* fallback = nullptr) {
    const Json* v = json::member(object_, key);
    if (!v) {
      if (!fallback) return missing(key);
      out_[key] = fallback;
      return {};
    }
    if (!v->is_string()) return wrong(key, "a string");
    out_[key] = v->get<std::string>();
    return {};
  }
  // Left out when absent or null.
  Result<void> optional_text(const char* key) {
    const Json* v = json::member(object_, key);
    if (!v || v->is_null()) return {};
    if (!v->is_string()) return wrong(key, "a string or null");
    out_[key] = v->get<std::string>();
    return {};
  }
  Result<void> texts(const char* key) {
    OrderedJson list = OrderedJson::array();
    if (const Json* v = json::member(object_, key)) {
      if (!v->is_array()) return wrong(key, "an array");
      for (const auto& e : *v) {
        if (!e.is_string()) return wrong(key, "an array of strings");
        list.push_back(e.get<std::string>());
      }
    }
    out_[key] = std::move(list);
    return {};
  }
  Result<void> unsigned_number(const char* key) {
    const Json* v = json::member(object_, key);
    if (!v) {
      out_[key] = 0;
      return {};
    }
    if (!v->is_number_unsigned()) return wrong(key, "an unsigned integer");
    out_[key] = v->get<std::uint64_t>();
    return {};
  }
  Result<void> missing(const char* key) const { return fail(fmt::format("{}missing member \"{}\"", where_, key)); }
  Result<void> wrong(const char* key, const char* what) const {
    return fail(fmt::format("{}member \"{}\" is not {}", where_, key, what));
  }
private:
  const Json& object_;
  std::string where_;
  OrderedJson& out_;
};

#define READ(expr)            \
  if (auto read_ = (expr); !read_) \
    return fail(read_.error())

// Keys in ascending order at every depth, as the written form wants for pluginData.
OrderedJson sorted(const Json& value) { return OrderedJson::parse(value.dump()); }
}  // namespace

Result<OrderedJson> read_content_pack(const Json& p) {
  if (!p.is_object()) return fail("expected a JSON object");
  OrderedJson out;
  Reader r(p, "", out);
  READ(r.text("packVersion"));
  READ(r.text("updatedAt", ""));
  if (const Json* b = json::member(p, "banner"); b && !b->is_null()) {
    if (!b->is_object()) return fail("member \"banner\" is not an object or null");
    OrderedJson banner;
    Reader rb(*b, "banner: ", banner);
    for (const char* k : {"id", "badge", "title", "body"}) READ(rb.text(k));
    READ(rb.optional_text("ctaLabel"));
    READ(rb.optional_text("ctaAction"));
    out["banner"] = std::move(banner);
  }
  READ(r.texts("extraQuickReplies"));
  OrderedJson places = OrderedJson::array();
  if (const Json* t = json::member(p, "travelDestinations")) {
    if (!t->is_array()) return fail("member \"travelDestinations\" is not an array");
    for (const auto& d : *t) {
      if (!d.is_object()) return fail("travelDestinations: an entry is not an object");
      OrderedJson place;
      Reader rd(d, "travelDestinations: ", place);
      for (const char* k : {"id", "city", "title", "caption", "souvenir"}) READ(rd.text(k));
      places.push_back(std::move(place));
    }
  }
  out["travelDestinations"] = std::move(places);
  if (const Json* d = json::member(p, "pluginData")) {
    if (!d->is_object()) return fail("member \"pluginData\" is not an object");
    out["pluginData"] = sorted(*d);
  } else {
    out["pluginData"] = OrderedJson::object();
  }
  READ(r.optional_text("storeProductId"));
  return out;
}

Result<OrderedJson> read_plugin_catalog(const Json& p) {
  if (!p.is_object()) return fail("expected a JSON object");
  OrderedJson out;
  Reader r(p, "", out);
  READ(r.text("catalogVersion"));
  READ(r.text("updatedAt", ""));
  OrderedJson items = OrderedJson::array();
  if (const Json* list = json::member(p, "plugins")) {
    if (!list->is_array()) return fail("member \"plugins\" is not an array");
    for (const auto& item : *list) {
      if (!item.is_object()) return fail("plugins: an item is not an object");
      OrderedJson o;
      Reader ri(item, "plugins: ", o);
      for (const char* k : {"id", "version", "name", "subtitle"}) READ(ri.text(k));
      READ(ri.text("badge", ""));
      READ(ri.text("iconKey", ""));
      READ(ri.text("minNativeVersion", "0.4.1"));
      READ(ri.optional_text("maxNativeVersion"));
      READ(ri.text("delivery", "builtin-lazy"));
      READ(ri.text("entryPath", ""));
      READ(ri.text("tarGzUrl", ""));
      READ(ri.texts("fallbackUrls"));
      READ(ri.text("sha256", ""));
      READ(ri.unsigned_number("sizeBytes"));
      READ(ri.text("signatureHex", ""));
      READ(ri.text("notes", ""));
      items.push_back(std::move(o));
    }
  }
  out["plugins"] = std::move(items);
  return out;
}
#undef READ
}  // namespace pimbrel::hot_content
