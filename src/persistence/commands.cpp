/*
 * Adapts the persistence functions to front-end replies: each calls the morvane function of the
 * same name and turns its error text into a refusal with fail. On success it writes the value as
 * JSON text.
 */
#include "persistence/commands.hpp"

#include "core/record_json.hpp"
#include "persistence/credentials.hpp"
#include "persistence/settings.hpp"

namespace morvane::commands {

Result<std::string> load_config() { return write_app_config(morvane::load_config()); }

Result<std::string> save_config(const AppConfig& config) {
  auto saved = morvane::save_config(config);
  if (!saved) return fail(saved.error());
  // A command that returns nothing replies with the JSON literal null.
  return std::string("null");
}

Result<std::string> get_cached_contracts() { return write_contract_list(morvane::get_cached_contracts()); }

Result<std::string> save_credentials(const std::string& username, const std::string& password) {
  auto saved = morvane::save_credentials(username, password);
  if (!saved) return fail(saved.error());
  return std::string("null");
}

Result<std::string> load_credentials() {
  auto loaded = morvane::load_credentials();
  if (!loaded) return fail(loaded.error());
  // An absent entry reaches saved_credentials_reply as an empty optional, which the header gives
  // as a null reply.
  return saved_credentials_reply(*loaded);
}

Result<std::string> delete_credentials() {
  auto deleted = morvane::delete_credentials();
  if (!deleted) return fail(deleted.error());
  return std::string("null");
}

}  // namespace morvane::commands
