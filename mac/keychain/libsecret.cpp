/*
 * Fills a table of function pointers from libsecret at run time and hands out one copy for the
 * whole process. Loading stops at the first failure, so the result holds either the filled table
 * or an error text.
 */
#include "mac/keychain/libsecret.hpp"

#include "base/dynamic/library.hpp"
#include "base/try.hpp"

namespace mac::keychain {
namespace {

std::expected<Libsecret, std::string> load() {
  const auto library = TRY(base::dynamic::Library::open("libsecret-1.so.0"));
  // Starts with null pointers and is returned after the last bind has succeeded, so a caller never
  // sees a table cut short by a failure. A function added to the struct needs its bind here, or it
  // stays null.
  Libsecret s{};
  TRY(library.bind(s.g_error_free, "g_error_free"));
  TRY(library.bind(s.g_object_unref, "g_object_unref"));
  TRY(library.bind(s.g_variant_new, "g_variant_new"));
  TRY(library.bind(s.g_variant_get, "g_variant_get"));
  TRY(library.bind(s.g_variant_is_of_type, "g_variant_is_of_type"));
  TRY(library.bind(s.g_variant_unref, "g_variant_unref"));
  TRY(library.bind(s.g_variant_iter_next, "g_variant_iter_next"));
  TRY(library.bind(s.g_variant_iter_free, "g_variant_iter_free"));
  TRY(library.bind(s.g_dbus_connection_new_for_address_sync, "g_dbus_connection_new_for_address_sync"));
  TRY(library.bind(s.g_dbus_connection_call_sync, "g_dbus_connection_call_sync"));
  TRY(library.bind(s.g_dbus_connection_close_sync, "g_dbus_connection_close_sync"));
  TRY(library.bind(s.secret_password_lookup_binary_sync, "secret_password_lookup_binary_sync"));
  TRY(library.bind(s.secret_password_store_binary_sync, "secret_password_store_binary_sync"));
  TRY(library.bind(s.secret_password_clear_sync, "secret_password_clear_sync"));
  TRY(library.bind(s.secret_value_new, "secret_value_new"));
  TRY(library.bind(s.secret_value_get, "secret_value_get"));
  TRY(library.bind(s.secret_value_unref, "secret_value_unref"));
  return s;
}

}  // namespace

const std::expected<Libsecret, std::string>& load_libsecret() {
  // Initialised once, even when several threads make the first call together. A failure is kept
  // like a success, so a library installed later goes unnoticed until the process restarts.
  static const auto loaded = load();
  return loaded;
}

}  // namespace mac::keychain
