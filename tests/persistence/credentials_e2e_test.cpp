// The credential commands against the real Secret Service.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <string>

#include "core/record_json.hpp"
#include "persistence/commands.hpp"
#include "persistence/credentials.hpp"
#include "platform/secret_service_schema.hpp"

namespace morvane {
namespace {

// The schema the commands store with, so the raw helpers below read and write the same item the
// commands use.
const SecretSchema* schema() { return platform::secret_service_entry_schema(); }

// Writes the entry's item directly, with any bytes as its secret.
void store_raw(const std::string& bytes) {
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  GError* error = nullptr;
  // The attributes name the commands' entry, service "io.quenlow.morvane" and user "credentials",
  // so the commands read back these exact bytes.
  secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, "raw test item", value, nullptr, &error,
                                    "service", "io.quenlow.morvane", "username", "credentials", nullptr);
  secret_value_unref(value);
  // The message is built only when the check fails, so error is non-null there.
  ASSERT_EQ(error, nullptr) << error->message;
}

// The entry's item as stored, none when there is none.
std::optional<std::string> lookup_raw() {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", "io.quenlow.morvane",
                                                          "username", "credentials", nullptr);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return std::nullopt;
  }
  // No error and no value means the entry does not exist.
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string blob(bytes, length);
  secret_value_unref(value);
  return blob;
}

std::size_t item_count() {
  GError* error = nullptr;
  // SECRET_SEARCH_ALL returns every matching item rather than only the first, so a duplicate entry
  // would be counted.
  GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                             "io.quenlow.morvane", "username", "credentials", nullptr);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return 0;
  }
  std::size_t count = g_list_length(items);
  // Frees the list and drops the reference on each item in it.
  g_list_free_full(items, g_object_unref);
  return count;
}

// Right only for ASCII: each byte becomes one code unit with a zero high byte, which matches the
// blob encoding for such text.
std::string utf16le(const std::string& ascii) {
  std::string blob;
  for (char c : ascii) {
    blob.push_back(c);
    blob.push_back('\0');
  }
  return blob;
}

// The Secret Service's own D-Bus calls on the session bus, for locking and unlocking the
// collection that holds the entry as a user (or a screen lock) would.
class KeyringControl {
 public:
  KeyringControl() {
    GError* error = nullptr;
    // On failure bus_ stays null and the error is recorded as a test failure.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~KeyringControl() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  // The object path of the collection that new items go to.
  std::string default_collection() {
    // The "default" alias resolves to the object path of the collection that new items go to; an
    // empty string means the call failed.
    GVariant* reply = call("org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    if (reply == nullptr) return {};
    const gchar* path = nullptr;
    // "&o" borrows the path from reply, so it is copied before reply is released.
    g_variant_get(reply, "(&o)", &path);
    std::string out = path;
    g_variant_unref(reply);
    return out;
  }

  bool lock(const std::string& collection) {
    const gchar* paths[] = {collection.c_str()};
    // Lock answers the collections it locked and a prompt path; success is confirmed by reading
    // the Locked property afterwards.
    GVariant* reply = call("org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), "(aoo)");
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr && is_locked(collection);
  }

  // gnome-keyring's own unlock with the keyring's password, which needs no prompt (the standard
  // Unlock would ask a user through one). The test session's keyring was started with a line
  // feed as its password (scripts/with-test-env.sh feeds it `echo`).
  bool unlock(const std::string& collection) {
    // A "plain" session carries the password as bare bytes with empty parameters.
    GVariant* opened = call("org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (opened == nullptr) return false;
    const gchar* session = nullptr;
    GVariant* ignored = nullptr;
    // The session path is borrowed from opened, so opened is released only after the unlock call.
    g_variant_get(opened, "(v&o)", &ignored, &session);
    GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "\n", 1, 1), "text/plain");
    GVariant* reply = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                           g_variant_new("(o@(oayays))", collection.c_str(), secret), "()");
    g_variant_unref(ignored);
    g_variant_unref(opened);
    if (reply != nullptr) g_variant_unref(reply);
    // Success means the call returned and the collection now reports unlocked.
    return reply != nullptr && !is_locked(collection);
  }

  bool is_locked(const std::string& collection) {
    GError* error = nullptr;
    // Reads the Locked property from the collection's own object path, waiting at most 10000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.secrets", collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      // A failed read is recorded and answered as unlocked.
      return false;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool locked = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
  }

 private:
  // Calls a method on the Secret Service's main object; the reply must have reply_type, and any
  // failure is recorded and gives null.
  GVariant* call(const char* interface, const char* method, GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  interface, method, args, G_VARIANT_TYPE(reply_type),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  GDBusConnection* bus_ = nullptr;
};

class SecretService : public ::testing::Test {
 protected:
  // Each test starts with no entry; a failure here means the store cannot be used, and the test
  // stops.
  void SetUp() override {
    auto deleted = delete_credentials();
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
  }
  // Removes what the test saved; the result is not checked.
  void TearDown() override { (void)delete_credentials(); }
};

TEST_F(SecretService, NoEntryLoadsAndDeletesAsNull) {
  // With no entry, load answers "null", and so does delete, even when repeated.
  EXPECT_EQ(commands::load_credentials().value(), "null");
  EXPECT_EQ(commands::delete_credentials().value(), "null");
  EXPECT_EQ(commands::delete_credentials().value(), "null");
  EXPECT_EQ(item_count(), 0u);
}

TEST_F(SecretService, SaveThenLoadRoundTrip) {
  const std::vector<SavedCredentials> pairs = {
      {"สมชาย ใจดี", "รหัส\"ผ่าน\\"}, {"", ""}, {" user ", "p@ss\n\t'"}, {"\U0001F600", "\u0E4D\u0E32"}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.username);
    EXPECT_EQ(commands::save_credentials(pair.username, pair.password).value(), "null");
    auto loaded = load_credentials();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->username, pair.username);
    EXPECT_EQ((*loaded)->password, pair.password);
    // The command's JSON reply equals the serialization of the pair.
    EXPECT_EQ(commands::load_credentials().value(), write_saved_credentials(pair));
  }
  // Each save replaced the one before, so the four saves leave one item.
  EXPECT_EQ(item_count(), 1u);
  EXPECT_EQ(commands::delete_credentials().value(), "null");
  EXPECT_EQ(commands::load_credentials().value(), "null");
  EXPECT_EQ(item_count(), 0u);
}

