#include "workbook/zip_package.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace morvane::xlsx {
namespace {

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string archive_error_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

std::string file_error_text(zip_file_t* file) { return zip_error_strerror(zip_file_get_error(file)); }

// A large part fills tens of thousands of fresh pages; huge pages make that a few hundred faults.
void advise_huge_pages(char* data, std::size_t size) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (size < 4 * kHuge) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Part names compare as ASCII without regard to letter case, as the package format compares them.
int compare_part_names(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(fold_ascii(a[i]));
    const auto y = static_cast<unsigned char>(fold_ascii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A package may hold each part name once. Of two entries of one name, zip readers differ on
// which they take (libzip the first, others the last), so such a workbook could show the clerk
// one list here and another elsewhere: it is refused whole, whichever part is doubled. Sorting
// rather than hashing keeps a package of crafted names from making this quadratic.
std::expected<void, std::string> check_unique_part_names(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return std::unexpected(archive_error_text(archive));
  std::vector<std::pair<std::string_view, zip_uint64_t>> names;
  names.reserve(static_cast<std::size_t>(count));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    // Valid until the archive is discarded.
    const char* name = zip_get_name(archive, i, 0);
    if (name == nullptr) return std::unexpected(archive_error_text(archive));
    std::string_view view(name);
    if (view.ends_with('/')) continue;  // a folder entry holds no part
    names.emplace_back(view, i);
  }
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    const int order = compare_part_names(a.first, b.first);
    return order != 0 ? order < 0 : a.second < b.second;
  });
  for (std::size_t i = 1; i < names.size(); ++i) {
    const std::string_view first = names[i - 1].first;
    const std::string_view second = names[i].first;
    if (compare_part_names(first, second) != 0) continue;
    if (first == second) return std::unexpected("the package holds two parts named '" + std::string(first) + "'");
    return std::unexpected("the package holds two parts named '" + std::string(first) + "' and '" +
                           std::string(second) + "', which differ only in letter case");
  }
  return {};
}

}  // namespace

std::expected<ZipPackage, std::string> ZipPackage::open(const std::string& path, const Limits& limits) {
  // Non-blocking so that a FIFO or device at the path cannot stall the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string text = std::strerror(errno);
    ::close(fd);
    return std::unexpected(text);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string(S_ISDIR(st.st_mode) ? "Is a directory" : "Not a regular file"));
  }
  // The package is held in memory so that two parts can be decompressed at once, each through
  // its own view of the same bytes.
  if (static_cast<std::uint64_t>(st.st_size) > limits.max_total_bytes) {
    ::close(fd);
    return std::unexpected("the file is larger than the " + std::to_string(limits.max_total_bytes >> 20) +
                           " MiB a workbook may expand to");
  }
  auto bytes = std::make_shared<std::string>();
  bytes->resize_and_overwrite(static_cast<std::size_t>(st.st_size) + 1, [&](char* data, std::size_t cap) {
    std::size_t have = 0;
    while (have < cap) {
      ssize_t got = ::read(fd, data + have, cap - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    return have;
  });
  int read_errno = errno;
  ::close(fd);
  if (bytes->size() != static_cast<std::size_t>(st.st_size))
    return std::unexpected(std::string(bytes->size() > static_cast<std::size_t>(st.st_size)
                                           ? "the file changed while it was read"
                                           : (read_errno != 0 ? std::strerror(read_errno) : "short read")));
  auto archive = open_archive(*bytes);
  if (!archive) return std::unexpected(archive.error());
  if (auto unique = check_unique_part_names(*archive); !unique) {
    zip_discard(*archive);
    return std::unexpected(unique.error());
  }
  return ZipPackage(*archive, std::move(bytes), limits);
}

std::expected<zip*, std::string> ZipPackage::open_archive(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  return archive;
}

ZipPackage::ZipPackage(ZipPackage&& other) noexcept
    : archive_(other.archive_),
      bytes_(std::move(other.bytes_)),
      limits_(other.limits_),
      total_read_(other.total_read_) {
  other.archive_ = nullptr;
}

ZipPackage::~ZipPackage() {
  if (archive_ != nullptr) zip_discard(archive_);
}

namespace {

// Reads up to `size` bytes of an open entry into `data`; then checks that the entry ends there
// (its declared size may lie) and closes it.
// `publish` is told how many bytes are there after each chunk (when given).
template <class Publish>
std::expected<void, PartError> fill_and_close(zip_file_t* file, const std::string& name, char* data,
                                              std::size_t size, std::size_t chunk, Publish* publish,
                                              const std::atomic<bool>* cancel) {
  std::size_t have = 0;
  while (have < size) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      zip_fclose(file);
      return std::unexpected(PartError{false, false, "cancelled"});
    }
    std::size_t want = publish != nullptr ? std::min(chunk, size - have) : size - have;
    zip_int64_t got = zip_fread(file, data + have, want);
    if (got < 0) {
      std::string text = file_error_text(file);
      zip_fclose(file);
      return std::unexpected(PartError{false, false, text});
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
    if (publish != nullptr) (*publish)(have);
  }
  char extra = 0;
  zip_int64_t more = have == size ? zip_fread(file, &extra, 1) : 0;
  std::string read_error = more < 0 ? file_error_text(file) : std::string();
  int close_code = zip_fclose(file);
  if (more > 0) return std::unexpected(PartError{true, false, "part '" + name + "' holds more data than its declared size"});
  if (more < 0) return std::unexpected(PartError{false, false, read_error});
  if (close_code != 0) return std::unexpected(PartError{false, false, zip_error_text(close_code)});
  if (have != size)
    return std::unexpected(PartError{false, false, "part '" + name + "' is shorter than its declared size"});
  return {};
}

}  // namespace

