#pragma once
// The operating system's credential store, one entry at a time. The secret is kept as the
// UTF-16 little-endian bytes of its text, without terminator, on every platform: the Windows
// credential manager's own form, which the Secret Service here stores as plain bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace morvane::platform {

enum class CredentialErrorKind {
  NoEntry,          // the store has no such entry
  NoAccess,         // the store cannot be reached for this session (or is locked)
  TooLong,          // a name or the secret exceeds the store's limits; nothing was called
  BadEncoding,      // the stored secret is of odd length or not valid UTF-16
  PlatformFailure,  // any other failure of the store; `code` carries its error code
};

struct CredentialError {
  CredentialErrorKind kind;
  std::string message;  // the store layer's wording, shown after the commands' prefixes
  std::int64_t code = 0;
};

template <class T = void>
using CredentialResult = std::expected<T, CredentialError>;

// The Windows credential manager's limits, enforced before every call on every platform.
inline constexpr std::size_t CRED_MAX_USER_NAME = 513;      // UTF-16 code units
inline constexpr std::size_t CRED_MAX_TARGET_NAME = 32767;  // non-empty, shorter than 32768
inline constexpr std::size_t CRED_MAX_ALIAS_OR_COMMENT = 256;
inline constexpr std::size_t CRED_MAX_BLOB_BYTES = 2560;    // a secret of at most 1280 code units

// One entry, identified by (service, user); its target name is user + "." + service.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // Replaces the entry's secret (creating the entry); a failed write leaves the old one.
  virtual CredentialResult<void> set_secret(std::string_view text) = 0;
  virtual CredentialResult<std::string> get_secret() = 0;
  virtual CredentialResult<void> delete_entry() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Makes the entry's names and checks their limits; fails only when a limit is exceeded.
  virtual CredentialResult<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                                       std::string_view user) = 0;
};

// The store of this system: the Secret Service (libsecret), or on Windows the credential manager.
CredentialStore& system_credential_store();

// The fixed texts of an entry, as the store receives them.
std::string credential_target_name(std::string_view service, std::string_view user);
inline constexpr std::string_view CREDENTIAL_COMMENT = "morvane credential store";

// Checks the limits of the entry's names.
CredentialResult<void> check_entry_limits(std::string_view service, std::string_view user);

// UTF-8 text to the stored blob, refused with TooLong above CRED_MAX_BLOB_BYTES.
CredentialResult<std::string> secret_to_blob(std::string_view text);
// The stored blob back to UTF-8 text: an odd length or an unpaired surrogate is BadEncoding.
CredentialResult<std::string> blob_to_secret(std::string_view blob);

}  // namespace morvane::platform
