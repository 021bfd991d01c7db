// Pieces of the shell that need no window.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/shell.hpp"
#include "shell/window.hpp"
#include "support/temp_dir.hpp"

namespace morvane::shell {
namespace {

// Each case is a dropped text/uri-list whose lines end in CRLF. Only file: URIs become paths,
// percent-decoded, in their order. Comment lines and other schemes are skipped, a last line
// without CRLF still counts, and empty input gives no paths.
TEST(ShellPieces, DroppedUriListsBecomeLocalPathsInOrder) {
  struct Case {
    std::string uri_list;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"file:///tmp/a.png\r\nfile:///tmp/b%20c.xlsx\r\n", {"/tmp/a.png", "/tmp/b c.xlsx"}},
      {"# comment\r\nfile:///tmp/%E0%B8%A3%E0%B8%B9%E0%B8%9B.jpg\r\n", {"/tmp/รูป.jpg"}},
      {"https://example.com/x.png\r\nfile:///tmp/only.png", {"/tmp/only.png"}},
      {"", {}},
  };
  // Streaming the URI list names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.uri_list), c.paths) << c.uri_list;
}

// An input method that the desktop names through Xlib is kept; Xlib's own in-process method is
// no server.
TEST(ShellPieces, XlibModifiersNameAnInputMethodServerOnlyByAName) {
  struct Case {
    std::string modifiers;
    bool server;
  };
  // An "@im=" entry counts wherever it stands among the modifiers, and its value ends at the next
  // '@'. An empty value, "none", "local", or the same value under another key such as "@foo" names
  // no server.
  const std::vector<Case> cases = {
      {"@im=ibus", true},         {"@im=fcitx", true},  {"@im=SCIM", true},
      {"@foo=bar@im=uim", true},  {"@im=kinput2@foo=bar", true},
      {"", false},                {"@im=", false},      {"@im=none", false},
      {"@im=local", false},       {"@im=@foo=bar", false}, {"@foo=ibus", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_input_method_server(c.modifiers), c.server) << c.modifiers;
}

TEST(ShellPieces, DialogFilterPatternsIgnoreLetterCase) {
  // Each letter becomes a bracket pair of its lower and upper case. Dots stay literal, and a lone
  // "*" passes through unchanged. A non-letter such as '?' is bracketed alone, so the glob matches
  // it literally instead of as a wildcard.
  EXPECT_EQ(extension_pattern("png"), "*.[pP][nN][gG]");
  EXPECT_EQ(extension_pattern("JPEG"), "*.[jJ][pP][eE][gG]");
  EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(extension_pattern("*"), "*");
  EXPECT_EQ(extension_pattern("a?"), "*.[aA][?]");
}

TEST(ShellPieces, SaveNamesWithoutExtensionGetTheFiltersOne) {
  struct Case {
    std::string path;
    std::string extension;
    std::optional<std::string> completed;
  };
  // An empty optional means the typed path is kept as it is. Only the last path component is
  // examined. "csv" and "XLSX" count as extensions and keep the name. "v2", "2567" and a trailing
  // dot get the filter's extension: "billing." becomes "billing.xlsx", not "billing..xlsx". A
  // folder path, "*" or an empty extension completes nothing.
  const std::vector<Case> cases = {
      {"/home/a/billing", "xlsx", "/home/a/billing.xlsx"},
      {"/home/a/บิล ธันวาคม", "xlsx", "/home/a/บิล ธันวาคม.xlsx"},
      {"/home/a.b/billing", "xlsx", "/home/a.b/billing.xlsx"},  // a dot in the folder is no extension
      {"/home/a/billing.xlsx", "xlsx", std::nullopt},
      {"/home/a/billing.XLSX", "xlsx", std::nullopt},
      {"/home/a/report.csv", "xlsx", std::nullopt},  // a name typed with another extension is kept
      {"/home/a/บิล 31.12.2567", "xlsx", "/home/a/บิล 31.12.2567.xlsx"},  // a dotted date is no extension
      {"/home/a/billing 12.2567", "xlsx", "/home/a/billing 12.2567.xlsx"},
      {"/home/a/billing.v2", "xlsx", "/home/a/billing.v2.xlsx"},
      {"/home/a/billing.", "xlsx", "/home/a/billing.xlsx"},
      {"/home/a/", "xlsx", std::nullopt},
      {"/home/a/billing", "*", std::nullopt},
      {"/home/a/billing", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(with_extension_if_none(c.path, c.extension), c.completed) << c.path;
}

TEST(ShellPieces, OnlyTheApplicationsOwnOriginCountsAsItsPage) {
  struct Case {
    std::string uri;
    bool own;
  };
  // Only the morvane scheme with host exactly "localhost" and no port is accepted. Look-alike
  // hosts, ports, the origin text inside another URL's path or a data: URL, and other schemes are
  // all refused.
  const std::vector<Case> cases = {
      {"morvane://localhost/index.html", true},
      {"morvane://localhost/", true},
      {"morvane://localhost.evil.example/index.html", false},
      {"morvane://localhost:8080/index.html", false},
      {"morvane://other/index.html", false},
      {"http://127.0.0.1:8080/morvane://localhost/", false},
      {"asset://localhost/%2Fetc%2Fpasswd", false},
      {"about:blank", false},
      {"data:text/html,morvane://localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_origin(c.uri), c.own) << c.uri;
}

TEST(ShellPieces, BridgeMessagesNestedTooDeeplyAreRefusedWithTheirIdLargeFlatOnesPass) {
  // The builder wraps `depth` brackets in an envelope object and an args object, so the total
  // nesting is depth + 2.
  auto nested = [](std::size_t depth, char open = '[', char close = ']') {
    return "{\"id\":7,\"cmd\":\"load_config\",\"args\":{\"x\":" + std::string(depth, open) +
           std::string(depth, close) + "}}";
  };
  // The envelope and args take two levels.
  EXPECT_EQ(bridge_message_refusal(nested(MAX_BRIDGE_MESSAGE_DEPTH - 2)), std::nullopt);
  // MAX - 2 brackets give exactly MAX_BRIDGE_MESSAGE_DEPTH levels and pass, while one more level
  // is refused, so the limit is inclusive.
  EXPECT_NE(bridge_message_refusal(nested(MAX_BRIDGE_MESSAGE_DEPTH - 1)), std::nullopt);
  auto deep = bridge_message_refusal(nested(100000, '{', '}'));
  ASSERT_TRUE(deep.has_value());
  EXPECT_NE(deep->find("nested deeper than 64 levels"), std::string::npos) << *deep;
  // The id is still read from text 100000 levels deep, so reading it needs no parse of the whole
  // message.
  EXPECT_EQ(leading_message_id(nested(100000)), 7u);
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  std::string in_strings = "{\"id\":1,\"cmd\":\"x\",\"args\":{\"t\":\"" + std::string(1000, '[') + "\\\"" +
                           std::string(1000, '{') + "\"}}";
  EXPECT_EQ(bridge_message_refusal(in_strings), std::nullopt);
  // A quote that closes the string early makes the brackets after it count.
  std::string escaped_backslash = "{\"id\":1,\"args\":\"\\\\\"" + std::string(100, '[') + "}";
  EXPECT_NE(bridge_message_refusal(escaped_backslash), std::nullopt);
  // Size alone is no reason: 50 MiB of text in one argument is an ordinary message.
  std::string large = "{\"id\":3,\"cmd\":\"x\",\"args\":{\"t\":\"" + std::string(50 << 20, 'a') + "\"}}";
  EXPECT_EQ(bridge_message_refusal(large), std::nullopt);
  EXPECT_EQ(leading_message_id(large), 3u);
}

TEST(ShellPieces, TheIdOfARefusedMessageIsReadOnlyFromTheBridgesOwnForm) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> id;
  };
  // An id is read only when the text opens with {"id": followed by digits and then ',' or '}'. An
  // id placed later, no digits, a minus sign, trailing letters, text that ends after the digits,
  // or a value beyond uint64 all give no id.
  const std::vector<Case> cases = {
      {"{\"id\":12,\"cmd\":\"x\"}", 12},
      {"{\"id\":0}", 0},
      {"{\"id\":12x,\"cmd\":\"x\"}", std::nullopt},
      {"{\"id\":,\"cmd\":\"x\"}", std::nullopt},
      {"{\"cmd\":\"x\",\"id\":12}", std::nullopt},
      {"{\"id\":-1,", std::nullopt},
      {"{\"id\":12", std::nullopt},
      {"{\"id\":99999999999999999999999,", std::nullopt},
      {"[[[[", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_message_id(c.text), c.id) << c.text;
}

// The bytes at `offset` of an open file, read without moving its offset.
std::string bytes_at(int fd, off_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  // pread leaves the descriptor's offset where it was, so reading marks does not disturb later
  // reads through the same descriptor.
  const ssize_t got = ::pread(fd, bytes.data(), count, offset);
  // A failed read gives an empty string, and a short read trims the result to the bytes actually
  // got.
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

TEST(ShellPieces, LocalFilesAreOpenedWhateverTheirSizeOnlyWhenTheyAreRegular) {
  morvane::testing::TempDir dir;
  const auto image = dir.path() / "scan.png";
  // The explicit length of 10 keeps the bytes after the embedded NUL.
  std::ofstream(image, std::ios::binary) << std::string("\x89PNG\0bytes", 10);
  const auto link = dir.path() / "link.jpg";
  std::filesystem::create_symlink(image, link);
  // Larger than any buffer we would want to hold: a sparse file with marks at known places.
  const auto large = dir.path() / "scan 600dpi.bmp";
  // 100 << 20 is 104857600 bytes.
  constexpr off_t large_size = off_t{100} << 20;
  {
    std::ofstream(large, std::ios::binary) << "BM";
    // Only "BM" is written; resize_file extends the file to 100 MiB with zero bytes.
    std::filesystem::resize_file(large, large_size);
    const int fd = ::open(large.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // This mark sits at 64 << 20 = 67108864, beyond any 64 MiB prefix.
    ASSERT_EQ(::pwrite(fd, "mid", 3, off_t{64} << 20), 3);
    // Written at size - 3, "end" finishes on the file's last byte.
    ASSERT_EQ(::pwrite(fd, "end", 3, large_size - 3), 3);
    ::close(fd);
  }
  const auto fifo = dir.path() / "scan.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = dir.path() / "zero.png";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto folder = dir.path() / "folder.png";
  std::filesystem::create_directory(folder);
  const auto socket_path = dir.path() / "s.png";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most size - 1 bytes leaves the zeroed last byte as the terminator.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  // bind creates the socket file that open_regular_file must refuse.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Opened {
    std::filesystem::path path;
    std::uint64_t size;
    std::vector<std::pair<off_t, std::string>> marks;
  };
  const std::vector<Opened> opened = {
      {image, 10, {{0, std::string("\x89PNG\0bytes", 10)}}},
      {link, 10, {{0, std::string("\x89PNG\0bytes", 10)}}},  // links to files are followed
      {large, static_cast<std::uint64_t>(large_size), {{0, "BM"}, {off_t{64} << 20, "mid"}, {large_size - 3, "end"}}},
  };
  for (const auto& c : opened) {
    auto file = open_regular_file(c.path.string());
    ASSERT_TRUE(file.has_value()) << c.path << ": " << file.error();
    EXPECT_EQ(file->size(), c.size) << c.path;
    // Reading each mark through fd() checks that the descriptor reaches the whole file, including
    // the far end of the sparse one.
    for (const auto& [offset, mark] : c.marks) EXPECT_EQ(bytes_at(file->fd(), offset, mark.size()), mark) << c.path;
  }

  struct Refused {
    std::filesystem::path path;
    std::string error;
  };
  const std::vector<Refused> refused = {
      {fifo, "not a regular file"},  // would block on open without a writer
      {zero, "not a regular file"},  // would never end
      {folder, "not a regular file"},
      {socket_path, "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir.path() / "missing.png", "cannot read"},
      {"", "not a file path"},
  };
  for (const auto& c : refused) {
    auto file = open_regular_file(c.path.string());
    ASSERT_FALSE(file.has_value()) << c.path;
    // rfind at position 0 checks only that the error begins with the expected text, so more detail
    // may follow.
    EXPECT_EQ(file.error().rfind(c.error, 0), 0u) << c.path << ": " << file.error();
  }
  ::close(sock);
}

TEST(ShellPieces, AnOpenedLocalFileClosesItsDescriptorUnlessItWasHandedOver) {
  morvane::testing::TempDir dir;
  const auto image = dir.path() / "scan.png";
  std::ofstream(image) << "bytes";
  int kept = -1;
  int closed = -1;
  {
    auto first = open_regular_file(image.string());
    auto second = open_regular_file(image.string());
    ASSERT_TRUE(first && second);
    // release hands the descriptor over, and the RegularFile no longer closes it.
    kept = first->release();
    closed = second->fd();
    // After the move, the new object owns the descriptor and leaves scope holding it, so the
    // descriptor is closed there.
    RegularFile moved = std::move(*second);  // the moved-from one closes nothing
    EXPECT_EQ(moved.fd(), closed);
    EXPECT_EQ(second->fd(), -1);
  }
  // The descriptor survives its RegularFile and carries close-on-exec.
  EXPECT_EQ(::fcntl(kept, F_GETFD), FD_CLOEXEC);
  const int flags_of_closed = ::fcntl(closed, F_GETFD);
  // errno is saved at once because the assertions below may change it.
  const int error_of_closed = errno;
  EXPECT_EQ(flags_of_closed, -1);
  EXPECT_EQ(error_of_closed, EBADF);
  ::close(kept);
}

}  // namespace
}  // namespace morvane::shell
