#include <array>

#include "billing_generator/billing_job.hpp"
#include "http/html.hpp"
#include "persistence/contract_option.hpp"

namespace morvane {

namespace {

constexpr const char* ROW_SELECTOR = "#dgvServeyList > tbody > tr";
constexpr std::size_t MIN_CELLS = 20;
// Survey number, notification number, claim number, policy number, vehicle registration,
// incident date, total before tax, tax, total.
constexpr std::array<std::size_t, 9> CELL_INDEXES = {5, 6, 7, 8, 9, 10, 17, 18, 19};

}  // namespace

std::vector<BillingRow> parse_billing_rows(std::string_view html_text) {
  auto document = html::Document::parse(html_text);
  std::vector<BillingRow> rows;
  for (const auto& tr : document.select(ROW_SELECTOR)) {
    auto cells = tr.select("td");
    if (cells.size() < MIN_CELLS) continue;
    BillingRow row;
    for (std::size_t k = 0; k < CELL_INDEXES.size(); ++k)
      row[k] = trim_unicode_white_space(cells[CELL_INDEXES[k]].text());
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace morvane
