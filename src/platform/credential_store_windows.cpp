// The Windows credential manager: one generic credential per entry, target name
// user + "." + service, kept across logons (enterprise persistence).
#ifdef _WIN32

#include <windows.h>
#include <wincred.h>

#include <utility>

#include "platform/credential_store.hpp"
#include "platform/utf16_windows.hpp"

namespace morvane::platform {
namespace {

// Maps a GetLastError code from a credential manager call to a CredentialError. ERROR_NOT_FOUND
// becomes NoEntry, so callers can tell a missing entry from a failure. Any other code keeps its
// number both in the error and in its text; code 5, for example, gives "Windows credential manager
// error 5".
CredentialError from_last_error(DWORD code) {
  switch (code) {
    case ERROR_NOT_FOUND:
      return {CredentialErrorKind::NoEntry, "No matching entry found in the credential store", code};
    case ERROR_NO_SUCH_LOGON_SESSION:
      return {CredentialErrorKind::NoAccess, "The credential store is not available for this logon session", code};
    default:
      return {CredentialErrorKind::PlatformFailure,
              "Windows credential manager error " + std::to_string(static_cast<unsigned long>(code)), code};
  }
}

// An entry bound to one target name that holds no secret itself. Each method makes its own call to
// the credential manager with the three wide strings built by open_entry.
class WindowsEntry final : public CredentialEntry {
 public:
  WindowsEntry(std::wstring target, std::wstring user, std::wstring comment)
      : target_(std::move(target)), user_(std::move(user)), comment_(std::move(comment)) {}

  // Writes the whole credential on every call, because CredWriteW creates the target or replaces
  // the one with the same target name and type. A failed blob conversion returns before any
  // Windows call.
  CredentialResult<void> set_secret(std::string_view text) override {
    auto blob = secret_to_blob(text);
    if (!blob) return std::unexpected(blob.error());
    std::wstring alias;  // empty text
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    // These pointers lead into the members and the local blob. All of them stay alive until
    // CredWriteW returns.
    credential.TargetName = target_.data();
    credential.Comment = comment_.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob->size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob->data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = alias.data();
    credential.UserName = user_.data();
    if (!CredWriteW(&credential, 0)) return std::unexpected(from_last_error(GetLastError()));
    return {};
  }

  // CredReadW allocates the credential. The blob is copied into a string before CredFree releases
  // it, and only that copy is decoded.
  CredentialResult<std::string> get_secret() override {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      return std::unexpected(from_last_error(GetLastError()));
    }
    std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    CredFree(credential);
    return blob_to_secret(blob);
  }

  // A target that does not exist comes back as NoEntry through from_last_error.
  CredentialResult<void> delete_entry() override {
    if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) return std::unexpected(from_last_error(GetLastError()));
    return {};
  }

 private:
  std::wstring target_;
  std::wstring user_;
  std::wstring comment_;
};

// Holds no state, so each entry it opens stands on its own copies of the converted names.
class WindowsStore final : public CredentialStore {
 public:
  CredentialResult<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                               std::string_view user) override {
    // The limits apply to the UTF-8 names, before any conversion.
    if (auto ok = check_entry_limits(service, user); !ok) return std::unexpected(ok.error());
    // The names reach the credential manager as UTF-16; a name that is not UTF-8 cannot.
    auto target = utf8_to_utf16(credential_target_name(service, user));
    auto user_name = utf8_to_utf16(user);
    auto comment = utf8_to_utf16(CREDENTIAL_COMMENT);
    if (!target || !user_name || !comment) {
      return std::unexpected(
          CredentialError{CredentialErrorKind::BadEncoding, "The service or user name is not valid UTF-8"});
    }
    return std::make_unique<WindowsEntry>(std::move(*target), std::move(*user_name), std::move(*comment));
  }
};

}  // namespace

// A function-local static is built once, on the first call, with initialisation that C++ makes
// thread-safe. Every caller gets the same object.
CredentialStore& system_credential_store() {
  static WindowsStore store;
  return store;
}

}  // namespace morvane::platform

#endif
