// The credential store through the real credential-manager API (wine's, in the test prefix). Each
// test uses a service name of its own, so that tests running side by side never share an entry.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincred.h>

#include "persistence/credentials.hpp"
#include "platform/credential_store.hpp"
#include "platform/utf16_windows.hpp"

namespace morvane {
namespace {

using platform::CredentialErrorKind;

template <class T>
std::optional<CredentialErrorKind> error_kind_of(const platform::CredentialResult<T>& result) {
  if (result) return std::nullopt;
  return result.error().kind;
}

std::unique_ptr<platform::CredentialEntry> open(std::string_view service, std::string_view user) {
  auto entry = platform::system_credential_store().open_entry(service, user);
  if (!entry) ADD_FAILURE() << entry.error().message;
  return entry ? std::move(*entry) : nullptr;
}

// The credential as the manager holds it, read apart from the store under test.
struct RawCredential {
  std::wstring user;
  std::wstring comment;
  std::string blob;
  DWORD persist = 0;
};
std::optional<RawCredential> read_raw(const std::wstring& target) {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
  RawCredential raw{credential->UserName ? credential->UserName : L"",
                    credential->Comment ? credential->Comment : L"",
                    std::string(reinterpret_cast<const char*>(credential->CredentialBlob),
                                credential->CredentialBlobSize),
                    credential->Persist};
  CredFree(credential);
  return raw;
}

TEST(WindowsCredentialStore, SaveLoadReplaceDeleteAndNoEntry) {
  auto entry = open("morvane-test-cycle", "user");
  ASSERT_TRUE(entry);
  EXPECT_EQ(error_kind_of(entry->get_secret()), CredentialErrorKind::NoEntry);
  EXPECT_EQ(error_kind_of(entry->delete_entry()), CredentialErrorKind::NoEntry);

  ASSERT_TRUE(entry->set_secret("first").has_value());
  EXPECT_EQ(entry->get_secret().value_or("<none>"), "first");
  ASSERT_TRUE(entry->set_secret("second, longer").has_value());
  EXPECT_EQ(entry->get_secret().value_or("<none>"), "second, longer");
  // A fresh handle on the same names finds the same entry.
  EXPECT_EQ(open("morvane-test-cycle", "user")->get_secret().value_or("<none>"), "second, longer");

  auto raw = read_raw(L"user.morvane-test-cycle");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->user, L"user");
  EXPECT_EQ(raw->comment, L"morvane credential store");
  EXPECT_EQ(raw->blob, std::string("s\0e\0c\0o\0n\0d\0,\0 \0l\0o\0n\0g\0e\0r\0", 28));
  EXPECT_EQ(raw->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));

  ASSERT_TRUE(entry->delete_entry().has_value());
  EXPECT_EQ(error_kind_of(entry->get_secret()), CredentialErrorKind::NoEntry);
  EXPECT_FALSE(read_raw(L"user.morvane-test-cycle").has_value());
}

TEST(WindowsCredentialStore, SecretOf1280CodeUnitsIsTheLimitAndARefusalKeepsTheOldEntry) {
  std::string thai_1280;
  for (int i = 0; i < 1280; ++i) thai_1280 += "ก";  // 3 UTF-8 bytes, one UTF-16 unit each
  struct Case {
    const char* name;
    std::string accepted;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {"ascii", std::string(1280, 'x'), std::string(1281, 'y')},
      {"thai", thai_1280, thai_1280 + "ข"},
      {"outside the BMP counts two", std::string(1278, 'x') + "\U0001F600", std::string(1279, 'x') + "\U0001F600"},
  };
  auto entry = open("morvane-test-limit", "user");
  ASSERT_TRUE(entry);
  for (const auto& c : cases) {
    ASSERT_TRUE(entry->set_secret(c.accepted).has_value()) << c.name;
    EXPECT_EQ(entry->get_secret().value_or("<none>"), c.accepted) << c.name;
    auto refused = entry->set_secret(c.refused);
    EXPECT_EQ(error_kind_of(refused), CredentialErrorKind::TooLong) << c.name;
    EXPECT_EQ(entry->get_secret().value_or("<none>"), c.accepted) << c.name;
    EXPECT_EQ(read_raw(L"user.morvane-test-limit")->blob.size(), 2560u) << c.name;
  }
  EXPECT_TRUE(entry->delete_entry().has_value());
}

