/*
 * Keeps items in the desktop's Secret Service through libsecret's function table.
 * secret_service_offered must answer true before a SecretServiceItems is used: it loads the table
 * that api() reads and asks the bus, over a connection of its own, whether the service runs or can
 * be started. Read, write and remove then each make one blocking libsecret call with the same
 * schema and attributes, and turn a GError into its code.
 */
#include "mac/keychain/secret_service.hpp"

#include <string>

#include "base/log.hpp"
#include "mac/keychain/libsecret.hpp"

namespace mac::keychain {
namespace {

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
// Applies to each bus call; a probe makes up to two, so they take about four seconds at worst,
// besides connecting.
constexpr int kBusCallTimeoutMs = 2000;
// The Security framework's "invalid parameter", for an account that no attribute can hold.
constexpr int kInvalidParameter = -50;

const SecretSchema* schema() {
  static const SecretSchema value = [] {
    // Zeroed first, so the attribute after the two set below has a null name, which ends the list.
    SecretSchema made{};
    made.name = kService.data();
    // Items are found by their attributes alone, as generic passwords are by service and account.
    made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &value;
}

// The table, once secret_service_offered has loaded it: nothing else runs before that answers true.
const Libsecret& api() { return load_libsecret().value(); }

// What G_VARIANT_TYPE gives without its checks, which would call into GLib.
const GVariantType* variant_type(const char* text) { return reinterpret_cast<const GVariantType*>(text); }

// Takes a failure's code and frees the error.
int status_of(GError* error) {
  // Read before the error is freed. The GError's domain is dropped, so equal codes of different
  // domains look alike.
  const int code = error->code;
  api().g_error_free(error);
  return code;
}

// Attribute values are C strings: an account with a zero byte in it would name another item.
bool fits_attribute(std::string_view account) { return account.find('\0') == std::string_view::npos; }

// Asks the bus one question and reads either reply shape: (b) says whether the name has an owner,
// (as) lists names to search. A failed or timed-out call counts as not listed. Parameters fresh
// from g_variant_new are floating, and the call consumes them.
bool bus_lists(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = api().g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, parameters,
                                                variant_type(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                kBusCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    api().g_error_free(error);
    return false;
  }
  bool listed = false;
  if (api().g_variant_is_of_type(reply, variant_type("(b)"))) {
    // g_variant_get writes a gboolean, which is an int, so a bool here would be too small.
    gboolean owned = FALSE;
    api().g_variant_get(reply, "(b)", &owned);
    listed = owned;
  } else {
    GVariantIter* names = nullptr;
    api().g_variant_get(reply, "(as)", &names);
    // The &s format lends a pointer into the reply, so the name is not freed and the reply must
    // live until the loop ends.
    const gchar* name = nullptr;
    while (!listed && api().g_variant_iter_next(names, "&s", &name)) listed = std::string_view(name) == kSecretServiceName;
    api().g_variant_iter_free(names);
  }
  api().g_variant_unref(reply);
  return listed;
}

}  // namespace

bool secret_service_offered(std::string_view bus_address) {
  // Must come first: api() calls value(), which throws when the load failed.
  if (const auto& loaded = load_libsecret(); !loaded) {
    base::log::get("keychain")->warn("no Secret Service: {}", loaded.error());
    return false;
  }
  const std::string address(bus_address);
  GError* error = nullptr;
  // A private connection rather than GLib's shared one, so closing it below does not disturb
  // another user of the bus in this process.
  GDBusConnection* bus = api().g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    api().g_error_free(error);
    return false;
  }
  // A service that is not running but that the bus can start counts too; that second question is
  // asked when the first gives no.
  const bool offered = bus_lists(bus, "NameHasOwner", api().g_variant_new("(s)", kSecretServiceName), "(b)") ||
                       bus_lists(bus, "ListActivatableNames", nullptr, "(as)");
  api().g_dbus_connection_close_sync(bus, nullptr, nullptr);
  api().g_object_unref(bus);
  return offered;
}

std::expected<std::optional<std::string>, int> SecretServiceItems::read(std::string_view account) {
  if (!fits_attribute(account)) return std::unexpected(kInvalidParameter);
  const std::string name(account);
  GError* error = nullptr;
  SecretValue* value = api().secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", kService.data(),
                                                          "account", name.c_str(), nullptr);
  // Tested before the null value, since the lookup returns null both for a failure and for an
  // absent item.
  if (error != nullptr) return std::unexpected(status_of(error));
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = api().secret_value_get(value, &length);
  // Copied by length, so zero bytes survive, and before the value that owns the bytes is released.
  std::string bytes(data, length);
  api().secret_value_unref(value);
  return std::optional<std::string>(std::move(bytes));
}

std::expected<void, int> SecretServiceItems::write(std::string_view account, std::string_view value) {
  if (!fits_attribute(account)) return std::unexpected(kInvalidParameter);
  const std::string name(account);
  const std::string label = "pelorin sh: " + name;
  SecretValue* secret = api().secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GError* error = nullptr;
  // Storing under attributes that an item already has replaces that item's secret.
  api().secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error,
                                    "service", kService.data(), "account", name.c_str(), nullptr);
  // Released ahead of the error test, so neither way out leaks it.
  api().secret_value_unref(secret);
  if (error != nullptr) return std::unexpected(status_of(error));
  return {};
}

std::expected<void, int> SecretServiceItems::remove(std::string_view account) {
  if (!fits_attribute(account)) return std::unexpected(kInvalidParameter);
  const std::string name(account);
  GError* error = nullptr;
  // The returned flag is ignored: false without an error means that nothing matched, which counts
  // as removed.
  api().secret_password_clear_sync(schema(), nullptr, &error, "service", kService.data(), "account", name.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(status_of(error));
  return {};
}

}  // namespace mac::keychain
