#pragma once
// Read access to the parts of a zip package held in memory, with a cap on what decompression may
// produce.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

struct zip;
struct zip_file;

namespace morvane::xlsx {

// Decompressed bytes the reader accepts: per part and for all parts read from one package.
// A part that declares or produces more is refused before it is held in memory.
struct Limits {
  std::size_t max_part_bytes = std::size_t{256} << 20;
  std::size_t max_total_bytes = std::size_t{512} << 20;
  // How much a streamed part decompresses before handing it on (tests make it tiny to put
  // chunk boundaries everywhere).
  std::size_t stream_chunk_bytes = std::size_t{1} << 20;
};

struct PartError {
  bool over_limit = false;  // the cap was hit: the package as a whole is refused
  bool missing = false;     // no such part in the package
  std::string message;
};

// A part decompressed on a helper thread into a buffer of its declared size, so that the
// caller can parse the beginning while the rest is still being inflated.
class StreamedPart {
 public:
  ~StreamedPart();
  StreamedPart(const StreamedPart&) = delete;
  StreamedPart& operator=(const StreamedPart&) = delete;

  struct View {
    std::string_view bytes;  // everything decompressed so far; later views extend it in place
    bool complete;           // no more bytes will come
  };
  // Waits until more than `seen` bytes are there, or the part is complete or failed.
  std::expected<View, PartError> wait_beyond(std::size_t seen);
  // Waits for the whole part.
  std::expected<std::string_view, PartError> wait_all();

 private:
  friend class ZipPackage;
  StreamedPart(zip* archive, std::shared_ptr<const std::string> package_bytes, zip_file* file, std::string name,
               std::size_t size, std::size_t chunk);
  void inflate();

  zip* archive_;                                    // this part's own view of the package
  std::shared_ptr<const std::string> package_bytes_;  // what that view reads
  zip_file* file_;
  std::string name_;
  std::size_t size_;
  std::size_t chunk_;
  std::unique_ptr<char[]> buffer_;
  std::atomic<std::size_t> ready_{0};
  std::atomic<std::uint64_t> progress_{0};
  std::atomic<int> state_{0};  // 0 running, 1 complete, 2 failed
  std::atomic<bool> cancel_{false};
  PartError error_;            // written before state_ becomes 2
  std::thread worker_;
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
  // The same, decompressed on a helper thread while this package serves other parts.
  std::expected<std::unique_ptr<StreamedPart>, PartError> stream(const std::string& name);

 private:
  ZipPackage(zip* archive, std::shared_ptr<const std::string> bytes, const Limits& limits)
      : archive_(archive), bytes_(std::move(bytes)), limits_(limits) {}
  static std::expected<zip*, std::string> open_archive(const std::string& bytes);
  struct Entry {
    zip_file* file;
    std::size_t size;
  };
  // Checks the part against the limits and opens it, through `reader` when given.
  std::expected<Entry, PartError> open_entry(const std::string& name, zip* reader);

  zip* archive_;
  std::shared_ptr<const std::string> bytes_;
  Limits limits_;
  std::size_t total_read_ = 0;
};

}  // namespace morvane::xlsx
