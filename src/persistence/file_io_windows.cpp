// Whole-file reading and writing on Windows, through the Win32 file API: an exclusive create of the
// temporary file (CREATE_NEW; the C library's "x" mode is not dependable), wide names throughout,
// and the system's own error texts for GetLastError codes.
#ifdef _WIN32

#include "persistence/file_io_windows.hpp"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <random>
#include <vector>

#include "persistence/file_io.hpp"
#include "core/process_alive.hpp"
#include "platform/utf16_windows.hpp"

namespace morvane {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  bool close() {
    if (!valid()) return true;
    bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

std::filesystem::path temporary_sibling(const std::filesystem::path& file) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::wstring suffix;
  for (auto bits = rng(); suffix.size() < 16; bits >>= 4) suffix.push_back(L"0123456789abcdef"[bits & 15]);
  // ".NAME.PID-RANDOM.tmp", as on POSIX: the next save's sweep tells a killed save's leftover by its pid.
  return file.parent_path() / (L"." + file.filename().native() + L"." + std::to_wstring(current_process_id()) + L"-" +
                               suffix + L".tmp");
}

}  // namespace

std::optional<std::string> read_file_whole(const std::filesystem::path& file, std::size_t max_bytes) {
  Handle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid() || GetFileType(handle.get()) != FILE_TYPE_DISK) return std::nullopt;
  std::string content;
  char buffer[8192];
  DWORD got = 0;
  while (true) {
    if (!ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    content.append(buffer, got);
    if (content.size() > max_bytes) return std::nullopt;  // refused whole, never cut
  }
  return content;
}

namespace {

// 0 on success, else the GetLastError code of the step that failed.
DWORD replace_through(const std::filesystem::path& file, const std::filesystem::path& temporary,
                      std::string_view text) {
  Handle handle(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return GetLastError();  // not ours: left alone

  auto give_up = [&](DWORD code) {
    handle.close();
    DeleteFileW(temporary.c_str());
    return code != 0 ? code : ERROR_WRITE_FAULT;
  };
  for (std::size_t done = 0; done < text.size();) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(handle.get(), text.data() + done, chunk, &written, nullptr)) return give_up(GetLastError());
    if (written == 0) return give_up(ERROR_WRITE_FAULT);
    done += written;
  }
  if (!FlushFileBuffers(handle.get())) return give_up(GetLastError());
  if (!handle.close()) return give_up(GetLastError());
  if (!MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return give_up(GetLastError());
  }
  return 0;
}

Result<void> outcome(DWORD code) {
  if (code != 0) return fail(platform::windows_error_text(code));
  return {};
}

}  // namespace

Result<void> replace_file_through(const std::filesystem::path& file, const std::filesystem::path& temporary,
                                  std::string_view text) {
  return outcome(replace_through(file, temporary, text));
}

Result<void> write_file_whole(const std::filesystem::path& file, std::string_view text) {
  remove_stale_temporaries(file);
  // A name taken by another file (left by a crash, or planted) is passed over, never reused.
  DWORD code = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    code = replace_through(file, temporary_sibling(file), text);
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  return outcome(code);
}

namespace {

// The user this process runs as, and the owner it gives the files it creates (an elevated process
// makes them the Administrators group's): a file owned by either is one of ours.
std::vector<std::vector<BYTE>> own_owner_sids() {
  std::vector<std::vector<BYTE>> sids;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sids;
  for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size)) continue;
    // TOKEN_USER and TOKEN_OWNER both begin with the SID's address.
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    if (!IsValidSid(sid)) continue;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    sids.emplace_back(bytes, bytes + GetLengthSid(sid));
  }
  CloseHandle(token);
  return sids;
}

}  // namespace

bool is_own_regular_file(const std::filesystem::path& entry) {
  // A link or junction is a reparse point; a folder or device is no file we wrote.
  const DWORD attributes = GetFileAttributesW(entry.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
    return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(entry.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool ours = false;
  if (owner != nullptr && IsValidSid(owner)) {
    for (auto& sid : own_owner_sids()) ours = ours || EqualSid(owner, sid.data());
  }
  LocalFree(descriptor);
  return ours;
}

}  // namespace morvane

#endif
