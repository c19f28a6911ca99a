#include "platform/linux/secret_service_keys.h"

#include <libsecret/secret.h>

#include <memory>

namespace pimbrel::platform::linux_desktop {
namespace {
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "net.tovuna.pet.DataProtectionKey", SECRET_SCHEMA_NONE, {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
  return &schema;
}

std::string take_message(GError* error, const char* what) {
  std::string m = std::string("secret service: ") + what;
  if (error) {
    m += std::string(": ") + error->message;
    g_error_free(error);
  }
  return m;
}

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

using Attributes = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;
Attributes attributes_for(const std::string& name) {
  Attributes a(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free), &g_hash_table_unref);
  g_hash_table_insert(a.get(), const_cast<char*>("name"), g_strdup(name.c_str()));
  return a;
}

// Its own main context, pushed for the call: libsecret's sync calls then never run the GTK
// loop's sources on this thread.
class PrivateContext {
public:
  PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~PrivateContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
private:
  GMainContext* context_;
};

Result<Ref<SecretService>> connect() {
  GError* error = nullptr;
  // OPEN_SESSION: secrets travel encrypted on the bus.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return fail(take_message(error, "no keyring on the session bus"));
  return Ref<SecretService>(service);
}
}  // namespace

Result<std::optional<std::string>> SecretServiceKeys::lookup(std::string_view name) {
  PrivateContext context;
  auto service = connect();
  if (!service) return fail(service.error());
  auto attributes = attributes_for(std::string(name));
  GError* error = nullptr;
  // No SECRET_SEARCH_UNLOCK: a locked item comes back without its secret and is passed over.
  GList* items = secret_service_search_sync(service->get(), key_schema(), attributes.get(),
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                            nullptr, &error);
  if (error) return fail(take_message(error, "search failed"));
  std::optional<std::string> found;
  for (GList* l = items; l && !found; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) continue;
    SecretValue* value = secret_item_get_secret(item);
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (bytes && length > 0) found = std::string(bytes, length);
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  return found;
}

Result<void> SecretServiceKeys::store(std::string_view name, std::string_view key) {
  PrivateContext context;
  auto service = connect();
  if (!service) return fail(service.error());
  GError* error = nullptr;
  SecretCollection* raw = secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                           SECRET_COLLECTION_NONE, nullptr, &error);
  if (!raw) return fail(take_message(error, "no default collection"));
  Ref<SecretCollection> collection(raw);
  if (secret_collection_get_locked(collection.get())) return fail("secret service: the default collection is locked");
  auto attributes = attributes_for(std::string(name));
  SecretValue* value = secret_value_new(key.data(), static_cast<gssize>(key.size()), "application/octet-stream");
  SecretItem* item = secret_item_create_sync(collection.get(), key_schema(), attributes.get(), "Tovuna data protection key",
                                             value, SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
  secret_value_unref(value);
  if (!item) return fail(take_message(error, "could not store the key"));
  g_object_unref(item);
  return {};
}
}  // namespace pimbrel::platform::linux_desktop

extern "C" __attribute__((visibility("default"))) pimbrel::platform::SecretKeys* pimbrel_open_secret_keys(std::string*) {
  return new pimbrel::platform::linux_desktop::SecretServiceKeys();
}
static_assert(std::is_same_v<decltype(&pimbrel_open_secret_keys), pimbrel::platform::OpenSecretKeysFn>,
              "the exported entry must match what the windowed start looks up");
