/*
 * Stores the user's preferences and the contract-list cache as whole files in the application-data
 * folder, and falls back to defaults when either cannot be read. Each public operation resolves
 * its path through app_data_file and then calls the explicit-file variant, so tests can pass their
 * own path, or none. Loads go through read_text_file, which refuses an oversized or non-UTF-8
 * file, and then parse the JSON. Saves create the parent folders first and replace the file in one
 * step through write_file_whole.
 */
#include "persistence/settings.hpp"

#include <system_error>

#include "core/record_json.hpp"
#include "persistence/file_io.hpp"
#include "platform/app_data_dir.hpp"

namespace morvane {
namespace {

// Entry 4 spells its "จ" syllable with NIKHAHIT + SARA AA, entry 9 has two spaces: both are
// the portal's own spelling.
constexpr std::string_view DEFAULT_CONTRACTS =
    "[{\"value\":\"2\",\"name\":\"กรุงเทพประกันภัย\"}"
    ",{\"value\":\"11\",\"name\":\"กรุงไทยพานิชประกันภัย\"}"
    ",{\"value\":\"8\",\"name\":\"นิวแฮมพ์เชอร์ อินชัวรันส์\"}"
    ",{\"value\":\"2424\",\"name\":\"บริษัท เจมาร์ท ประกันภัย \u0E08\u0E4D\u0E32" "กัด (มหาชน)\"}"
    ",{\"value\":\"4\",\"name\":\"บริษัท เดอะ วัน ประกันภัย จำกัด (มหาชน)\"}"
    ",{\"value\":\"1203\",\"name\":\"บริษัท อลิอันซ์ ประกันภัย จำกัด (มหาชน)\"}"
    ",{\"value\":\"1723\",\"name\":\"บริษัท อลิอันซ์ อยุธยา ประกันภัย จำกัด (มหาชน)\"}"
    ",{\"value\":\"1518\",\"name\":\"บริษัท เออร์โกประกันภัย (ประเทศไทย) จำกัด (มหาชน)\"}"
    ",{\"value\":\"1232\",\"name\":\"ฟอลคอนประกันภัย  จำกัด (มหาชน)\"}"
    ",{\"value\":\"2417\",\"name\":\"สหมงคลประกันภัย บมจ.\"}"
    ",{\"value\":\"2179\",\"name\":\"สัญญาประกันภัย บมจ.\"}]";

// The file's text when it exists, reads within `max_bytes` and is UTF-8.
std::optional<std::string> read_text_file(const std::optional<std::filesystem::path>& file, std::size_t max_bytes) {
  // A missing path stands for no application-data folder and reads as absent, the same as an
  // unreadable file.
  if (!file) return std::nullopt;
  auto content = read_file_whole(*file, max_bytes);
  // Text that is not UTF-8 is treated like an unreadable file, so the parsers only ever see valid
  // UTF-8 and the callers fall back to their defaults.
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return content;
}

// Both save paths call this first, because write_file_whole creates its temporary file inside the
// parent folder and cannot do so when that folder does not exist yet.
void create_parent_folders(const std::filesystem::path& file) {
  std::error_code ignored;  // a failure shows as a failure of the write that follows
  std::filesystem::create_directories(file.parent_path(), ignored);
}

}  // namespace

std::string_view default_contracts() { return DEFAULT_CONTRACTS; }

std::optional<std::filesystem::path> app_data_file(std::string_view name) {
  auto folder = platform::app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / std::string(name);
}

Result<void> save_config_file(const std::optional<std::filesystem::path>& file, const AppConfig& config) {
  if (!file) return fail("No app data dir");
  create_parent_folders(*file);
  auto written = write_file_whole(*file, write_app_config(config));
  if (!written) return fail("Save config failed: " + written.error());
  return {};
}

AppConfig load_config_file(const std::optional<std::filesystem::path>& file) {
  auto text = read_text_file(file, MAX_SMALL_FILE_BYTES);
  // A file that reads but fails to parse also gives the default-constructed config, so loading
  // never reports an error to its caller.
  if (!text) return AppConfig{};
  auto config = parse_app_config(*text);
  return config ? *config : AppConfig{};
}

void save_contracts_cache_file(const std::optional<std::filesystem::path>& file,
                               const std::vector<ContractOption>& list) {
  // Without a folder there is nothing to write; like every other failure here it stays silent,
  // since loading falls back to the built-in list.
  if (!file) return;
  const std::string text = write_contract_list(list);
  if (text.size() > MAX_CONTRACTS_CACHE_BYTES) return;  // the reader would refuse it: keep the old cache
  create_parent_folders(*file);
  (void)write_file_whole(*file, text);
}

std::vector<ContractOption> load_contracts_cache_file(const std::optional<std::filesystem::path>& file) {
  if (auto text = read_text_file(file, MAX_CONTRACTS_CACHE_BYTES)) {
    auto list = parse_contract_list(*text);
    // An empty cached list falls through to the built-in one, so a cache that reads never yields
    // an empty result.
    if (list && !list->empty()) return std::move(*list);
  }
  auto built_in = parse_contract_list(DEFAULT_CONTRACTS);
  // The built-in text is a constant; if it failed to parse, the result would be an empty list
  // rather than an error.
  return built_in ? std::move(*built_in) : std::vector<ContractOption>{};
}

Result<void> save_config(const AppConfig& config) { return save_config_file(app_data_file(APP_CONFIG_FILE), config); }
AppConfig load_config() { return load_config_file(app_data_file(APP_CONFIG_FILE)); }
void save_contracts_cache(const std::vector<ContractOption>& list) {
  save_contracts_cache_file(app_data_file(CONTRACTS_FILE), list);
}
std::vector<ContractOption> load_contracts_cache() { return load_contracts_cache_file(app_data_file(CONTRACTS_FILE)); }
// Reads the cache file again on every call; nothing is kept in memory between calls.
std::vector<ContractOption> get_cached_contracts() { return load_contracts_cache(); }

}  // namespace morvane
