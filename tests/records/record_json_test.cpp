/*
 * Tests the JSON readers, decoders and writers of the record layer. Most tests are case tables:
 * each text goes to a parse_* reader, and the test checks either the decoded fields or that the
 * error text contains an expected fragment. The decode_*_arg tests pass an already parsed json
 * args object plus a command name. Their errors must start with "invalid args `key` for command
 * `cmd`:" and then give the inner reason. The writer tests pin the exact compact output and check
 * that written text reads back to equal records.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/record_json.hpp"

namespace morvane {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// The error text, or a marker that fails every comparison when there was none.
template <class T>
std::string error_of(const Result<T>& result) {
  // Returns a marker on success so that an unexpected success fails an EXPECT_EQ against an error
  // text, instead of calling error() on a result that holds a value.
  return result ? std::string("<no error>") : result.error();
}

// An error is expected when `error` is set: the reader's text must contain it.
struct AppConfigCase {
  std::string text;
  // These defaults match what the reader gives for absent members: "{}" and "[]" expect remember
  // true and headless false, and write_app_config({}) writes the same pair.
  bool remember = true;
  bool headless = false;
  // Null means the case must succeed and its two fields are compared. Otherwise the reader must
  // fail and its error must contain this fragment.
  const char* error = nullptr;
};

TEST(AppConfigReader, ObjectAndArrayFormsDefaultsAndRefusals) {
  // deep_ok and deep_bad differ by exactly one level of nesting, so together they pin where the
  // reader's recursion limit falls. very_deep, at 200001 levels, must be refused with the same
  // error.
  const std::string deep_ok = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  const std::string deep_bad = "{\"x\":" + std::string(128, '[') + std::string(128, ']') + "}";
  const std::string very_deep = "[" + std::string(200000, '[') + std::string(200000, ']') + "]";
  // Rows that give only the text expect the defaults. Keys are matched case-sensitively and after
  // unescaping, and unknown keys are skipped whatever they hold. Duplicate known keys, trailing
  // bytes, NUL, a byte-order mark, bad UTF-8, lone surrogates and number overflow are all refused.
  const std::vector<AppConfigCase> cases = {
      {"{}"},
      {"[]"},
      {"[false]", false, false},
      {"[false,true]", false, true},
      {"{\"remember\":false}", false, false},
      {"{\"headless\":true,\"remember\":false}", false, true},
      {"{\"Remember\":false}"},  // differs in case: an unknown key, skipped
      {"{\"remem\\u0062er\":false}", false, false},  // keys compare after unescaping
      {"{\"remember\\u0000\":false}"},
      {" \t\r\n{\"headless\":true}\n\r\t ", true, true},
      // unknown keys are skipped whatever they hold, duplicates inside them included
      {"{\"x\":{\"a\":[1,{\"b\":null}],\"a\":2},\"x\":3,\"headless\":true}", true, true},
      {"{\"x\":123456789012345678901234567890,\"remember\":false}", false, false},
      {deep_ok},
      {"[true,true,true]", true, false, "invalid length 3"},
      {"{\"remember\":null}", true, false, "invalid type: null, expected a boolean"},
      {"{\"remember\":\"true\"}", true, false, "invalid type: string, expected a boolean"},
      {"{\"remember\":1}", true, false, "invalid type: integer `1`, expected a boolean"},
      {"[1]", true, false, "expected a boolean"},
      {"{\"remember\":true,\"remember\":false}", true, false, "duplicate field `remember`"},
      {"null", true, false, "invalid type: null, expected struct AppConfig"},
      {"true", true, false, "expected struct AppConfig"},
      {"\"{}\"", true, false, "expected struct AppConfig"},
      {"12", true, false, "expected struct AppConfig"},
      {"", true, false, "end of input"},
      {" \n\t", true, false, "end of input"},
      {"{} x", true, false, "trailing characters at line 1, column 4"},
      {"{}\n\n {}", true, false, "trailing characters at line 3, column 2"},
      {"{}\v", true, false, "trailing characters"},
      {"{}\f", true, false, "trailing characters"},
      {"{}\xC2\xA0", true, false, "trailing characters"},
      {"{}\0"s, true, false, "NUL at line 1 column 3"},
      {"{\"headless\":true}\n\0{x"s, true, false, "NUL at line 2 column 1"},
      {"{\"a\":\"\0\"}"s, true, false, "NUL"},
      {"\xEF\xBB\xBF{}", true, false, "line 1 column 1"},
      {"{\"remember\":true", true, false, "syntax error"},
      {"{\"remember\":tru}", true, false, "syntax error"},
      {"{\"remember\":true,}", true, false, "syntax error"},
      {"{'remember':true}", true, false, "syntax error"},
      {"{\"remember\":true} // note", true, false, "trailing characters"},
      {"{\"a\":\"\xFF\"}", true, false, "UTF-8"},
      {"{\"a\":\"\xED\xA0\x80\"}", true, false, "UTF-8"},
      {"{\"a\":\"\xC0\xAF\"}", true, false, "UTF-8"},
      {"{\"a\":\"\\ud800\"}", true, false, "surrogate"},
      {"{\"a\":\"\\udc00x\"}", true, false, "surrogate"},
      {"{\"a\":1e400}", true, false, "overflow"},
      {"{\"a\":01}", true, false, "syntax error"},
      {deep_bad, true, false, "recursion limit"},
      {very_deep, true, false, "recursion limit"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 80 characters because very_deep is 400002 characters long.
    SCOPED_TRACE(c.text.substr(0, 80));
    auto result = parse_app_config(c.text);
    if (c.error) {
      // An ASSERT inside the loop returns from the whole test, so the first case that succeeds or
      // fails wrongly skips every case after it.
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->remember, c.remember);
      EXPECT_EQ(result->headless, c.headless);
    }
  }
}

struct LayoutCase {
  std::string text;
  // first and pager are only compared when error is null; the rows that expect an error leave them
  // at zero.
  std::int32_t first = 0;
  std::int32_t pager = 0;
  const char* error = nullptr;
};

// Both layout readers get every case and must agree on success or failure. Values must fit a
// signed 32-bit integer: 2147483647 and -2147483648 pass, and one past either end is refused. Any
// float form is refused even when it is integral (3.0, 3e0, -0.0), while "-0" reads as 0.
TEST(LayoutReaders, SignedThirtyTwoBitRules) {
  const std::vector<LayoutCase> cases = {
      {"{\"firstDataRow\":3,\"paginationRow\":14}", 3, 14},
      {"[3,14]", 3, 14},
      {"{\"paginationRow\":14,\"extra\":[1.5],\"firstDataRow\":3}", 3, 14},
      {"{\"firstDataRow\":-1,\"paginationRow\":-1}", -1, -1},
      {"[2147483647,-2147483648]", 2147483647, -2147483648},
      {"[-0,0]", 0, 0},
      {"{\"firstDataRow\":3}", 0, 0, "missing field `paginationRow`"},
      {"{\"paginationRow\":3}", 0, 0, "missing field `firstDataRow`"},
      {"{}", 0, 0, "missing field `firstDataRow`"},
      {"[2147483648,1]", 0, 0, "invalid value: integer `2147483648`, expected i32"},
      {"[-2147483649,1]", 0, 0, "invalid value: integer `-2147483649`, expected i32"},
      {"[18446744073709551615,1]", 0, 0, "invalid value"},
      {"[99999999999999999999999999,1]", 0, 0, "invalid value"},
      {"[-99999999999999999999999999,1]", 0, 0, "invalid value"},
      {"[3.0,14]", 0, 0, "invalid type: floating point `3.0`, expected i32"},
      {"[3e0,14]", 0, 0, "invalid type: floating point"},
      {"[3E2,14]", 0, 0, "invalid type: floating point"},
      {"[1,-0.0]", 0, 0, "invalid type: floating point"},
      {"[\"3\",14]", 0, 0, "invalid type: string, expected i32"},
      {"[true,14]", 0, 0, "expected i32"},
      {"[null,14]", 0, 0, "expected i32"},
      {"{\"firstDataRow\":3,\"firstDataRow\":4,\"paginationRow\":1}", 0, 0, "duplicate field `firstDataRow`"},
      {"[3]", 0, 0, "invalid length 1, expected struct TableLayout with 2 elements"},
      {"[]", 0, 0, "invalid length 0, expected struct TableLayout with 2 elements"},
      {"[3,14,15]", 0, 0, "invalid length 3"},
      {"\"3,14\"", 0, 0, "expected struct TableLayout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto table = parse_table_layout(c.text);
    auto layout = parse_layout(c.text);
    if (c.error) {
      ASSERT_FALSE(table.has_value());
      ASSERT_FALSE(layout.has_value());
      // Only the table reader's error is matched, because the expected texts name the record
      // TableLayout. parse_layout reports Layout there, as the two checks after the loop show.
      EXPECT_NE(table.error().find(c.error), std::string::npos) << table.error();
    } else {
      ASSERT_TRUE(table.has_value()) << table.error();
      ASSERT_TRUE(layout.has_value()) << layout.error();
      EXPECT_EQ(table->firstDataRow, c.first);
      EXPECT_EQ(table->paginationRow, c.pager);
      EXPECT_EQ(layout->firstDataRow, c.first);
      EXPECT_EQ(layout->paginationRow, c.pager);
    }
  }
  // The two records differ only in the name their reader reports.
  EXPECT_EQ(error_of(parse_layout("[3]")), "invalid length 1, expected struct Layout with 2 elements");
  // A scalar is refused with the record's name, and the integer is quoted in the error.
  EXPECT_EQ(error_of(parse_layout("7")), "invalid type: integer `7`, expected struct Layout");
}

TEST(ContractListReader, ListRules) {
  // An empty array is a valid, empty list.
  auto empty = parse_contract_list("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // Elements may be objects, with keys in any order and unknown keys skipped, or two-element
  // arrays in the order [value, name]. Surrounding whitespace is allowed.
  auto mixed = parse_contract_list(" [{\"name\":\"ก ข\",\"value\":\"2\",\"x\":{}},[\"3\",\"y\"]]\n");
  ASSERT_TRUE(mixed.has_value()) << mixed.error();
  EXPECT_EQ(*mixed, (std::vector<ContractOption>{{"2", "ก ข"}, {"3", "y"}}));

  // One bad element refuses the whole list, and a bare object is not taken as a one-element list.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"[{\"value\":\"2\",\"name\":\"a\"},{\"value\":2,\"name\":\"b\"}]", "invalid type: integer `2`, expected a string"},
      {"{\"value\":\"2\",\"name\":\"a\"}", "invalid type: map, expected a sequence"},
      {"[{\"value\":\"2\",\"name\":\"a\"},{\"value\":\"3\",\"value\":\"4\",\"name\":\"b\"}]", "duplicate field `value`"},
      {"[{\"value\":\"2\"}]", "missing field `name`"},
      {"[[\"2\"]]", "invalid length 1, expected struct ContractOption with 2 elements"},
      {"[null]", "invalid type: null, expected struct ContractOption"},
      {"[{\"value\":\"2\",\"name\":\"a\"}", "syntax error"},
      {"null", "expected a sequence"},
  };
  for (const auto& [text, error] : refused) {
    SCOPED_TRACE(text);
    auto list = parse_contract_list(text);
    ASSERT_FALSE(list.has_value());
    EXPECT_NE(list.error().find(error), std::string::npos) << list.error();
  }
}

TEST(SavedCredentialsReader, FormsAndErrors) {
  auto object = parse_saved_credentials("{\"password\":\"p\\\"\\\\ß\",\"username\":\"สมชาย\"}");
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->username, "สมชาย");
  EXPECT_EQ(object->password, "p\"\\ß");
  auto array = parse_saved_credentials("[\"a\",\"b\"]");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->username, "a");
  EXPECT_EQ(array->password, "b");

  EXPECT_EQ(error_of(parse_saved_credentials("{\"username\":\"a\"}")), "missing field `password`");
  EXPECT_EQ(error_of(parse_saved_credentials("\"word\"")), "invalid type: string, expected struct SavedCredentials");
  // A bare word is not JSON, so only the failure is checked and not its text.
  EXPECT_FALSE(parse_saved_credentials("word").has_value());
  EXPECT_EQ(error_of(parse_saved_credentials("[\"a\"]")),
            "invalid length 1, expected struct SavedCredentials with 2 elements");
  // Trailing bytes after a complete record are refused here too.
  EXPECT_FALSE(parse_saved_credentials("{\"username\":\"a\",\"password\":\"b\"}x").has_value());
}

TEST(ReaderErrors, NeverQuoteTheTextsTheyRefuse) {
  // The marker appears as a wrongly typed value, as a value holding a control byte, as a key
  // before a syntax error and inside an unterminated string. None of these errors may echo it.
  for (const std::string text : {"{\"remember\":\"s3cr3t-value\"}", "[\"s3cr3t-value\"]",
                                 "{\"remember\":\"s3cr3t-value\x01\"}", "{\"s3cr3t-value\":tru}",
                                 "{\"remember\":\"s3cr3t-value"}) {
    auto result = parse_app_config(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().find("s3cr3t"), std::string::npos) << result.error();
  }
}

// All eight UploadConfig members. The array form at as_array gives them in this same order, with
// imagePaths sixth and headless last.
const json FULL_UPLOAD = {
    {"username", "u"}, {"password", "p"}, {"date", "01/02/2567"}, {"taxInvoice", "INV-1"},
    {"excelPath", "/tmp/in.xlsx"}, {"imagePaths", {"/a.png", "/b.jpg"}}, {"contractValue", "2424"},
    {"headless", true}};

TEST(JobRecordDecoders, UploadConfigFormsAndRefusals) {
  // Keys other than "config" in the args are ignored. The command name is used only to build the
  // error prefix.
  auto upload = decode_upload_config_arg({{"config", FULL_UPLOAD}, {"other", 1}}, "start_upload");
  ASSERT_TRUE(upload.has_value()) << upload.error();
  EXPECT_EQ(upload->username, "u");
  EXPECT_EQ(upload->password, "p");
  EXPECT_EQ(upload->date, "01/02/2567");
  EXPECT_EQ(upload->taxInvoice, "INV-1");
  EXPECT_EQ(upload->excelPath, "/tmp/in.xlsx");
  EXPECT_EQ(upload->imagePaths, (std::vector<std::string>{"/a.png", "/b.jpg"}));
  EXPECT_EQ(upload->contractValue, "2424");
  EXPECT_TRUE(upload->headless);

  auto as_array = json::array({"u", "p", "d", "t", "e", json::array(), "c", false});
  auto from_array = decode_upload_config_arg({{"config", as_array}}, "start_upload");
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(from_array->taxInvoice, "t");
  EXPECT_TRUE(from_array->imagePaths.empty());
  EXPECT_FALSE(from_array->headless);

  // Copies the full record, overwrites or adds one key and wraps the result under "config", so
  // each refused case differs from a valid record in one member.
  auto with = [](const char* key, json value) {
    json config = FULL_UPLOAD;
    config[key] = std::move(value);
    return json{{"config", config}};
  };
  json without_headless = FULL_UPLOAD;
  without_headless.erase("headless");
  json seven = as_array;
  // Dropping the last element (headless) leaves 7 of the 8 elements the array form needs.
  seven.erase(seven.size() - 1);

  // Every error starts with the args prefix. The key lookup is case-sensitive, so "Config" counts
  // as missing. Wrong member types are reported with the inner reason after the prefix.
  const std::vector<std::pair<json, std::string>> refused = {
      {json::object(), "invalid args `config` for command `start_upload`: command start_upload missing required key config"},
      {{{"Config", FULL_UPLOAD}}, "missing required key config"},
      {{{"config", nullptr}}, "invalid args `config` for command `start_upload`: invalid type: null, expected struct UploadConfig"},
      {{{"config", "text"}}, "invalid type: string, expected struct UploadConfig"},
      {{{"config", without_headless}}, "missing field `headless`"},
      {{{"config", seven}}, "invalid length 7, expected struct UploadConfig with 8 elements"},
      {with("imagePaths", "/a.png"), "invalid type: string, expected a sequence"},
      {with("imagePaths", {"/a.png", 3}), "invalid type: integer `3`, expected a string"},
      {with("headless", "true"), "expected a boolean"},
      {with("username", 2), "invalid type: integer `2`, expected a string"},
      {with("date", nullptr), "invalid type: null, expected a string"},
      {with("contractValue", 2.5), "invalid type: floating point `2.5`, expected a string"},
  };
  for (const auto& [args, error] : refused) {
    SCOPED_TRACE(args.dump());
    auto result = decode_upload_config_arg(args, "start_upload");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(error), std::string::npos) << result.error();
  }
  // Extra keys hold any value and are ignored, however deeply nested.
  EXPECT_TRUE(decode_upload_config_arg(with("extra", {{"deep", {nullptr, 1.5}}}), "start_upload").has_value());
  // 1000 levels of nesting is far past the depth the text readers refuse, yet it is accepted when
  // placed under an ignored key of an already parsed value.
  auto deep = json::parse(std::string(1000, '[') + std::string(1000, ']'));
  EXPECT_TRUE(decode_upload_config_arg(with("extra", deep), "start_upload").has_value());
}

TEST(JobRecordDecoders, RemoveBillingAndAppConfig) {
  // RemoveConfig has five members; the array form at 401 shows four are refused.
  json remove = {{"username", "u"}, {"password", "p"}, {"excelPath", "x"}, {"contractValue", "c"}, {"headless", false}};
  auto removed = decode_remove_config_arg({{"config", remove}}, "start_remove");
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(removed->excelPath, "x");
  // Removing one required member turns success into a missing-field error.
  remove.erase("contractValue");
  EXPECT_NE(error_of(decode_remove_config_arg({{"config", remove}}, "start_remove")).find("missing field `contractValue`"),
            std::string::npos);
  EXPECT_NE(error_of(decode_remove_config_arg({{"config", {"u", "p", "x", "c"}}}, "start_remove")).find("invalid length 4, expected struct RemoveConfig with 5 elements"),
            std::string::npos);

  // BillingConfig's array form has seven members in this order: username, password, contract
  // value, start date, end date, output path, headless.
  json billing = {"u", "p", "c", "01/01/2567", "31/01/2567", "/out.xlsx", true};
  auto billed = decode_billing_config_arg({{"config", billing}}, "generate_billing");
  ASSERT_TRUE(billed.has_value()) << billed.error();
  EXPECT_EQ(billed->startDate, "01/01/2567");
  EXPECT_EQ(billed->endDate, "31/01/2567");
  EXPECT_EQ(billed->outputPath, "/out.xlsx");
  EXPECT_TRUE(billed->headless);
  // Dropping headless leaves six elements, which gives the length error below.
  billing.erase(billing.size() - 1);
  EXPECT_NE(error_of(decode_billing_config_arg({{"config", billing}}, "generate_billing")).find("invalid length 6, expected struct BillingConfig with 7 elements"),
            std::string::npos);

  // A one-element array sets remember only, and headless keeps its default of false.
  auto config = decode_app_config_arg({{"config", json::array({false})}}, "save_config");
  ASSERT_TRUE(config.has_value());
  EXPECT_FALSE(config->remember);
  EXPECT_FALSE(config->headless);
  EXPECT_EQ(error_of(decode_app_config_arg({{"config", {{"remember", "yes"}}}}, "save_config")),
            "invalid args `config` for command `save_config`: invalid type: string, expected a boolean");
}

TEST(JobRecordReaders, TextFormsRefuseDuplicatesOfTheirFields) {
  EXPECT_EQ(parse_upload_config(FULL_UPLOAD.dump()).value().imagePaths.size(), 2u);
  auto text = FULL_UPLOAD.dump();
  // Inserting right after the opening brace gives the dumped text a second excelPath member. The
  // text readers refuse it as a duplicate field.
  text.insert(1, "\"excelPath\":\"first\",");
  EXPECT_EQ(error_of(parse_upload_config(text)), "duplicate field `excelPath`");
  EXPECT_EQ(error_of(parse_remove_config("[\"u\",\"p\",\"x\",\"c\"]")),
            "invalid length 4, expected struct RemoveConfig with 5 elements");
  EXPECT_EQ(error_of(parse_billing_config("{}")), "missing field `username`");
}

TEST(StringArgs, OnlyJsonStringsAreTaken) {
  // The value is returned as is, Thai text included.
  EXPECT_EQ(decode_string_arg({{"username", "ก"}}, "save_credentials", "username").value(), "ก");
  EXPECT_EQ(error_of(decode_string_arg({{"password", "x"}}, "save_credentials", "username")),
            "invalid args `username` for command `save_credentials`: command save_credentials missing required key "
            "username");
  EXPECT_EQ(error_of(decode_string_arg({{"username", 5}}, "save_credentials", "username")),
            "invalid args `username` for command `save_credentials`: invalid type: integer `5`, expected a string");
  // Args that are an array, not an object, are refused.
  EXPECT_FALSE(decode_string_arg(json::array({"x"}), "validate_excel", "path").has_value());
}

TEST(Writers, CompactDeclarationOrderEveryMemberPresent) {
  // Members are written in declaration order, with no whitespace, and each one is always present.
  EXPECT_EQ(write_app_config({}), "{\"remember\":true,\"headless\":false}");
  EXPECT_EQ(write_app_config({false, true}), "{\"remember\":false,\"headless\":true}");
  EXPECT_EQ(write_contract_list({}), "[]");
  EXPECT_EQ(write_contract_list({{"2", "ก\"\\\n\x01"}, {"", ""}}),
            "[{\"value\":\"2\",\"name\":\"ก\\\"\\\\\\n\\u0001\"},{\"value\":\"\",\"name\":\"\"}]");
  auto one_letter = write_saved_credentials({"a", "b"});
  EXPECT_EQ(one_letter, "{\"username\":\"a\",\"password\":\"b\"}");
  // 31 bytes is exactly the characters shown, which pins that the writer adds no spaces or
  // newline.
  EXPECT_EQ(one_letter.size(), 31u);
  // An absent record is answered with the JSON literal null.
  EXPECT_EQ(saved_credentials_reply(std::nullopt), "null");
  EXPECT_EQ(saved_credentials_reply(SavedCredentials{"a", "b"}), one_letter);
  // count carries the full unsigned 64-bit range, and an absent error is written as null.
  EXPECT_EQ(task_result_reply({true, 18446744073709551615ull, std::nullopt}),
            "{\"success\":true,\"count\":18446744073709551615,\"error\":null}");
  EXPECT_EQ(task_result_reply({false, 0, "Stopped by user"}),
            "{\"success\":false,\"count\":0,\"error\":\"Stopped by user\"}");
  // Bytes that are not UTF-8 cannot make a writer fail.
  EXPECT_EQ(write_contract_option({"\xFF", "a"}), "{\"value\":\"\xEF\xBF\xBD\",\"name\":\"a\"}");
}

TEST(Writers, WhatIsWrittenReadsBackUnchanged) {
  // Leading and trailing spaces, quotes, a backslash, a tab, a slash and a four-byte UTF-8
  // character must all survive writing and reading back.
  std::vector<ContractOption> list = {{" 2 ", "บริษัท \"ก\" \\ \t/"}, {"DD-1", "\xF0\x9F\x98\x80"}};
  EXPECT_EQ(parse_contract_list(write_contract_list(list)).value(), list);
  auto creds = parse_saved_credentials(write_saved_credentials({"ผู้ใช้\n", "p\"\\'"})).value();
  EXPECT_EQ(creds.username, "ผู้ใช้\n");
  EXPECT_EQ(creds.password, "p\"\\'");
  // Both opposite pairs of flags are checked, so a writer that swapped or fixed either field would
  // fail.
  for (AppConfig config : {AppConfig{true, true}, AppConfig{false, false}}) {
    auto back = parse_app_config(write_app_config(config)).value();
    EXPECT_EQ(back.remember, config.remember);
    EXPECT_EQ(back.headless, config.headless);
  }
}

}  // namespace
}  // namespace morvane
