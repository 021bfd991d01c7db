// The credential commands' outcomes and the stored blob's encoding, over a store that answers
// as scripted; the same commands run against the real Secret Service in credentials_e2e_test.
#include <gtest/gtest.h>

#include "persistence/commands.hpp"
#include "persistence/credentials.hpp"

namespace morvane {
namespace {

using platform::CredentialError;
using platform::CredentialErrorKind;
using platform::CredentialResult;

// The error text, or a marker that fails every comparison when there was none.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("<no error>") : result.error();
}

// The kind of a failed result; none for a success, so comparing a success with any kind fails.
template <class T>
std::optional<CredentialErrorKind> error_kind_of(const CredentialResult<T>& result) {
  if (result) return std::nullopt;
  return result.error().kind;
}

TEST(SecretBlob, Utf16LittleEndianWithoutTerminator) {
  // Each character becomes 16-bit code units written low byte first, so "ab" gives four bytes,
  // each letter followed by a zero byte.
  EXPECT_EQ(platform::secret_to_blob("ab").value(), std::string("a\0b\0", 4));
  EXPECT_EQ(platform::secret_to_blob("\u0E01").value(), std::string("\x01\x0E", 2));
  // U+1F600 needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600 gives the high unit 0xD83D and the
  // low unit 0xDE00, each written low byte first.
  EXPECT_EQ(platform::secret_to_blob("\U0001F600").value(), std::string("\x3D\xD8\x00\xDE", 4));
  EXPECT_EQ(platform::secret_to_blob("").value(), "");
  // A lone 0xFF byte is not UTF-8, so it cannot be encoded.
  auto not_utf8 = platform::secret_to_blob("\xFF");
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(error_kind_of(not_utf8), CredentialErrorKind::BadEncoding);

  // Decoding the encoding of each of these texts, the empty one included, gives back the same
  // text.
  for (std::string text : {"", "{\"username\":\"สมชาย\",\"password\":\"p\\\"\"}", "\U0001F600x\u0E4D"}) {
    EXPECT_EQ(platform::blob_to_secret(platform::secret_to_blob(text).value()).value(), text);
  }
}

TEST(SecretBlob, LimitOf1280CodeUnits) {
  EXPECT_TRUE(platform::secret_to_blob(std::string(1280, 'x')).has_value());
  // 1280 units of two bytes each make 2560 bytes.
  EXPECT_EQ(platform::secret_to_blob(std::string(1280, 'x')).value().size(), 2560u);
  auto too_long = platform::secret_to_blob(std::string(1281, 'x'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(error_kind_of(too_long), CredentialErrorKind::TooLong);
  // Characters outside the BMP take two code units each.
  EXPECT_TRUE(platform::secret_to_blob(std::string(1278, 'x') + "\U0001F600").has_value());
  auto two_units_over = platform::secret_to_blob(std::string(1279, 'x') + "\U0001F600");
  ASSERT_FALSE(two_units_over.has_value());
  EXPECT_EQ(error_kind_of(two_units_over), CredentialErrorKind::TooLong);
  // Thai letters are one code unit but three UTF-8 bytes.
  std::string thai;
  // 1280 Thai letters are 3840 UTF-8 bytes but only 1280 code units, so the limit counts units,
  // not bytes.
  for (int i = 0; i < 1280; ++i) thai += "\u0E01";
  EXPECT_TRUE(platform::secret_to_blob(thai).has_value());
}

TEST(SecretBlob, BadBlobsAreEncodingErrors) {
  // Blobs are read as little-endian units: 00 D8 is 0xD800, a high surrogate with no low one after
  // it; "a" then 0xDC00 leaves a lone low surrogate at unit 1; 0xD800 followed by 0x0041, or a low
  // surrogate before a high one, fails at unit 0.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {std::string("a\0b", 3), "odd length of 3 bytes"},
      {std::string("\x00\xD8", 2), "unpaired surrogate at code unit 0"},
      {std::string("a\0\x00\xDC", 4), "unpaired surrogate at code unit 1"},
      {std::string("\x00\xD8\x41\x00", 4), "unpaired surrogate at code unit 0"},
      {std::string("\x00\xDC\x00\xD8", 4), "unpaired surrogate at code unit 0"},
  };
  for (const auto& [blob, text] : bad) {
    auto decoded = platform::blob_to_secret(blob);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(error_kind_of(decoded), CredentialErrorKind::BadEncoding);
    EXPECT_NE(decoded.error().message.find(text), std::string::npos) << decoded.error().message;
  }
}

TEST(EntryLimits, NamesAreChecked) {
  EXPECT_TRUE(platform::check_entry_limits("io.quenlow.morvane", "credentials").has_value());
  // A user name may be 513 characters long, not 514.
  EXPECT_TRUE(platform::check_entry_limits("s", std::string(513, 'u')).has_value());
  auto user_too_long = platform::check_entry_limits("s", std::string(514, 'u'));
  ASSERT_FALSE(user_too_long.has_value());
  EXPECT_EQ(error_kind_of(user_too_long), CredentialErrorKind::TooLong);
  // The target name "u." + service must stay below 32768 characters.
  EXPECT_TRUE(platform::check_entry_limits(std::string(32767 - 2, 's'), "u").has_value());
  auto target_too_long = platform::check_entry_limits(std::string(32767 - 1, 's'), "u");
  ASSERT_FALSE(target_too_long.has_value());
  EXPECT_EQ(error_kind_of(target_too_long), CredentialErrorKind::TooLong);
  // The target name is the user, a dot and the service.
  EXPECT_EQ(platform::credential_target_name("io.quenlow.morvane", "credentials"), "credentials.io.quenlow.morvane");
}

// A store whose every operation answers as the test says, recording what it was given.
class ScriptedStore final : public platform::CredentialStore {
 public:
  // Each error that is set is returned by the matching operation; an unset one means success.
  std::optional<CredentialError> open_error, write_error, delete_error;
  // Reads report no entry until a test sets another answer.
  CredentialResult<std::string> read = std::unexpected(CredentialError{CredentialErrorKind::NoEntry, "none"});
  std::string service, user, written;

  CredentialResult<std::unique_ptr<platform::CredentialEntry>> open_entry(std::string_view s,
                                                                         std::string_view u) override {
    service = s;
    user = u;
    if (open_error) return std::unexpected(*open_error);
    // The entry keeps a reference to the store, so it must not outlive it.
    return std::make_unique<Entry>(*this);
  }

 private:
  struct Entry final : platform::CredentialEntry {
    explicit Entry(ScriptedStore& store) : store(store) {}
    CredentialResult<void> set_secret(std::string_view text) override {
      if (store.write_error) return std::unexpected(*store.write_error);
      // The text handed over is kept, so the test can compare the exact JSON.
      store.written = text;
      return {};
    }
    CredentialResult<std::string> get_secret() override { return store.read; }
    CredentialResult<void> delete_entry() override {
      if (store.delete_error) return std::unexpected(*store.delete_error);
      return {};
    }
    ScriptedStore& store;
  };
};

// Builds an error of the given kind and text.
CredentialError error(CredentialErrorKind kind, std::string text) { return {kind, std::move(text)}; }

TEST(CredentialCommands, OutcomesAndPrefixes) {
  ScriptedStore store;
  // A fresh store opens the entry and accepts the write.
  ASSERT_TRUE(save_credentials("สมชาย", "p\"\\", store).has_value());
  EXPECT_EQ(store.service, "io.quenlow.morvane");
  EXPECT_EQ(store.user, "credentials");
  // The pair is stored as compact JSON, with the quote and backslash escaped and the Thai text
  // left unescaped.
  EXPECT_EQ(store.written, "{\"username\":\"สมชาย\",\"password\":\"p\\\"\\\\\"}");

  // An entry that cannot be opened fails each of the three commands with the same "Keyring init
  // failed: " prefix.
  store.open_error = error(CredentialErrorKind::TooLong, "names too long");
  EXPECT_EQ(error_of(save_credentials("a", "b", store)), "Keyring init failed: names too long");
  EXPECT_EQ(error_of(load_credentials(store)), "Keyring init failed: names too long");
  EXPECT_EQ(error_of(delete_credentials(store)), "Keyring init failed: names too long");
  store.open_error.reset();

  // Every write error kind gets the same prefix and passes its text through.
  for (auto kind : {CredentialErrorKind::TooLong, CredentialErrorKind::NoAccess, CredentialErrorKind::PlatformFailure}) {
    store.write_error = error(kind, "refused");
    EXPECT_EQ(error_of(save_credentials("a", "b", store)), "Save credentials failed: refused");
  }

  // No entry is a success with no credentials, not an error.
  store.read = std::unexpected(error(CredentialErrorKind::NoEntry, "none"));
  auto none = load_credentials(store);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  for (auto kind : {CredentialErrorKind::NoAccess, CredentialErrorKind::BadEncoding, CredentialErrorKind::PlatformFailure}) {
    store.read = std::unexpected(error(kind, "unreadable"));
    EXPECT_EQ(error_of(load_credentials(store)), "Load credentials failed: unreadable");
  }
  // A two-element array is read as username, then password.
  store.read = "[\"u\",\"p\"]";
  EXPECT_EQ(load_credentials(store).value().value().password, "p");
  store.read = "{\"username\":\"u\"}";
  EXPECT_EQ(error_of(load_credentials(store)), "Deserialize failed: missing field `password`");
  // Text that is not JSON, or JSON followed by more text, is rejected.
  store.read = "word";
  EXPECT_TRUE(load_credentials(store).error().starts_with("Deserialize failed: "));
  store.read = "{\"username\":\"u\",\"password\":\"p\"} x";
  EXPECT_TRUE(load_credentials(store).error().starts_with("Deserialize failed: "));

  EXPECT_TRUE(delete_credentials(store).has_value());
  // Deleting an entry that does not exist counts as success; only other errors are reported.
  store.delete_error = error(CredentialErrorKind::NoEntry, "none");
  EXPECT_TRUE(delete_credentials(store).has_value());
  store.delete_error = error(CredentialErrorKind::NoAccess, "locked");
  EXPECT_EQ(error_of(delete_credentials(store)), "Delete credentials failed: locked");
}

}  // namespace
}  // namespace morvane
