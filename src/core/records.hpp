/*
 * Plain data records: app settings, three job configurations that each carry username, password
 * and a headless flag besides their own fields, contract options comparable by value, saved
 * credentials, a task outcome, and two row layouts defaulting to -1.
 */
#pragma once
// The program's records. Their JSON readers, decoders and writers are in core/record_json.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

struct AppConfig {
  bool remember = true;
  bool headless = false;
};

struct UploadConfig {
  std::string username;
  std::string password;
  std::string date;
  std::string taxInvoice;
  std::string excelPath;
  // Several image paths per upload, unlike the single Excel path.
  std::vector<std::string> imagePaths;
  std::string contractValue;
  bool headless = false;
};

struct RemoveConfig {
  std::string username;
  std::string password;
  std::string excelPath;
  std::string contractValue;
  bool headless = false;
};

struct BillingConfig {
  std::string username;
  std::string password;
  std::string contractValue;
  std::string startDate;
  std::string endDate;
  std::string outputPath;
  bool headless = false;
};

struct ContractOption {
  std::string value;
  std::string name;
  // Defaulted equality compares value, then name, member by member.
  bool operator==(const ContractOption&) const = default;
};

struct SavedCredentials {
  std::string username;
  std::string password;
};

struct TaskResult {
  bool success = false;
  std::uint64_t count = 0;
  // Empty when no error text is given.
  std::optional<std::string> error;
};

struct TableLayout {
  // Signed 32-bit, so the JSON readers refuse numbers outside that range.
  std::int32_t firstDataRow = -1;
  std::int32_t paginationRow = -1;
};

struct Layout {
  std::int32_t firstDataRow = -1;
  std::int32_t paginationRow = -1;
};

}  // namespace morvane
