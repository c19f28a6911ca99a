// The two small signed documents besides the web-bundle manifest: the content pack (editorial
// content for the pages) and the plugin catalog (the toolbox plugins on offer). Each is read
// strictly (a wrong type or a missing required member refuses the whole document) and kept in its
// written form: members in the documented order, optional ones left out when absent, the content
// pack's pluginData with its keys in ascending order. Pure; any thread.
#pragma once
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace pimbrel::hot_content {
// The pack's written form, or the first fault.
Result<OrderedJson> read_content_pack(const Json& payload);
// The catalog's written form (every item with its defaults filled in), or the first fault.
Result<OrderedJson> read_plugin_catalog(const Json& payload);
}  // namespace pimbrel::hot_content
