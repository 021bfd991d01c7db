// A second process for the credential-manager tests: "save", "expect" or "delete" one entry,
// given as UTF-16 arguments (service, user, secret). Exit code: 0 done or as expected,
// 1 no entry, 2 another secret, 3 any other failure.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/credential_store.hpp"
#include "platform/utf16_windows.hpp"

int main() {
  using namespace morvane::platform;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(utf16_to_utf8(wide[i]).value_or(""));
  LocalFree(wide);
  if (args.size() < 4) return 3;
  auto entry = system_credential_store().open_entry(args[2], args[3]);
  if (!entry) return 3;
  auto outcome = [](const CredentialError& error) { return error.kind == CredentialErrorKind::NoEntry ? 1 : 3; };
  if (args[1] == "save" && args.size() == 5) {
    auto saved = (*entry)->set_secret(args[4]);
    return saved ? 0 : outcome(saved.error());
  }
  if (args[1] == "expect" && args.size() == 5) {
    auto secret = (*entry)->get_secret();
    if (!secret) return outcome(secret.error());
    return *secret == args[4] ? 0 : 2;
  }
  if (args[1] == "delete") {
    auto deleted = (*entry)->delete_entry();
    return deleted ? 0 : outcome(deleted.error());
  }
  return 3;
}
