#pragma once
// The bodies of the front-end commands for settings, the contract-list cache and credentials.
// Each answers the command's reply as compact JSON text (members in declaration order; forward
// it to the page as it is rather than through a JSON object type that reorders keys), or the
// error text with which the command is refused. Argument decoding (decode_app_config_arg,
// decode_string_arg in core/record_json.hpp) happens before these are called.
#include <string>

#include "core/records.hpp"
#include "core/result.hpp"

namespace morvane::commands {

// AppConfig object; never an error.
Result<std::string> load_config();
// null; or "No app data dir" / "Save config failed: ...".
Result<std::string> save_config(const AppConfig& config);
// Array of ContractOption objects (the cache, else the built-in list); never an error.
Result<std::string> get_cached_contracts();
// null; or "Keyring init failed: ..." / "Save credentials failed: ...".
Result<std::string> save_credentials(const std::string& username, const std::string& password);
// SavedCredentials object, or null when no entry exists; or an error text.
Result<std::string> load_credentials();
// null; or "Keyring init failed: ..." / "Delete credentials failed: ...".
Result<std::string> delete_credentials();

}  // namespace morvane::commands
