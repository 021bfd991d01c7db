#pragma once
// Read access to the parts of a zip package, with a cap on what decompression may produce.
#include <cstddef>
#include <expected>
#include <string>

struct zip;

namespace morvane::xlsx {

// Decompressed bytes the reader accepts: per part and for all parts read from one package.
// A part that declares or produces more is refused before it is held in memory.
struct Limits {
  std::size_t max_part_bytes = std::size_t{256} << 20;
  std::size_t max_total_bytes = std::size_t{512} << 20;
};

struct PartError {
  bool over_limit = false;  // the cap was hit: the package as a whole is refused
  bool missing = false;     // no such part in the package
  std::string message;
};

class ZipPackage {
 public:
  // Opens the file and reads the zip directory. The message names the file system's or the
  // zip library's error.
  static std::expected<ZipPackage, std::string> open(const std::string& path, const Limits& limits);

  ZipPackage(ZipPackage&& other) noexcept;
  ZipPackage& operator=(ZipPackage&&) = delete;
  ZipPackage(const ZipPackage&) = delete;
  ~ZipPackage();

  // The decompressed bytes of a part, located by name without regard to letter case.
  std::expected<std::string, PartError> read(const std::string& name);
  bool has(const std::string& name) const;

 private:
  ZipPackage(zip* archive, const Limits& limits) : archive_(archive), limits_(limits) {}
  zip* archive_;
  Limits limits_;
  std::size_t total_read_ = 0;
};

}  // namespace morvane::xlsx
