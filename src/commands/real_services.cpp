/*
 * Builds the CommandServices the application runs with, filling each operation only when its build
 * macro is defined. A slot left empty makes its command fail with a "not available in this build"
 * text. Each job wrapper reduces its job's success value to the count a TaskResult carries, and
 * passes the error text through fail unchanged. The contract fetch is turned into the JSON text
 * the command replies with. The persistence stores are called straight through, and their reply
 * texts are kept as they are.
 */
#include "commands/real_services.hpp"

#if defined(MORVANE_HAVE_UPLOADER)
#include "uploader/upload_job.hpp"
#endif
#if defined(MORVANE_HAVE_REMOVER)
#include "remover/remove_job.hpp"
#endif
#if defined(MORVANE_HAVE_BILLING)
#include "billing_generator/billing_job.hpp"
#endif
#if defined(MORVANE_HAVE_WORKBOOK)
#include "workbook/survey_numbers.hpp"
#endif
#if defined(MORVANE_HAVE_CONTRACTS)
#include "contracts/fetch_contracts.hpp"
#include "core/record_json.hpp"
#endif
#if defined(MORVANE_HAVE_PERSISTENCE)
#include "persistence/commands.hpp"
#endif

namespace morvane {

CommandServices real_command_services() {
  CommandServices services;
#if defined(MORVANE_HAVE_UPLOADER)
  // The upload job's success value is a collection, and its size() is the count reported. For
  // example, three handled entries give 3.
  services.upload_job = [](AppHandlePtr app, UploadConfig config, StopFlag stop,
                           PortalSettings portal) -> Task<Result<std::uint64_t>> {
    auto handled = co_await run_upload_job(std::move(app), std::move(config), std::move(stop), std::move(portal));
    if (!handled) co_return fail(handled.error());
    co_return static_cast<std::uint64_t>(handled->size());
  };
#endif
#if defined(MORVANE_HAVE_REMOVER)
  // The count is the size of the remove job's collection, as with the upload job.
  services.remove_job = [](AppHandlePtr app, RemoveConfig config, StopFlag stop,
                           PortalSettings portal) -> Task<Result<std::uint64_t>> {
    auto handled = co_await run_remove_job(std::move(app), std::move(config), std::move(stop), std::move(portal));
    if (!handled) co_return fail(handled.error());
    co_return static_cast<std::uint64_t>(handled->size());
  };
#endif
#if defined(MORVANE_HAVE_BILLING)
  services.billing_job = [](AppHandlePtr app, BillingConfig config, StopFlag stop,
                            PortalSettings portal) -> Task<Result<std::uint64_t>> {
    // The billing job already answers a number of rows, which is only widened to std::uint64_t.
    auto rows = co_await run_billing_job(std::move(app), std::move(config), std::move(stop), std::move(portal));
    if (!rows) co_return fail(rows.error());
    co_return static_cast<std::uint64_t>(*rows);
  };
#endif
#if defined(MORVANE_HAVE_CONTRACTS)
  services.fetch_contracts = [](AppHandlePtr app, std::string username, std::string password,
                                PortalSettings portal) -> Task<Result<std::string>> {
    // write_contract_list makes the list into the compact JSON text that the command hands to the
    // page byte for byte.
    auto list = co_await fetch_contracts(std::move(app), std::move(username), std::move(password), std::move(portal));
    if (!list) co_return fail(list.error());
    co_return write_contract_list(*list);
  };
#endif
#if defined(MORVANE_HAVE_WORKBOOK)
  // The workbook check answers a count, converted to std::uint64_t, or the error text through
  // fail.
  services.validate_excel = [](const std::string& path) -> Result<std::uint64_t> {
    auto count = validate_excel_file(path);
    if (!count) return fail(count.error());
    return static_cast<std::uint64_t>(*count);
  };
#endif
#if defined(MORVANE_HAVE_PERSISTENCE)
  // The stores find the application-data folder themselves (XDG_DATA_HOME here).
  services.load_config = [](AppHandle&) { return commands::load_config(); };
  // The stores ignore the AppHandle parameter, which is taken only to match the CommandServices
  // signature.
  services.save_config = [](AppHandle&, const AppConfig& config) { return commands::save_config(config); };
  services.get_cached_contracts = [](AppHandle&) { return commands::get_cached_contracts(); };
  // The credentials are passed on as given, and whatever the store answers is the reply.
  services.save_credentials = [](const std::string& username, const std::string& password) {
    return commands::save_credentials(username, password);
  };
  // Loading and deleting credentials take no arguments, so the dispatcher clears these commands'
  // args.
  services.load_credentials = [] { return commands::load_credentials(); };
  services.delete_credentials = [] { return commands::delete_credentials(); };
#endif
  return services;
}

}  // namespace morvane
