// Reads one large survey-grid page (thousands of rows) with parse_billing_rows, then has Debian's
// python3-lxml and python3-bs4 extract the same cells from the same text, in the same run, and
// prints the timings side by side. The rows each reader found are compared, so the figures are
// for the same work.
//
//   bench_html_parse [rows=5000] [repeats=7]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "billing_generator/billing_job.hpp"

namespace {

// Like the portal's grid: a header row, rows of 21 cells with links, spans, entities and Thai
// text, and a pager row holding a nested table.
std::string grid_page(int rows) {
  // Each data row has 21 td cells. The header row has only th cells, and the pager row holds a
  // nested table, so a reader that counts td cells must skip both.
  std::string page =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Billing</title></head><body><form id='form1'>"
      "<table id='dgvServeyList' class='grid' cellspacing='0' border='1'><tr>";
  for (int i = 0; i < 21; ++i) page += "<th scope='col'>หัว " + std::to_string(i) + "</th>";
  page += "</tr>";
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    page += "<tr class='row'>";
    page += "<td><input type='image' name='dgvServeyList$ctl" + n + "$imbEdit' src='edit.png'></td>";
    page += "<td>" + n + "</td><td>&nbsp;</td><td>ว่าง</td><td><span class='flag'>x</span></td>";
    page += "<td><a href=\"javascript:__doPostBack('dgvServeyList','Select$" + n + "')\">SV" + n + "</a></td>";
    page += "<td>N-" + n + "</td><td><span>CL-" + n + "</span></td><td>POL &amp; " + n + "</td>";
    page += "<td>กข " + n + "</td><td>01/10/2567</td>";
    for (int i = 11; i < 17; ++i) page += "<td>v" + std::to_string(i) + "</td>";
    // The &nbsp; and &amp; entities and the Thai text must be decoded alike by every reader for
    // the rows to compare equal.
    page += "<td>1,2" + n + ".50</td><td>&nbsp;</td><td><b>รวม</b> " + n + "</td><td><img src='i.png'></td></tr>\n";
  }
  page += "<tr class='pager'><td colspan='21'><table><tr><td>1</td><td><a href='#'>2</a></td>"
          "<td><a href='#'>3</a></td></tr></table></td></tr></table></form></body></html>";
  return page;
}

// Reads the same file with lxml and with BeautifulSoup's html.parser and keeps rows with at least
// 20 td cells. From each it takes cells 5 to 10 and 17 to 19, stripped. It prints one JSON object
// with each reader's median, min, run count and rows plus both versions. bs4 runs a third as
// often, at least once.
constexpr const char* PYTHON_READERS = R"PY(
import json, sys, time
from statistics import median
import lxml, lxml.html, bs4
from bs4 import BeautifulSoup

path, repeats = sys.argv[1], int(sys.argv[2])
text = open(path, encoding="utf-8").read()
CELLS = (5, 6, 7, 8, 9, 10, 17, 18, 19)

def rows_of(trs, cells_of, text_of):
    out = []
    for tr in trs:
        tds = cells_of(tr)
        if len(tds) < 20:
            continue
        out.append([text_of(tds[i]).strip() for i in CELLS])
    return out

def with_lxml():
    doc = lxml.html.fromstring(text)
    # libxml2 adds no implied tbody: take the rows either way.
    trs = doc.xpath("//*[@id='dgvServeyList']/tr | //*[@id='dgvServeyList']/tbody/tr")
    return rows_of(trs, lambda tr: tr.xpath(".//td"), lambda td: td.text_content())

def with_bs4():
    soup = BeautifulSoup(text, "html.parser")
    trs = soup.select("#dgvServeyList > tr, #dgvServeyList > tbody > tr")
    return rows_of(trs, lambda tr: tr.find_all("td"), lambda td: td.get_text())

