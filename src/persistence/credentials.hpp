#pragma once
// The application's one credential-store entry: the portal user name and password, kept as the
// compact JSON text of SavedCredentials.
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "core/result.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/credential_store.hpp"

namespace morvane {

inline constexpr std::string_view CREDENTIAL_SERVICE = platform::APP_IDENTIFIER;
inline constexpr std::string_view CREDENTIAL_USER = "credentials";

// Replaces the entry. Errors: "Keyring init failed: ", "Save credentials failed: " + the
// store's text (too long, no access, platform failure); a failed save keeps the old entry.
Result<void> save_credentials(const std::string& username, const std::string& password,
                              platform::CredentialStore& store = platform::system_credential_store());

// The saved credentials, none when there is no entry. Errors: "Keyring init failed: ",
// "Load credentials failed: " + the store's text (no access, bad encoding, platform failure),
// "Deserialize failed: " + the reader's text.
Result<std::optional<SavedCredentials>> load_credentials(
    platform::CredentialStore& store = platform::system_credential_store());

// Removes the entry; no entry is success. Errors: "Keyring init failed: ",
// "Delete credentials failed: " + the store's text.
Result<void> delete_credentials(platform::CredentialStore& store = platform::system_credential_store());

}  // namespace morvane
