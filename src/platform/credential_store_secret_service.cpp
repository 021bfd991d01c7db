// The credential store of Linux desktops: one Secret Service item per entry, found by the
// attributes service and username, whose secret is the entry's blob as raw bytes.
#ifndef _WIN32

#include <libsecret/secret.h>

#include <memory>

#include "platform/credential_store.hpp"
#include "platform/secret_service_schema.hpp"

namespace morvane::platform {

const SecretSchema* secret_service_entry_schema() {
  // Items are matched by their two attributes alone, whichever program wrote them.
  static const SecretSchema schema = {
      .name = "org.freedesktop.Secret.Generic",
      .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
      .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      .reserved = 0,
      .reserved1 = nullptr,
      .reserved2 = nullptr,
      .reserved3 = nullptr,
      .reserved4 = nullptr,
      .reserved5 = nullptr,
      .reserved6 = nullptr,
      .reserved7 = nullptr,
  };
  return &schema;
}

namespace {

const SecretSchema* entry_schema() { return secret_service_entry_schema(); }

// The session has no reachable, unlocked store: no bus, no Secret Service, a locked or
// refused collection.
bool is_no_access(const GError* error) {
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return true;
      default:
        return false;
    }
  }
  // Failures to connect to the session bus, and a dismissed unlock prompt.
  return error->domain == G_IO_ERROR;
}

// A locked collection is no access to the store: its items are there but cannot be read or
// removed. Nothing here asks the Secret Service to unlock it, since that shows a password prompt
// and waits for a user who may not be there.
CredentialError locked() {
  return {CredentialErrorKind::NoAccess,
          "The keyring that holds the entry is locked; unlock it (for example by signing in to the desktop "
          "again) and try again"};
}

CredentialError from_gerror(GError* error) {
  CredentialError result{CredentialErrorKind::PlatformFailure, "", error->code};
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    result = locked();
    result.message += " (" + std::string(error->message) + ")";
    result.code = error->code;
  } else if (is_no_access(error)) {
    result.kind = CredentialErrorKind::NoAccess;
    result.message = std::string("The Secret Service cannot be reached: ") + error->message;
  } else {
    result.message = std::string("Secret Service failure (") + g_quark_to_string(error->domain) + " " +
                     std::to_string(error->code) + "): " + error->message;
  }
  g_error_free(error);
  return result;
}

CredentialError no_entry() {
  return {CredentialErrorKind::NoEntry, "No matching entry found in the credential store"};
}

struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListFree>;

// Every item of the entry in every collection, locked ones included, with the secrets of the
// unlocked ones loaded. Nothing is unlocked on the way.
CredentialResult<ItemList> find_items(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  SecretService* store = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error != nullptr) {
    if (store != nullptr) g_object_unref(store);
    return std::unexpected(from_gerror(error));
  }
  GHashTable* attributes =
      secret_attributes_build(entry_schema(), "service", service.c_str(), "username", user.c_str(), nullptr);
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
  GList* items = secret_service_search_sync(store, entry_schema(), attributes, flags, nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(store);
  ItemList found(items);
  if (error != nullptr) return std::unexpected(from_gerror(error));
  return found;
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)), label_(credential_target_name(service_, user_)) {}

  CredentialResult<void> set_secret(std::string_view text) override {
    auto blob = secret_to_blob(text);
    if (!blob) return std::unexpected(blob.error());
    SecretValue* value = secret_value_new(blob->data(), static_cast<gssize>(blob->size()), "application/octet-stream");
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(entry_schema(), SECRET_COLLECTION_DEFAULT, label_.c_str(),
                                                        value, nullptr, &error, "service", service_.c_str(),
                                                        "username", user_.c_str(), nullptr);
    secret_value_unref(value);
    if (error != nullptr) return std::unexpected(from_gerror(error));
    if (!stored) return std::unexpected(CredentialError{CredentialErrorKind::PlatformFailure, "The secret was not stored"});
    return {};
  }

  CredentialResult<std::string> get_secret() override {
    auto items = find_items(service_, user_);
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::unexpected(no_entry());
    for (GList* at = items->get(); at != nullptr; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) continue;
      SecretValue* value = secret_item_get_secret(item);
      if (value == nullptr) {
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &error)) return std::unexpected(from_gerror(error));
        value = secret_item_get_secret(item);
        if (value == nullptr) {
          return std::unexpected(CredentialError{CredentialErrorKind::PlatformFailure, "The secret could not be read"});
        }
      }
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::string blob(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
      secret_value_unref(value);
      return blob_to_secret(blob);
    }
    return std::unexpected(locked());  // the entry exists, only in locked collections
  }

  // Removes every item of the entry. Succeeds only when none is left afterwards: an item in a
  // locked collection stays and makes the delete fail.
  CredentialResult<void> delete_entry() override {
    auto items = find_items(service_, user_);
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::unexpected(no_entry());
    bool any_locked = false;
    for (GList* at = items->get(); at != nullptr; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) {
        any_locked = true;
        continue;
      }
      GError* error = nullptr;
      if (!secret_item_delete_sync(item, nullptr, &error) && error != nullptr) {
        return std::unexpected(from_gerror(error));
      }
    }
    if (any_locked) return std::unexpected(locked());
    auto left = find_items(service_, user_);
    if (!left) return std::unexpected(left.error());
    if (*left) {
      return std::unexpected(
          CredentialError{CredentialErrorKind::PlatformFailure, "The entry is still stored after the delete"});
    }
    return {};
  }

 private:
  std::string service_;
  std::string user_;
  std::string label_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  CredentialResult<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                               std::string_view user) override {
    if (auto ok = check_entry_limits(service, user); !ok) return std::unexpected(ok.error());
    return std::make_unique<SecretServiceEntry>(std::string(service), std::string(user));
  }
};

}  // namespace

CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace morvane::platform

#endif
