// The billing workbook written and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <zip.h>

#include "support/shared_folder_links.hpp"
#include "support/temp_dir.hpp"
#include "workbook/billing_workbook.hpp"
#include "workbook/fixtures.hpp"
#include "workbook/survey_numbers.hpp"
#include "workbook/xlsx_reader.hpp"

namespace morvane {
namespace {

using testing::TempDir;

// Opens the package read-only with libzip and returns the bytes of the named part, or an empty
// string when the package will not open or holds no part of that name; the archive is discarded
// rather than closed, so looking inside never writes the file back.
std::string part_of(const std::filesystem::path& path, const std::string& name) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (za == nullptr) return "";
  std::string out;
  zip_stat_t st;
  if (zip_stat(za, name.c_str(), 0, &st) == 0) {
    zip_file_t* f = zip_fopen(za, name.c_str(), 0);
    // The string is sized from the part's stat first, so one zip_fread fills it whole.
    out.resize(st.size);
    zip_fread(f, out.data(), out.size());
    zip_fclose(f);
  }
  zip_discard(za);
  return out;
}

// Builds the cells the reader should give for a workbook of these rows: the nine header texts in
// row 1, then row r of the input at sheet row r + 2, columns counted from 1, and no cell for an
// empty text. For example, the second input row's fifth text is expected at row 3, column 5.
std::vector<xlsx::SheetCell> expected_cells(const std::vector<BillingRow>& rows) {
  std::vector<xlsx::SheetCell> cells;
  for (std::uint32_t c = 0; c < 9; ++c) cells.push_back({1, c + 1, std::string(BILLING_HEADERS[c])});
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (std::uint32_t c = 0; c < 9; ++c)
      if (!rows[r][c].empty()) cells.push_back({r + 2, c + 1, rows[r][c]});
  return cells;
}

// Counts every entry directly inside the folder, files and subfolders alike, so a temporary file
// left beside the output shows as one entry more.
std::size_t files_in(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(BillingWorkbook, RoundTripCellForCell) {
  TempDir dir;
  auto path = dir / "billing.xlsx";
  // The second and fourth rows hold texts that a spreadsheet would take as a number, boolean,
  // formula, markup or one of the format's own escapes; matching them cell for cell shows that
  // each was stored and read back as the same text.
  const std::vector<BillingRow> rows = {
      {"S6701-0001", "N-1", "C-1", "P-1", "กข 1234 กรุงเทพมหานคร", "01/02/2567", "1,234.50", "86.42", "1,320.92"},
      {"00123", "", "1e5", "TRUE", "=A1+1", "<b>&amp;</b>", "  spaced  ", "line\nbreak", "tab\there"},
      {"S6701-0001", "N-2", "C-2", "P-2", "ทะเบียน", "31/12/2566", "0", "0.00", "-5"},
      // Texts that look like the format's own escapes, and a control character.
      {"_x0041_", "_x005F_x0041_", "a_x00e9_b_x", "ctl\x01char", "_x12", "#N/A", "true", "1.5E+3", "'quoted"},
  };
  auto written = write_xlsx(rows, path.string());
  ASSERT_TRUE(written.has_value()) << written.error();

  auto cells = xlsx::read_first_sheet_cells(path.string());
  ASSERT_TRUE(cells.has_value()) << cells.error().detail;
  EXPECT_EQ(*cells, expected_cells(rows));

  // One sheet named Billing, and no cell stored as a number, boolean or formula.
  std::string workbook = part_of(path, "xl/workbook.xml");
  EXPECT_NE(workbook.find("name=\"Billing\""), std::string::npos);
  // The second search starts one byte past the first sheet element, so finding another one means
  // the workbook lists more than one sheet.
  EXPECT_EQ(workbook.find("<sheet ", workbook.find("<sheet ") + 1), std::string::npos);
  std::string sheet = part_of(path, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(sheet.find("<f>"), std::string::npos);
  std::size_t cell_count = 0, text_cells = 0;
  // Each cell's opening tag runs to the next '>', and the shared-string type is looked for only
  // inside that tag, so a matching text in the cell's content is not counted.
  for (auto p = sheet.find("<c "); p != std::string::npos; p = sheet.find("<c ", p + 1)) {
    ++cell_count;
    auto end = sheet.find('>', p);
    if (sheet.substr(p, end - p).find("t=\"s\"") != std::string::npos) ++text_cells;
  }
  // Nine header cells plus nine for each of the four rows makes 45; the empty second text of the
  // second row gets no cell, which leaves 44.
  EXPECT_EQ(cell_count, 9u + 9u * 4u - 1u);  // the one empty text leaves its cell empty
  EXPECT_EQ(text_cells, cell_count);
  EXPECT_EQ(sheet.find(" s=\""), std::string::npos) << "no cell format";

  // The survey column of the billing workbook reads as survey numbers.
  auto numbers = read_survey_numbers(path.string());
  ASSERT_TRUE(numbers.has_value()) << numbers.error();
  // The survey column is the first one, so these are the first texts of the four rows in order,
  // with the repeated number kept twice.
  EXPECT_EQ(*numbers, (std::vector<std::string>{"S6701-0001", "00123", "S6701-0001", "_x0041_"}));
}

TEST(BillingWorkbook, FirstHeaderIsTheSurveyColumnHeader) {
  // The round trip above reads the export back as survey numbers, which needs the billing
  // workbook's first header to be the survey column's header.
  EXPECT_EQ(BILLING_HEADERS[0], SURVEY_COLUMN_HEADER);
  EXPECT_EQ(BILLING_HEADERS[8], "รวม");
}

TEST(BillingWorkbook, NoRowsGivesTheHeaderRowAlone) {
  TempDir dir;
  auto path = dir / "empty.xlsx";
  ASSERT_TRUE(write_xlsx(std::vector<BillingRow>{}, path.string()).has_value());
  auto cells = xlsx::read_first_sheet_cells(path.string());
  ASSERT_TRUE(cells.has_value());
  EXPECT_EQ(*cells, expected_cells({}));
  // A workbook with only its header row is written and read without trouble, yet validation still
  // refuses it because it holds no survey number.
  EXPECT_EQ(validate_excel_file(path.string()).error(), "ไม่พบเลขสำรวจในไฟล์");
}

TEST(BillingWorkbook, ReplacesAnExistingFileWhole) {
  TempDir dir;
  auto path = dir / "out.xlsx";
  // Two hundred rows make the first file much larger than the second, so any part of it that
  // outlived the replacement would show up in the read-back.
  std::vector<BillingRow> many(200, BillingRow{"S", "N", "C", "P", "V", "D", "1", "2", "3"});
  ASSERT_TRUE(write_xlsx(many, path.string()).has_value());
  ::chmod(path.c_str(), 0640);
  const std::vector<BillingRow> one = {{"ONLY", "N", "C", "P", "V", "D", "1", "2", "3"}};
  // The mode was set to 0640 by hand before this second write, so the mode checked at the end can
  // only have come from the replaced file and not from the default for a new file.
  ASSERT_TRUE(write_xlsx(one, path.string()).has_value());
  auto cells = xlsx::read_first_sheet_cells(path.string());
  ASSERT_TRUE(cells.has_value());
  EXPECT_EQ(*cells, expected_cells(one));
  // Only out.xlsx may remain, so the temporary file used for the replacement is gone.
  EXPECT_EQ(files_in(dir.path()), 1u) << "no temporary file left behind";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its mode";
}

TEST(BillingWorkbook, PathThroughASymbolicLinkReplacesTheLinkedFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  auto real = dir / "real" / "billing.xlsx";
  testing::write_bytes(real, "old");
  auto link = dir / "link.xlsx";
  std::filesystem::create_symlink(real, link);
  const std::vector<BillingRow> rows = {{"S1", "", "", "", "", "", "", "", ""}};
  ASSERT_TRUE(write_xlsx(rows, link.string()).has_value());
  // The link itself must stay a link, and the real folder must hold just the replaced file, with
  // no temporary file beside it.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  auto cells = xlsx::read_first_sheet_cells(real.string());
  ASSERT_TRUE(cells.has_value());
  EXPECT_EQ(*cells, expected_cells(rows));
  EXPECT_EQ(files_in(dir / "real"), 1u);
}

// The export follows a link in a folder that is sticky and writable by all only where the
// kernel's protected-links rule would: another user's link there, at whichever hop of the chain,
// fails the save with its own text and leaves the clerk's file and every link as they were.
TEST(BillingWorkbook, ALinkInASharedFolderIsFollowedOnlyAsTheKernelWould) {
  // Links owned by another user can only be planted as root, so without root the test is skipped
  // rather than passed.
  if (::geteuid() != 0) GTEST_SKIP() << "the links of other users are made with lchown, which needs root";
  const std::vector<BillingRow> rows = {{"S1", "", "", "", "", "", "", "", ""}};
  // Each case says by followed whether the save should go through the chain; SCOPED_TRACE puts its
  // description on every failure inside the loop.
  for (const auto& c : testing::shared_link_cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directories(dir / "out");
    const auto path = dir / "out" / "billing.xlsx";
    const auto chain = testing::plant_chain(dir.path(), path, c);
    ASSERT_FALSE(chain.victim.empty()) << "the chain could not be made";
    // The snapshot covers the output folder, the victim's folder and the folder of the deciding
    // link, so a changed link or entry at any hop, or a temporary file left in any of them, shows
    // in the comparison at the end.
    const std::vector<std::filesystem::path> folders = {dir / "out", chain.victim.parent_path(),
                                                        chain.deciding_link.parent_path()};
    const auto before = testing::chain_state(folders);

    auto result = write_xlsx(rows, path.string());
    if (c.followed) {
      ASSERT_TRUE(result.has_value()) << result.error();
      auto cells = xlsx::read_first_sheet_cells(chain.victim.string());
      ASSERT_TRUE(cells.has_value());
      EXPECT_EQ(*cells, expected_cells(rows));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "Failed to save Excel: the symbolic link " + chain.deciding_link.string() +
                                    " belongs to another user in a shared folder and is not followed");
      // A refused save must leave the victim file with the text it was planted with.
      EXPECT_EQ(testing::file_text(chain.victim), testing::VICTIM_TEXT);
    }
    EXPECT_EQ(testing::chain_state(folders), before) << "a link or entry changed, or a temporary file stayed";
  }
}

// What sits at the output path, made in a fresh folder; the text the save must fail with.
struct SpecialTarget {
  // Label for SCOPED_TRACE and for the line printed when the case cannot be made.
  const char* name;
  bool (*make)(const std::filesystem::path& at);  // false: cannot be made on this machine
  // The text expected after the "Failed to save Excel: " prefix.
  std::string reason;
};

// Creates a named pipe at the path; false when mkfifo fails, which leaves the case out.
bool make_fifo(const std::filesystem::path& at) { return ::mkfifo(at.c_str(), 0644) == 0; }

TEST(BillingWorkbook, OnlyAnAbsentOrRegularTargetIsReplaced) {
  const std::vector<SpecialTarget> cases = {
      {"folder", [](const auto& at) { return std::filesystem::create_directory(at); },
       "the path is a folder, not a regular file"},
      {"fifo", make_fifo, "the path is a named pipe, not a regular file"},
      {"device",
       [](const auto& at) {
         // A null device of our own: the real /dev/null is not put at risk by a regression.
         return ::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       },
       "the path is a device, not a regular file"},
      {"dangling link", [](const auto& at) {
         // A link to a name that is never created, so it points at nothing.
         std::filesystem::create_symlink(at.parent_path() / "gone.xlsx", at);
         return true;
       },
       "the path is a symbolic link to nothing"},
      {"self loop", [](const auto& at) {
         // A link whose target is itself, so following it loops at the first step.
         std::filesystem::create_symlink(at, at);
         return true;
       }, "the path is a symbolic link loop"},
      {"two-link loop",
       [](const auto& at) {
         // The path points to "other", made next, which points back to the path, so the loop takes
         // two hops.
         std::filesystem::create_symlink(at.parent_path() / "other", at);
         std::filesystem::create_symlink(at, at.parent_path() / "other");
         return true;
       },
       "the path is a symbolic link loop"},
      {"link to fifo",
       [](const auto& at) {
         // The link is made before the pipe it names, so only mkfifo can make the case fail.
         std::filesystem::create_symlink(at.parent_path() / "pipe", at);
         return make_fifo(at.parent_path() / "pipe");
       },
       "the path is a symbolic link to a named pipe"},
      {"link to folder",
       [](const auto& at) {
         // A real folder that the path reaches through a link, unlike the first case where the
         // folder sits at the path itself.
         std::filesystem::create_directory(at.parent_path() / "sub");
         std::filesystem::create_symlink(at.parent_path() / "sub", at);
         return true;
       },
       "the path is a symbolic link to a folder"},
  };
  const std::vector<BillingRow> rows = {{"S1", "", "", "", "", "", "", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "out.xlsx";
    // A case this machine cannot make, such as a device node without the rights mknod needs, is
    // printed and skipped instead of failed.
    if (!c.make(path)) {
      std::printf("%s: cannot be made here, left out\n", c.name);
      continue;
    }
    struct stat before {};
    // lstat describes the entry at the path itself and not what a link points to, so it works for
    // dangling and looping links and shows a replaced link as a new inode.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    std::error_code ec;
    // With an error code, read_symlink gives an empty path for an entry that is not a link, so the
    // same comparison after the save holds for links and other entries alike.
    auto link_before = std::filesystem::read_symlink(path, ec);
    std::size_t entries = files_in(dir.path());

    auto result = write_xlsx(rows, path.string());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Failed to save Excel: " + c.reason);

    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the entry at the path was replaced";
    EXPECT_EQ(std::filesystem::read_symlink(path, ec), link_before);
    // Compared with the count taken before the save, this catches a temporary file left beside the
    // target.
    EXPECT_EQ(files_in(dir.path()), entries) << "nothing created beside it";
  }
}

TEST(BillingWorkbook, AnEmptyPathOrOneWithANulIsRefused) {
  TempDir dir;
  // A save at an empty path would reserve its temporary file in the working folder: watch it.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct Restore {
    std::filesystem::path to;
    ~Restore() { std::filesystem::current_path(to); }
  } restore{previous};

  // The first path has the five bytes "\0.txt" after a NUL; a save that stopped at the NUL would
  // create out.xlsx in this folder, which the count of zero catches.
  const std::pair<std::string, std::string> cases[] = {
      {(dir / "out.xlsx").string() + std::string("\0.txt", 5), "the path holds a NUL character"},
      {"", "no path was given"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(reason);
    auto result = write_xlsx(std::vector<BillingRow>{}, path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Failed to save Excel: " + reason);
    EXPECT_EQ(files_in(dir.path()), 0u) << "nothing written at the part before the NUL nor in the working folder";
  }
}

TEST(BillingWorkbook, SaveFailuresLeaveNothingBehind) {
  TempDir dir;
  const std::vector<BillingRow> rows = {{"S1", "", "", "", "", "", "", "", ""}};

  auto missing = dir / "no-such-folder" / "out.xlsx";
  auto result = write_xlsx(rows, missing.string());
  ASSERT_FALSE(result.has_value());
  // The error ends with the system's text for the missing folder, and nothing is created at the
  // path.
  EXPECT_EQ(result.error(), "Failed to save Excel: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(missing));

  // A target that cannot be replaced (a folder) keeps what it had and no temporary file stays.
  auto folder = dir / "taken.xlsx";
  std::filesystem::create_directory(folder);
  testing::write_bytes(folder / "keep.txt", "kept");
  result = write_xlsx(rows, folder.string());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to save Excel: ")) << result.error();
  EXPECT_EQ(testing::read_bytes(folder / "keep.txt"), "kept");
  // The folder itself is still the only entry, so no temporary file stayed beside it.
  EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(BillingWorkbook, CellFailuresComeBeforeTheFileIsTouched) {
  TempDir dir;
  auto path = dir / "out.xlsx";
  testing::write_bytes(path, "previous contents");
  std::vector<BillingRow> rows = {{"S1", "", "", "", "", "", "", "", ""}, {"S2", "", "", "", "", "", "", "", ""}};
  // Forty thousand characters pass the cell limit, so the second row's fifth cell makes the whole
  // write fail before the old file is touched.
  rows[1][4] = std::string(40000, 'x');  // beyond the 32,767 characters a cell may hold
  auto result = write_xlsx(rows, path.string());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to write cell: ")) << result.error();
  EXPECT_GT(result.error().size(), std::string("Failed to write cell: ").size());
  EXPECT_EQ(testing::read_bytes(path), "previous contents");
  EXPECT_EQ(files_in(dir.path()), 1u);

  // This overload takes the path first and its own headers; a copy of the standard headers with a
  // ninth one too long shows that headers are checked like cells, under their own prefix.
  std::array<std::string_view, 9> headers = BILLING_HEADERS;
  std::string long_header(40000, 'h');
  headers[8] = long_header;
  result = write_xlsx(path.string(), headers, std::vector<BillingRow>{});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to write header: ")) << result.error();
  EXPECT_EQ(testing::read_bytes(path), "previous contents");

  // The cell check comes before the save: a missing folder is not reported for a bad cell.
  result = write_xlsx(rows, (dir / "nowhere" / "x.xlsx").string());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to write cell: ")) << result.error();
}

}  // namespace
}  // namespace morvane
