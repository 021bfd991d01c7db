/*
 * Builds workbook files for the tests in two ways. package lists the parts of a minimal
 * spreadsheet package as name and bytes pairs (content types, root relationships, workbook,
 * workbook relationships, each sheet and optional shared strings), worksheet, shared_strings and
 * inline_cell give the XML for those parts, and write_zip stores the list with libzip;
 * write_with_xlsxwriter instead makes an ordinary workbook through libxlsxwriter. read_bytes and
 * write_bytes let a test patch the stored bytes between writing and reading. PrintTo makes gtest
 * print a SheetCell as {row,column,"text"} in failure messages.
 */
#pragma once
// Workbooks made by the tests themselves: hand-made packages through libzip (for what a
// spreadsheet writer would not produce: inline strings, rich text, a lying dimension, broken
// parts) and ordinary ones through libxlsxwriter.
#include <xlsxwriter.h>
#include <zip.h>

#include <ostream>

#include "workbook/xlsx_reader.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace morvane::testing {

using Part = std::pair<std::string, std::string>;  // name, bytes

// Writes the parts in order into a new archive at the path, replacing any file there, and throws
// on any libzip failure after discarding the archive. The buffers are given with 0 for freeing, so
// the data stays owned by the caller's strings, which live until zip_close has read them.
inline void write_zip(const std::filesystem::path& path, const std::vector<Part>& parts) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, bytes] : parts) {
    zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    // ZIP_FL_OVERWRITE makes a later part of the same name replace the earlier one, so a test that
    // needs two entries of one name has to rename them in the stored bytes afterwards.
    if (src == nullptr || zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      // A source that zip_file_add refused still belongs to the caller and is freed here.
      zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    throw std::runtime_error("zip_close failed");
  }
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline const std::string kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const std::string kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const std::string kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// before is placed between the root element and sheetData, where elements such as dimension go.
inline std::string worksheet(const std::string& sheet_data_inner, const std::string& before = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" + kMainNs +
         "\" xmlns:r=\"" + kRelNs + "\">" + before + "<sheetData>" + sheet_data_inner + "</sheetData></worksheet>";
}

// Each entry is the raw inner XML of one si element, so a plain t or a run of rich-text r elements
// can be given alike.
inline std::string shared_strings(const std::vector<std::string>& si_inner) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + kMainNs + "\">";
  for (const auto& s : si_inner) out += "<si>" + s + "</si>";
  return out + "</sst>";
}

// A package with the given sheets, listed in this order; each sheet is (name, part bytes).
// sharedStrings is added when `sst` is not empty.
inline std::vector<Part> package(const std::vector<std::pair<std::string, std::string>>& sheets,
                                 const std::string& sst = "", const std::string& workbook_pr = "") {
  std::vector<Part> parts;
  std::string types = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
  parts.emplace_back("[Content_Types].xml", types);
  parts.emplace_back("_rels/.rels",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + kPkgRelNs +
                         "\"><Relationship Id=\"rId1\" Type=\"" + kRelNs +
                         "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  std::string wb = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" +
                   kRelNs + "\">" + workbook_pr + "<sheets>";
  std::string rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + kPkgRelNs + "\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Sheet i gets sheetId i + 1, relationship rId(i + 1) and part sheet(i + 1).xml, so the first
    // sheet listed is sheet1.xml reached through rId1; the shared strings use rIdS, which no sheet
    // number can produce.
    std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelNs + "/worksheet\" Target=\"worksheets/sheet" + n +
            ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml", sheets[i].second);
  }
  wb += "</sheets></workbook>";
  if (!sst.empty()) {
    rels += "<Relationship Id=\"rIdS\" Type=\"" + kRelNs + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts.emplace_back("xl/sharedStrings.xml", sst);
  }
  rels += "</Relationships>";
  // The workbook and its relationships are complete only after the loop, so they come last in the
  // part list.
  parts.emplace_back("xl/workbook.xml", wb);
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  return parts;
}

// The text goes in without escaping, so callers pass text that is already valid XML;
// xml:space="preserve" keeps leading and trailing blanks.
inline std::string inline_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + text + "</t></is></c>";
}

// One cell written by libxlsxwriter: a text, a number, or a boolean.
struct Boolean {
  bool value;
};
using CellValue = std::variant<std::string, double, Boolean>;
struct Cell {
  // Rows and columns are counted from 0 here, while the SheetCell results of the reader count from
  // 1.
  lxw_row_t row;  // from 0
  lxw_col_t col;  // from 0
  CellValue value;
};

// A workbook with the given sheets (first is first), each holding its cells.
inline void write_with_xlsxwriter(const std::filesystem::path& path,
                                  const std::vector<std::pair<std::string, std::vector<Cell>>>& sheets) {
  // Sheets are added in list order, so the first pair becomes the first sheet; the file is only
  // written by workbook_close, whose failure throws.
  lxw_workbook* wb = workbook_new(path.c_str());
  for (const auto& [name, cells] : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
    for (const auto& c : cells) {
      if (auto s = std::get_if<std::string>(&c.value)) worksheet_write_string(ws, c.row, c.col, s->c_str(), nullptr);
      else if (auto d = std::get_if<double>(&c.value)) worksheet_write_number(ws, c.row, c.col, *d, nullptr);
      else worksheet_write_boolean(ws, c.row, c.col, std::get<Boolean>(c.value).value, nullptr);
    }
  }
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("workbook_close failed");
}

// The survey column header that header_sheet places in A1 and that check_consistent looks for in
// the header row.
inline const std::string kHeader = "เลขเรื่องเซอร์เวย์";

}  // namespace morvane::testing

namespace morvane::xlsx {
// gtest finds PrintTo by argument-dependent lookup, which is why it sits in the namespace of
// SheetCell.
inline void PrintTo(const SheetCell& c, std::ostream* os) {
  *os << "{" << c.row << "," << c.column << ",\"" << c.text << "\"}";
}
}  // namespace morvane::xlsx
