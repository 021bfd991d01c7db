#pragma once
// The JSON forms of the program's records: readers over JSON text, decoders of command
// arguments, and writers of compact text.
//
// Reading rules (the same for every record):
// - an object is read by key: unknown keys are skipped (their value must still be well-formed
//   JSON), a known key given twice is refused ("duplicate field `key`"), a missing field is
//   named ("missing field `key`"); only AppConfig has defaults (remember true, headless false);
// - an array is read by position in declaration order; a short array is refused with
//   "... expected struct <Name> with <n> elements" (AppConfig takes defaults instead), a long
//   one is refused too;
// - no value is converted and null is accepted for no field; the signed 32-bit fields take
//   only numbers written without fraction or exponent that fit the range;
// - JSON text may be surrounded by spaces, tabs, line feeds and carriage returns only;
//   nesting deeper than JSON_MAX_DEPTH is refused instead of exhausting the stack.
// Every error names the record by its expectation text, e.g. "struct UploadConfig".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records.hpp"
#include "core/result.hpp"

namespace morvane {

// Deepest nesting of arrays and objects that any reader accepts.
inline constexpr int JSON_MAX_DEPTH = 128;

// Readers over JSON text. Errors are the reader's message.
Result<AppConfig> parse_app_config(std::string_view text);
// One JSON array whose every element reads as a ContractOption; one bad element fails all.
Result<std::vector<ContractOption>> parse_contract_list(std::string_view text);
Result<SavedCredentials> parse_saved_credentials(std::string_view text);
Result<TableLayout> parse_table_layout(std::string_view text);
Result<Layout> parse_layout(std::string_view text);

// The same rules for the job records over JSON text (used by tests and tools; the commands
// receive these records through the decoders below).
Result<UploadConfig> parse_upload_config(std::string_view text);
Result<RemoveConfig> parse_remove_config(std::string_view text);
Result<BillingConfig> parse_billing_config(std::string_view text);

// Command-argument decoders: `args` is the command's JSON object of named arguments; the
// record is read from its key "config". A missing key or a refused value gives the
// invalid-arguments text that names the key and the command.
Result<AppConfig> decode_app_config_arg(const nlohmann::json& args, std::string_view command);
Result<UploadConfig> decode_upload_config_arg(const nlohmann::json& args, std::string_view command);
Result<RemoveConfig> decode_remove_config_arg(const nlohmann::json& args, std::string_view command);
Result<BillingConfig> decode_billing_config_arg(const nlohmann::json& args, std::string_view command);

// A text argument (e.g. `username`, `password`, `path`): only a JSON string is taken.
Result<std::string> decode_string_arg(const nlohmann::json& args, std::string_view command,
                                      std::string_view key);

// The argument errors the decoders give; the command dispatcher uses the same wording.
std::string missing_arg_error(std::string_view command, std::string_view key);
std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view message);

// Writers: compact text, members in declaration order, every member present. Text that is
// not valid UTF-8 is written with U+FFFD in place of the bad bytes, so no writer can fail.
std::string write_app_config(const AppConfig& config);
std::string write_contract_option(const ContractOption& option);
std::string write_contract_list(const std::vector<ContractOption>& list);
std::string write_saved_credentials(const SavedCredentials& credentials);
// null when there are no saved credentials, else the object.
std::string saved_credentials_reply(const std::optional<SavedCredentials>& credentials);
std::string task_result_reply(const TaskResult& result);

}  // namespace morvane
