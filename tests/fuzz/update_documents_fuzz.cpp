// Fuzz target for the readers of what the update service sends and what the hot-update store keeps:
// the signed envelope, the web-bundle manifest, the content pack, the plugin catalog, state.json
// and the plugin registry (plugins-state.json).
// The first byte picks the reader. Any input must give a record or an error; what is accepted
// must read back unchanged from its written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "update/hot_content.h"
#include "update/hot_update.h"
#include "update/plugin_registry.h"
#include "update/signed_document.h"
#include "update/versions.h"

#include "fuzz_checks.h"

using namespace pimbrel;
using fuzz::require;

namespace {
template <class Reader>
void written_form_reads_back(const OrderedJson& written, Reader read) {
  auto again = json::parse_strict(written.dump());
  require(again.has_value());
  auto back = read(*again);
  require(back.has_value() && back->dump() == written.dump());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Some key, so the envelope reaches its signature step.
  static const bool keyed = ::setenv("TOVUNA_UPDATE_PUBKEY", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", 1) == 0;
  (void)keyed;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      (void)signed_document::open_signed_document(text);
      break;
    case 1:
      if (auto doc = json::parse_strict(text)) (void)hot_update::manifest_from_json(*doc);
      break;
    case 2:
      if (auto doc = json::parse_strict(text))
        if (auto pack = hot_content::read_content_pack(*doc)) written_form_reads_back(*pack, &hot_content::read_content_pack);
      break;
    case 3:
      if (auto doc = json::parse_strict(text))
        if (auto cat = hot_content::read_plugin_catalog(*doc)) written_form_reads_back(*cat, &hot_content::read_plugin_catalog);
      break;
    case 4:
      if (auto state = hot_update::state_from_json(text)) {
        auto back = hot_update::state_from_json(hot_update::to_json(*state).dump());
        require(back.has_value() && *back == *state);
      }
      break;
    case 6:
      if (auto registry = hot_update::registry_from_json(text)) {
        auto back = hot_update::registry_from_json(hot_update::to_json(*registry).dump());
        require(back.has_value() && *back == *registry);
      }
      break;
    default: {
      // The order is total and antisymmetric.
      const auto cut = text.find('\n');
      const auto a = text.substr(0, cut), b = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
      require(versions::compare_versions(a, b) == -versions::compare_versions(b, a));
      (void)versions::parse_version_loose(a);
    }
  }
  return 0;
}
