/*
 * Reads, writes and deletes the single credential entry through a CredentialStore; each operation
 * first opens the entry under a fixed service and user name. Store errors become prefixed error
 * texts. A missing entry counts as nothing saved when loading and as already done when deleting.
 * The secret is the SavedCredentials record written as JSON, and loading parses it back.
 */
#include "persistence/credentials.hpp"

#include "core/record_json.hpp"

namespace morvane {
namespace {

Result<std::unique_ptr<platform::CredentialEntry>> open_entry(platform::CredentialStore& store) {
  auto entry = store.open_entry(CREDENTIAL_SERVICE, CREDENTIAL_USER);
  // Each operation fails with this prefix when the entry cannot be opened, before the secret is
  // touched.
  if (!entry) return fail("Keyring init failed: " + entry.error().message);
  return std::move(*entry);
}

}  // namespace

Result<void> save_credentials(const std::string& username, const std::string& password,
                              platform::CredentialStore& store) {
  auto entry = open_entry(store);
  if (!entry) return fail(entry.error());
  // The writer cannot fail on two texts, so there is no serialisation error to report.
  auto secret = write_saved_credentials(SavedCredentials{username, password});
  auto written = (*entry)->set_secret(secret);
  if (!written) return fail("Save credentials failed: " + written.error().message);
  return {};
}

Result<std::optional<SavedCredentials>> load_credentials(platform::CredentialStore& store) {
  auto entry = open_entry(store);
  if (!entry) return fail(entry.error());
  auto secret = (*entry)->get_secret();
  if (!secret) {
    // A missing entry is not an error: it gives an empty optional, so callers can tell "nothing
    // saved" from a failure.
    if (secret.error().kind == platform::CredentialErrorKind::NoEntry) return std::optional<SavedCredentials>{};
    return fail("Load credentials failed: " + secret.error().message);
  }
  auto credentials = parse_saved_credentials(*secret);
  // A stored secret that does not parse as SavedCredentials is reported as an error, not treated
  // as missing.
  if (!credentials) return fail("Deserialize failed: " + credentials.error());
  return std::optional<SavedCredentials>{std::move(*credentials)};
}

Result<void> delete_credentials(platform::CredentialStore& store) {
  auto entry = open_entry(store);
  if (!entry) return fail(entry.error());
  auto deleted = (*entry)->delete_entry();
  // Deleting an entry that does not exist succeeds, so a second delete also reports success.
  if (!deleted && deleted.error().kind != platform::CredentialErrorKind::NoEntry) {
    return fail("Delete credentials failed: " + deleted.error().message);
  }
  return {};
}

}  // namespace morvane