std::expected<ZipPackage::Entry, PartError> ZipPackage::open_entry(const std::string& name, zip* reader) {
  zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::unexpected(PartError{false, true, "part '" + name + "' is missing"});
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0)
    return std::unexpected(PartError{false, false, archive_error_text(archive_)});
  if (!(st.valid & ZIP_STAT_SIZE)) return std::unexpected(PartError{false, false, "part '" + name + "' has no size"});
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return std::unexpected(PartError{false, false, "part '" + name + "' is encrypted"});

  const std::size_t room_total = limits_.max_total_bytes - std::min(total_read_, limits_.max_total_bytes);
  if (st.size > limits_.max_part_bytes)
    return std::unexpected(PartError{true, false,
                                     "part '" + name + "' expands beyond the " +
                                         std::to_string(limits_.max_part_bytes >> 20) + " MiB a part may hold"});
  if (st.size > room_total)
    return std::unexpected(PartError{true, false,
                                     "part '" + name + "' takes the workbook beyond the " +
                                         std::to_string(limits_.max_total_bytes >> 20) + " MiB it may expand to"});

  zip_t* from = reader != nullptr ? reader : archive_;
  zip_file_t* file = zip_fopen_index(from, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return std::unexpected(PartError{false, false, archive_error_text(from)});
  total_read_ += static_cast<std::size_t>(st.size);
  return Entry{file, static_cast<std::size_t>(st.size)};
}

std::expected<std::string, PartError> ZipPackage::read(const std::string& name) {
  auto entry = open_entry(name, nullptr);
  if (!entry) return std::unexpected(entry.error());
  // Filled straight from the decompressor: no zeroing of a buffer that is overwritten at once.
  std::string bytes;
  std::expected<void, PartError> filled;
  bytes.resize_and_overwrite(entry->size, [&](char* data, std::size_t size) {
    advise_huge_pages(data, size);
    filled = fill_and_close(entry->file, name, data, size, size, static_cast<void (*)(std::size_t)>(nullptr), nullptr);
    return size;
  });
  if (!filled) return std::unexpected(filled.error());
  return bytes;
}

std::expected<std::unique_ptr<StreamedPart>, PartError> ZipPackage::stream(const std::string& name) {
  // A second archive over the same bytes, owned by the streamed part: this package stays free
  // for other parts meanwhile.
  auto reader = open_archive(*bytes_);
  if (!reader) return std::unexpected(PartError{false, false, reader.error()});
  auto entry = open_entry(name, *reader);
  if (!entry) {
    zip_discard(*reader);
    return std::unexpected(entry.error());
  }
  std::unique_ptr<StreamedPart> part(new StreamedPart(*reader, bytes_, entry->file, name, entry->size,
                                                      std::max<std::size_t>(1, limits_.stream_chunk_bytes)));
  try {
    part->worker_ = std::thread([p = part.get()] { p->inflate(); });
  } catch (const std::system_error&) {
    part->inflate();  // no thread to be had: decompress it all here instead
  }
  return part;
}

StreamedPart::StreamedPart(zip* archive, std::shared_ptr<const std::string> package_bytes, zip_file* file,
                           std::string name, std::size_t size, std::size_t chunk)
    : archive_(archive),
      package_bytes_(std::move(package_bytes)),
      file_(file),
      name_(std::move(name)),
      size_(size),
      chunk_(chunk),
      buffer_(new char[size == 0 ? 1 : size]) {
  advise_huge_pages(buffer_.get(), size_);
}

StreamedPart::~StreamedPart() {
  cancel_.store(true);
  if (worker_.joinable()) worker_.join();
  zip_discard(archive_);
}

void StreamedPart::inflate() {
  auto publish = [this](std::size_t have) {
    ready_.store(have, std::memory_order_release);
    progress_.fetch_add(1, std::memory_order_release);
    progress_.notify_all();
  };
  auto filled = fill_and_close(file_, name_, buffer_.get(), size_, chunk_, &publish, &cancel_);
  if (!filled) error_ = filled.error();
  state_.store(filled ? 1 : 2, std::memory_order_release);
  progress_.fetch_add(1, std::memory_order_release);
  progress_.notify_all();
}

std::expected<StreamedPart::View, PartError> StreamedPart::wait_beyond(std::size_t seen) {
  for (;;) {
    // Every chunk and the end bump the progress count, so a wait on it cannot miss either.
    std::uint64_t progress = progress_.load(std::memory_order_acquire);
    int state = state_.load(std::memory_order_acquire);
    if (state == 2) return std::unexpected(error_);
    if (state == 1) return View{std::string_view(buffer_.get(), size_), true};
    std::size_t ready = ready_.load(std::memory_order_acquire);
    if (ready > seen) return View{std::string_view(buffer_.get(), ready), false};
    progress_.wait(progress, std::memory_order_acquire);
  }
}

std::expected<std::string_view, PartError> StreamedPart::wait_all() {
  for (;;) {
    auto view = wait_beyond(ready_.load(std::memory_order_acquire));  // ready_ only grows
    if (!view) return std::unexpected(view.error());
    if (view->complete) return view->bytes;
  }
}

}  // namespace morvane::xlsx
