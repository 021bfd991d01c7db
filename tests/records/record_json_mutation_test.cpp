// Mutated valid records fed to every reader: each answers a record or an error text, never
// crashes (the sanitizer build runs this too), never takes text that is not JSON, and what it
// takes it writes back to text that reads as the same record.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/record_json.hpp"

namespace morvane {
namespace {

const std::vector<std::string> SEEDS = {
    "{\"remember\":false,\"headless\":true}",
    "[true,false]",
    "[{\"value\":\"2\",\"name\":\"กรุงเทพประกันภัย\"},{\"value\":\"1232\",\"name\":\"ฟอลคอนประกันภัย  จำกัด\"}]",
    "[[\"4\",\"บริษัท จํากัด\"]]",
    "{\"username\":\"สมชาย\",\"password\":\"p\\\"\\\\\\u0e01\"}",
    "[\"user\",\"pass\"]",
    "{\"firstDataRow\":3,\"paginationRow\":14}",
    "[-1,2147483647]",
    "{\"x\":{\"y\":[1,2.5e3,null,true,\"\\ud83d\\ude00\"]},\"remember\":true}",
};

// Fragments that push a mutated text towards the readers' interesting corners.
const std::vector<std::string> FRAGMENTS = {
    "{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "\\ud800", "null", "true", "false", "-", "0", "1e999",
    "2147483648", "-2147483649", "99999999999999999999999", "3.0", "\"remember\":", "\"value\":\"x\",",
    "\"firstDataRow\":", "\"password\":\"\",", "\xFF", "\xC3", "\xED\xA0\x80", "\xEF\xBB\xBF", "\t", "\n",
    "\v", " ", std::string(1, '\0'), std::string(300, '['), std::string(300, ']'),
};

std::string mutate(const std::string& seed, std::mt19937& rng) {
  std::string text = seed;
  std::uniform_int_distribution<int> steps(1, 4);
  for (int n = steps(rng); n > 0; --n) {
    std::uniform_int_distribution<std::size_t> at(0, text.size());
    std::size_t pos = at(rng);
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
      case 0:  // replace one byte by any byte
        if (!text.empty()) text[pos % text.size()] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        break;
      case 1:  // delete a short run
        if (!text.empty()) text.erase(pos % text.size(), std::uniform_int_distribution<std::size_t>(1, 4)(rng));
        break;
      case 2:  // insert a fragment
        text.insert(pos, FRAGMENTS[std::uniform_int_distribution<std::size_t>(0, FRAGMENTS.size() - 1)(rng)]);
        break;
      case 3:  // truncate
        text.resize(pos);
        break;
      case 4: {  // repeat a slice, which duplicates members and elements
        std::size_t from = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
        std::size_t len = std::uniform_int_distribution<std::size_t>(0, text.size() - from)(rng);
        text.insert(pos, text.substr(from, len));
        break;
      }
      default:  // splice in part of another seed
        text.insert(pos, SEEDS[std::uniform_int_distribution<std::size_t>(0, SEEDS.size() - 1)(rng)]);
        break;
    }
  }
  return text;
}

template <class R>
void check_refusal_or_json(const std::string& text, const Result<R>& result) {
  if (result) {
    // nlohmann's own check skips a byte-order mark and stops at a NUL byte; JSON has neither.
    EXPECT_TRUE(nlohmann::json::accept(text)) << "took text that is not JSON: " << text;
    EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF")) << text;
    EXPECT_EQ(text.find('\0'), std::string::npos) << text;
  } else {
    EXPECT_FALSE(result.error().empty()) << text;
  }
}

TEST(RecordReaders, MutatedInputAnswersARecordOrAnError) {
  std::mt19937 rng(20261216);  // fixed: every run sees the same inputs
  int taken = 0;
  for (int round = 0; round < 25000; ++round) {
    const auto& seed = SEEDS[static_cast<std::size_t>(round) % SEEDS.size()];
    std::string text = mutate(seed, rng);
    SCOPED_TRACE(testing::PrintToString(text));

    auto config = parse_app_config(text);
    check_refusal_or_json(text, config);
    if (config) {
      ++taken;
      auto again = parse_app_config(write_app_config(*config));
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->remember, config->remember);
      EXPECT_EQ(again->headless, config->headless);
    }

    auto list = parse_contract_list(text);
    check_refusal_or_json(text, list);
    if (list) {
      ++taken;
      EXPECT_EQ(parse_contract_list(write_contract_list(*list)).value(), *list);
    }

    auto creds = parse_saved_credentials(text);
    check_refusal_or_json(text, creds);
    if (creds) {
      ++taken;
      auto again = parse_saved_credentials(write_saved_credentials(*creds)).value();
      EXPECT_EQ(again.username, creds->username);
      EXPECT_EQ(again.password, creds->password);
    }

    check_refusal_or_json(text, parse_table_layout(text));
    check_refusal_or_json(text, parse_layout(text));
    if (::testing::Test::HasFailure()) break;
  }
  // The mutations must not all be refusals, or the round trips above never ran.
  EXPECT_GT(taken, 500);
}

}  // namespace
}  // namespace morvane
