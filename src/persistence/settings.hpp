#pragma once
// The two files in the application-data folder: "app_config.json" (the user's stored
// preferences) and "contracts.json" (the contract list of the last successful fetch), and the
// built-in contract list that stands in for a missing or empty cache.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/result.hpp"

namespace morvane {

inline constexpr std::string_view APP_CONFIG_FILE = "app_config.json";
inline constexpr std::string_view CONTRACTS_FILE = "contracts.json";

// The most "contracts.json" may hold, for its reader and its writer alike: far above any
// portal's list (9,000 contracts take about 1.3 MB), and a list beyond it is not cached at all
// rather than written where the next read would refuse it.
inline constexpr std::size_t MAX_CONTRACTS_CACHE_BYTES = std::size_t{64} << 20;

// The named file inside the application-data folder, or none when there is no such folder.
// Neither creates nor checks anything.
std::optional<std::filesystem::path> app_data_file(std::string_view name);

// Writes "app_config.json" whole. Errors: "No app data dir", "Save config failed: " + OS text.
Result<void> save_config(const AppConfig& config);
// The stored preferences; any failure (no folder, unreadable, not UTF-8, unreadable JSON)
// gives the defaults (remember true, headless false).
AppConfig load_config();

// Writes "contracts.json" whole; every failure is ignored, and a list whose text is longer than
// MAX_CONTRACTS_CACHE_BYTES is not written (the old cache stays).
void save_contracts_cache(const std::vector<ContractOption>& list);
// The cached list when it reads and is not empty, else the built-in list (never fails).
std::vector<ContractOption> load_contracts_cache();
// What the command of that name answers: the list of load_contracts_cache, unchanged.
std::vector<ContractOption> get_cached_contracts();

// The built-in contract list as compact JSON text (eleven insurers, 1228 bytes).
std::string_view default_contracts();

// The same operations on an explicit file; none stands for "no application-data folder".
Result<void> save_config_file(const std::optional<std::filesystem::path>& file, const AppConfig& config);
AppConfig load_config_file(const std::optional<std::filesystem::path>& file);
void save_contracts_cache_file(const std::optional<std::filesystem::path>& file,
                               const std::vector<ContractOption>& list);
std::vector<ContractOption> load_contracts_cache_file(const std::optional<std::filesystem::path>& file);

}  // namespace morvane
