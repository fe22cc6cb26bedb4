#pragma once
// libsecret's functions and the GLib, GObject and GIO ones used beside them, taken from libsecret (which
// loads the others) when the Secret Service is first looked for: a process that keeps its secrets in
// files, or asks a helper for them, does not load the D-Bus and crypto libraries below libsecret.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <expected>
#include <string>

namespace mac::keychain {

struct Libsecret {
  decltype(&::g_error_free) g_error_free;
  decltype(&::g_object_unref) g_object_unref;
  decltype(&::g_variant_new) g_variant_new;
  decltype(&::g_variant_get) g_variant_get;
  decltype(&::g_variant_is_of_type) g_variant_is_of_type;
  decltype(&::g_variant_unref) g_variant_unref;
  decltype(&::g_variant_iter_next) g_variant_iter_next;
  decltype(&::g_variant_iter_free) g_variant_iter_free;
  decltype(&::g_dbus_connection_new_for_address_sync) g_dbus_connection_new_for_address_sync;
  decltype(&::g_dbus_connection_call_sync) g_dbus_connection_call_sync;
  decltype(&::g_dbus_connection_close_sync) g_dbus_connection_close_sync;
  decltype(&::secret_password_lookup_binary_sync) secret_password_lookup_binary_sync;
  decltype(&::secret_password_store_binary_sync) secret_password_store_binary_sync;
  decltype(&::secret_password_clear_sync) secret_password_clear_sync;
  decltype(&::secret_value_new) secret_value_new;
  decltype(&::secret_value_get) secret_value_get;
  decltype(&::secret_value_unref) secret_value_unref;
};

// Loaded on the first call; else the text naming the library or the symbol that is missing.
const std::expected<Libsecret, std::string>& load_libsecret();

}  // namespace mac::keychain