report = {"lxml_version": lxml.__version__, "bs4_version": bs4.__version__}
for name, reader, times in (("lxml", with_lxml, repeats), ("bs4", with_bs4, max(1, repeats // 3))):
    timings = []
    for _ in range(times):
        start = time.perf_counter()
        rows = reader()
        timings.append((time.perf_counter() - start) * 1000.0)
    report[name] = {"median_ms": median(timings), "min_ms": min(timings), "runs": times, "rows": rows}
print(json.dumps(report, ensure_ascii=False))
)PY";

// Returns the element at index size/2 of a sorted copy; for 7 timings that is the 4th smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string page = grid_page(rows);

  // parse_billing_rows: the first run of a process also pays for the parser's memory pools.
  std::vector<double> timings;
  std::vector<morvane::BillingRow> found;
  // Runs repeats + 1 times. The first run is kept apart as `first` and erased before the median,
  // so the median covers exactly `repeats` runs.
  for (int i = 0; i < repeats + 1; ++i) {
    auto start = std::chrono::steady_clock::now();
    found = morvane::parse_billing_rows(page);
    timings.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  const double first = timings.front();
  timings.erase(timings.begin());
  const double ours = median(timings);

  // The page and the script go to a folder named by this process id, so concurrent runs don't
  // share files. The folder is removed once the output is read.
  auto dir = std::filesystem::temp_directory_path() / ("bench-html-parse-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "page.html", std::ios::binary) << page;
  std::ofstream(dir / "readers.py") << PYTHON_READERS;
  const std::string command = "/usr/bin/python3 " + (dir / "readers.py").string() + " " +
                              (dir / "page.html").string() + " " + std::to_string(repeats);
  std::string output;
  // Reads the child's whole stdout until end of file. If popen fails the output stays empty and
  // the parse below reports no report.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  auto report = nlohmann::json::parse(output, nullptr, false);
  // With exceptions off, parse yields a discarded value on empty or malformed text instead of
  // throwing.
  if (report.is_discarded()) {
    std::cerr << "the Python readers gave no report\n";
    return 1;
  }

  nlohmann::json ours_rows = nlohmann::json::array();
  // Each BillingRow becomes an array of strings so it compares cell for cell with the Python rows.
  for (const auto& row : found) ours_rows.push_back(std::vector<std::string>(row.begin(), row.end()));
  const bool same_lxml = report["lxml"]["rows"] == ours_rows;
  const bool same_bs4 = report["bs4"]["rows"] == ours_rows;
  const double lxml_ms = report["lxml"]["median_ms"];
  const double bs4_ms = report["bs4"]["median_ms"];

  std::printf("grid page: %d rows, %.2f MB, %zu billing rows read\n", rows, page.size() / 1048576.0, found.size());
  std::printf("%-32s %10s %10s %8s\n", "reader", "median ms", "MB/s", "same rows");
  // MB/s is the page size in MiB over the median in seconds; a 5.0 MiB page read in 50 ms prints
  // 100.0.
  std::printf("%-32s %10.1f %10.1f %8s\n", "parse_billing_rows (Modest)", ours, page.size() / 1048576.0 / (ours / 1000),
              "-");
  std::printf("%-32s %10.1f %10s %8s\n", "  first run in the process", first, "", "");
  std::printf("%-32s %10.1f %10.1f %8s\n", ("python3-lxml " + report["lxml_version"].get<std::string>()).c_str(),
              lxml_ms, page.size() / 1048576.0 / (lxml_ms / 1000), same_lxml ? "yes" : "NO");
  std::printf("%-32s %10.1f %10.1f %8s\n",
              ("python3-bs4 " + report["bs4_version"].get<std::string>() + " html.parser").c_str(), bs4_ms,
              page.size() / 1048576.0 / (bs4_ms / 1000), same_bs4 ? "yes" : "NO");
  std::printf("lxml / ours: %.2fx   bs4 / ours: %.1fx\n", lxml_ms / ours, bs4_ms / ours);
  // Exit status 2 marks a run where a Python reader found different rows, so its timings are not
  // for the same work.
  return same_lxml && same_bs4 ? 0 : 2;
}