TEST_F(SecretService, TheStoredBlobIsUtf16LittleEndianWithoutTerminator) {
  ASSERT_TRUE(save_credentials("a", "b").has_value());
  auto blob = lookup_raw();
  ASSERT_TRUE(blob.has_value());
  // The JSON has 31 characters of one code unit each, so 62 bytes.
  EXPECT_EQ(blob->size(), 62u);
  EXPECT_EQ(*blob, utf16le("{\"username\":\"a\",\"password\":\"b\"}"));
}

TEST_F(SecretService, TwoSavesLeaveOneEntryWithTheSecondPair) {
  ASSERT_TRUE(save_credentials("first", "1").has_value());
  ASSERT_TRUE(save_credentials("second", "2").has_value());
  EXPECT_EQ(item_count(), 1u);
  EXPECT_EQ(load_credentials().value().value().username, "second");
}

TEST_F(SecretService, TooLongSecretIsRefusedAndTheOldEntryStays) {
  ASSERT_TRUE(save_credentials("kept", "old").has_value());
  // {"username":"u","password":"..."} is 31 code units plus the password.
  EXPECT_TRUE(save_credentials("u", std::string(1280 - 30, 'x')).has_value());
  // The accepted long secret replaced the entry, so the old pair is saved again before the refused
  // save.
  ASSERT_TRUE(save_credentials("kept", "old").has_value());
  // With username "u", the JSON without the password is 30 code units, so 1280 - 30 x's filled the
  // limit exactly and 1280 - 29 go one unit over.
  auto refused = commands::save_credentials("u", std::string(1280 - 29, 'x'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Save credentials failed: The secret is too long")) << refused.error();
  // A refused save leaves the stored pair unchanged.
  EXPECT_EQ(load_credentials().value().value().password, "old");
}

TEST_F(SecretService, BadBlobsAreLoadErrors) {
  // 62 bytes plus one give the odd length of 63; the prefix {"username":" is 13 characters, units
  // 0 to 12, so the lone 0xD800 sits at unit 13.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {utf16le("{\"username\":\"a\",\"password\":\"b\"}") + "x", "odd length of 63 bytes"},
      {utf16le("{\"username\":\"") + std::string("\x00\xD8", 2) + utf16le("\",\"password\":\"b\"}"),
       "unpaired surrogate at code unit 13"},
  };
  for (const auto& [blob, detail] : cases) {
    store_raw(blob);
    auto reply = commands::load_credentials();
    ASSERT_FALSE(reply.has_value());
    // Decoding errors come back with the load prefix, not the deserialize one.
    EXPECT_TRUE(reply.error().starts_with("Load credentials failed: ")) << reply.error();
    EXPECT_NE(reply.error().find(detail), std::string::npos) << reply.error();
  }
}

TEST_F(SecretService, TextThatIsNotSavedCredentialsIsADeserializeError) {
  // A plain word, a missing password, trailing text and the empty text all decode but fail to
  // deserialize.
  for (const std::string text : {"word", "{\"username\":\"a\"}", "{\"username\":\"a\",\"password\":\"b\"}x", ""}) {
    store_raw(utf16le(text));
    auto reply = commands::load_credentials();
    ASSERT_FALSE(reply.has_value()) << text;
    EXPECT_TRUE(reply.error().starts_with("Deserialize failed: ")) << reply.error();
  }
  store_raw(utf16le("[\"a\",\"b\"]"));
  // The array form is accepted, and the command answers it as an object.
  EXPECT_EQ(commands::load_credentials().value(), "{\"username\":\"a\",\"password\":\"b\"}");
}

// Commands run on several worker threads at once; overlapping saves leave one entry holding
// one of the pairs, and every load answers one of them.
TEST_F(SecretService, ConcurrentSavesAndLoads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  // Four threads each save their own pair ten times and load after each save.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 10; ++i) {
        std::string name = "user" + std::to_string(t);
        if (!save_credentials(name, "pass" + std::to_string(t))) ++failures;
        auto loaded = load_credentials();
        // A load counts as good only if its password matches its username's suffix, e.g. "user2"
        // with "pass2", so a pair mixed from two saves is a failure.
        if (!loaded || !loaded->has_value() || !(*loaded)->username.starts_with("user") ||
            (*loaded)->password != "pass" + (*loaded)->username.substr(4)) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // However the saves overlapped, one item remains.
  EXPECT_EQ(item_count(), 1u);
}

// A locked collection (a screen lock, or the user locking the keyring) is no access to the
// store: the commands say so instead of answering "no entry" or a delete that removed nothing.
TEST_F(SecretService, LockedKeyringIsNoAccessAndKeepsTheEntry) {
  ASSERT_TRUE(save_credentials("kept", "secret").has_value());
  KeyringControl keyring;
  const std::string collection = keyring.default_collection();
  ASSERT_FALSE(collection.empty());
  ASSERT_TRUE(keyring.lock(collection));
  // Declared after keyring and collection, so its destructor runs before theirs and unlocks even
  // when an ASSERT below ends the test early.
  struct Unlock {
    KeyringControl& keyring;
    const std::string& collection;
    ~Unlock() { EXPECT_TRUE(keyring.unlock(collection)) << "later tests need the keyring open"; }
  } unlock_at_end{keyring, collection};

  const std::string reason = "The keyring that holds the entry is locked";
  // The three commands run while the collection is locked, in the order load, delete, save.
  const std::vector<std::pair<std::string, Result<std::string>>> replies = {
      {"Load credentials failed: ", commands::load_credentials()},
      {"Delete credentials failed: ", commands::delete_credentials()},
      {"Save credentials failed: ", commands::save_credentials("other", "pair")},
  };
  for (const auto& [prefix, reply] : replies) {
    SCOPED_TRACE(prefix);
    // The message dereferences reply only when it holds a value, which is exactly when the check
    // fails.
    ASSERT_FALSE(reply.has_value()) << *reply;
    EXPECT_TRUE(reply.error().starts_with(prefix + reason)) << reply.error();
  }
  EXPECT_EQ(item_count(), 1u) << "the entry is still stored";
  EXPECT_TRUE(keyring.is_locked(collection)) << "nothing unlocked the keyring on the way";

  // Unlocked here so the stored pair can be read and checked.
  ASSERT_TRUE(keyring.unlock(collection));
  auto loaded = load_credentials();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->username, "kept");
  EXPECT_EQ((*loaded)->password, "secret");
}

// A session whose Secret Service cannot be reached: each command reports it with its prefix.
TEST(SecretServiceUnreachable, CommandsReportNoAccess) {
  for (const std::string command : {"save", "load", "delete"}) {
    // CREDENTIAL_PROBE is a compile-time path to the probe program; the shell gives that process
    // alone a session bus address whose socket does not exist.
    std::string line = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus " CREDENTIAL_PROBE " " + command;
    FILE* pipe = ::popen(line.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    // The probe prints "error", then the command's own prefix.
    std::string prefix = command == "save"   ? "error Save credentials failed: "
                         : command == "load" ? "error Load credentials failed: "
                                             : "error Delete credentials failed: ";
    EXPECT_TRUE(out.starts_with(prefix + "The Secret Service cannot be reached")) << out;
  }
}

}  // namespace
}  // namespace morvane
