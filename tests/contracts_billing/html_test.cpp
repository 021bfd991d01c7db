// The HTML reader and the contract options read from a billing page.
#include <gtest/gtest.h>

#include "contracts/contract_options.hpp"
#include "http/html.hpp"

namespace morvane {
namespace {

TEST(Html, SelectsInDocumentOrderWithTheImpliedTbody) {
  auto doc = html::Document::parse(
      "<table id=t><tr><td>a</td><td>b<table><tr><td>inner</td></tr></table></td></tr>"
      "<tr><td>c</td></tr></table><table id=u><tr><td>other</td></tr></table>");
  auto rows = doc.select("#t > tbody > tr");
  ASSERT_EQ(rows.size(), 2u);
  auto cells = rows[0].select("td");
  ASSERT_EQ(cells.size(), 3u);  // nested cells count, in document order
  EXPECT_EQ(cells[0].text(), "a");
  EXPECT_EQ(cells[1].text(), "binner");
  EXPECT_EQ(cells[2].text(), "inner");
  EXPECT_EQ(rows[1].select("td").at(0).text(), "c");
  EXPECT_TRUE(rows[1].select("th").empty());
}

TEST(Html, TextJoinsNestedTextAndDecodesReferencesButSkipsComments) {
  auto doc = html::Document::parse(
      "<div id=d> A<!-- hidden --><span>B<b>C</b></span>&amp;&nbsp;&#x0E01;<br>D </div>");
  auto found = doc.select("#d");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text(), " ABC&\u00A0\u0E01D ");
}

TEST(Html, AttributesAreDecodedAndMissingOnesAreNone) {
  auto doc = html::Document::parse("<select id=s><option VALUE='a&amp;b &lt;'>x<option>y</select>");
  auto options = doc.select("#s > option");
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].attribute("value"), "a&b <");
  EXPECT_EQ(options[0].attribute("Value"), "a&b <");
  EXPECT_EQ(options[1].attribute("value"), std::nullopt);
  EXPECT_EQ(options[1].text(), "y");
}

TEST(Html, BadSelectorsAndBadInputGiveNothingNeverACrash) {
  auto doc = html::Document::parse("<p id=x>hi</p>");
  EXPECT_TRUE(doc.select("#x >").empty());
  EXPECT_TRUE(doc.select("[[[").empty());
  EXPECT_TRUE(doc.select("").empty());
  EXPECT_EQ(doc.select("#x").size(), 1u);

  const std::string inputs[] = {
      "",
      "<",
      "<table id=dgvServeyList><tr><td>unterminated",
      "<<<>>></td></tr></tbody>&#xFFFFFFFF;&bogus;<!-- <![CDATA[",
      std::string("<p>\0\xFF\xFE\xC3</p>", 10),
      std::string(100000, '<') + std::string(100000, '>'),
  };
  for (const auto& input : inputs) {
    auto d = html::Document::parse(input);
    for (auto& e : d.select("p, td, tr")) (void)e.text();
    SUCCEED();
  }
}

TEST(Html, DeepNestingDoesNotExhaustTheStack) {
  std::string text = "<div id=top>";
  for (int i = 0; i < 20000; ++i) text += "<span>";
  text += "deep";
  auto doc = html::Document::parse(text);
  auto top = doc.select("#top");
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].text(), "deep");
}

TEST(ContractOptions, ReadsTheDropdownInOrderAndSkipsWhatItMust) {
  const std::string page =
      "<html><body><select id='ddContractName'>"
      "<option value='All'>-- all --</option>"
      "<option value='DD-1'>choose</option>"
      "<option>no value</option>"
      "<option value='2'>\n   กรุงเทพประกันภัย \u3000</option>"
      "<option value=' 11 '><b>กรุงไทย</b>&nbsp;พานิช&nbsp;</option>"
      "<option value='all'>lower case is kept</option>"
      "<option value='2'>twice</option>"
      "<option value=''></option>"
      "<optgroup label='g'><option value='9'>grouped</option></optgroup>"
      "</select><select id='other'><option value='7'>elsewhere</option></select></body></html>";
  auto options = contract_options_from_page(page);
  std::vector<ContractOption> expected = {
      {"2", "กรุงเทพประกันภัย"}, {" 11 ", "กรุงไทย\u00A0พานิช"}, {"all", "lower case is kept"},
      {"2", "twice"},           {"", ""},
  };
  EXPECT_EQ(options, expected);
}

TEST(ContractOptions, PageWithoutTheDropdownGivesNone) {
  EXPECT_TRUE(contract_options_from_page("<html><body><p>Session expired</p></body></html>").empty());
  EXPECT_TRUE(contract_options_from_page("\xFF\xFE garbage <select").empty());
}

}  // namespace
}  // namespace morvane