TEST(WindowsCredentialStore, ThaiUserNameAndPasswordReachTheManagerAsUtf16) {
  auto entry = open("morvane-test-thai", "สมชาย");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->set_secret("รหัสผ่าน๑๒๓").has_value());
  EXPECT_EQ(entry->get_secret().value_or("<none>"), "รหัสผ่าน๑๒๓");
  auto raw = read_raw(L"สมชาย.morvane-test-thai");
  ASSERT_TRUE(raw.has_value()) << "the target name did not arrive as UTF-16";
  EXPECT_EQ(raw->user, L"สมชาย");
  const std::wstring password = L"รหัสผ่าน๑๒๓";
  EXPECT_EQ(raw->blob, std::string(reinterpret_cast<const char*>(password.data()), password.size() * 2));
  EXPECT_TRUE(entry->delete_entry().has_value());
}

TEST(WindowsCredentialStore, NamesThatCannotBeStoredAreRefusedBeforeAnyCall) {
  // Windows takes user names of up to 513 characters; wine does not check their length but
  // refuses target names over 247 characters, so a 513-character name is not stored here. Both
  // agree on what is refused before the manager is called.
  auto too_long = platform::system_credential_store().open_entry("morvane-test-names", std::string(514, 'u'));
  EXPECT_EQ(error_kind_of(too_long), CredentialErrorKind::TooLong);
  auto not_utf8 = platform::system_credential_store().open_entry("morvane-test-names", "u\xFF");
  EXPECT_EQ(error_kind_of(not_utf8), CredentialErrorKind::BadEncoding);
}

// The probe built beside this test program.
std::wstring probe_path() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"credential_probe_windows.exe";
}

// Runs the probe with UTF-16 arguments and answers its exit code.
DWORD run_probe(const std::wstring& arguments) {
  std::wstring line = L"\"" + probe_path() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start the probe: error " << GetLastError();
    return 99;
  }
  WaitForSingleObject(process.hProcess, 120000);  // a bound for a hang only
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

TEST(WindowsCredentialStore, AnEntryWrittenByOneProcessIsReadByTheNext) {
  // Written by the probe, read here.
  ASSERT_EQ(run_probe(L"save morvane-test-processes ผู้ใช้ \"ความลับ one\""), 0u);
  auto entry = open("morvane-test-processes", "ผู้ใช้");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->get_secret().value_or("<none>"), "ความลับ one");

  // Written here, read and deleted by the probe, then gone here.
  ASSERT_TRUE(entry->set_secret("ความลับ two").has_value());
  EXPECT_EQ(run_probe(L"expect morvane-test-processes ผู้ใช้ \"ความลับ two\""), 0u);
  EXPECT_EQ(run_probe(L"expect morvane-test-processes ผู้ใช้ \"ความลับ one\""), 2u);
  EXPECT_EQ(run_probe(L"delete morvane-test-processes ผู้ใช้"), 0u);
  EXPECT_EQ(error_kind_of(entry->get_secret()), CredentialErrorKind::NoEntry);
  EXPECT_EQ(run_probe(L"expect morvane-test-processes ผู้ใช้ x"), 1u);
}

TEST(WindowsCredentialStore, TheApplicationsCredentialCommandsUseTheManager) {
  // The application's one entry (no other test uses it).
  ASSERT_TRUE(save_credentials("สมหญิง", "pa\"ss ๑").has_value());
  auto loaded = load_credentials();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->username, "สมหญิง");
  EXPECT_EQ((*loaded)->password, "pa\"ss ๑");
  EXPECT_TRUE(read_raw(L"credentials.io.quenlow.morvane").has_value());
  ASSERT_TRUE(delete_credentials().has_value());
  auto after = load_credentials();
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_FALSE(after->has_value());
}

}  // namespace
}  // namespace morvane
