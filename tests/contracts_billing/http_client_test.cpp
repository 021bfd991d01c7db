// The HTTP client against the local portal fake: no redirect followed, no cookie kept, only the
// headers given, URL and header checks, bounded waits.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/shutdown.hpp"
#include "http/client.hpp"
#include "http/decode.hpp"
#include "support/portal_fake.hpp"

namespace morvane {
namespace {

using testing::PortalFake;

class HttpClientTest : public ::testing::Test {
 protected:
  Runtime runtime{2};
  PortalFake fake;

  Result<http::Response> get(http::Client& client, std::string url, std::vector<http::Header> headers = {}) {
    return runtime.block_on(client.get(std::move(url), std::move(headers)));
  }
};

TEST_F(HttpClientTest, LeavesRedirectsUnfollowedAndKeepsNoCookies) {
  auto client = http::Client::create();
  ASSERT_TRUE(client.has_value()) << client.error();
  // The fake answers a new session with a Set-Cookie; the client must not send it back.
  auto first = get(*client, fake.origin() + "/BillingSurvey/bypassloginToBilling.aspx?a=1&b=%41",
                   {{"Cookie", "ASP.NET_SessionId=given"}});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->status, 302);
  EXPECT_EQ(first->header("LOCATION"), "/BillingSurvey/frmBillingSurvey.aspx?a=1&b=%41");
  EXPECT_TRUE(first->header("set-cookie").has_value());
  auto second = get(*client, fake.origin() + "/BillingSurvey/bypassloginToBilling.aspx?x");
  ASSERT_TRUE(second.has_value()) << second.error();

  auto records = fake.records("bypass");
  ASSERT_EQ(records.size(), 2u);  // the redirect was not followed
  EXPECT_EQ(records[0]["query"], "a=1&b=%41");
  EXPECT_EQ(records[0]["cookie"], "ASP.NET_SessionId=given");
  EXPECT_TRUE(records[1]["cookie"].is_null());
  std::vector<std::string> names = records[0]["headers"];
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Cookie", "Host"}));
}

TEST_F(HttpClientTest, PostsTheBodyWithTheGivenHeadersOnly) {
  auto client = http::Client::create();
  ASSERT_TRUE(client.has_value());
  fake.configure({{"billing_report", {{"pages", nlohmann::json::array()}}}});
  const std::string body = "__EVENTTARGET=dgvServeyList&__EVENTARGUMENT=Page%241&wuStartDate%24txtCalendar=x";
  auto answer = runtime.block_on(client->post(fake.origin() + "/BillingSurvey/frmBillingSurvey.aspx",
                                              {{"Content-Type", "application/x-www-form-urlencoded"},
                                               {"Cookie", "ASP.NET_SessionId=s; Listitem=PageIndex=0"}},
                                              body));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  auto records = fake.records("billing_post");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["body"], body);
  EXPECT_EQ(records[0]["cookie"], "ASP.NET_SessionId=s; Listitem=PageIndex=0");
  std::vector<std::string> names = records[0]["headers"];
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Content-Length", "Content-Type", "Cookie", "Host"}));
}

TEST_F(HttpClientTest, RefusesBadUrlsAndHeaderValuesBeforeSending) {
  auto client = http::Client::create();
  ASSERT_TRUE(client.has_value());
  const std::string bad_urls[] = {"", "frmBillingSurvey.aspx", "/BillingSurvey/frmBillingSurvey.aspx",
                                  "file:///etc/passwd", "ftp://127.0.0.1/x", "http://127.0.0.1:1/a b"};
  for (const auto& url : bad_urls) {
    auto answer = get(*client, url);
    EXPECT_FALSE(answer.has_value()) << url;
  }
  auto injected = get(*client, fake.origin() + "/BillingSurvey/bypassloginToBilling.aspx?q",
                      {{"Cookie", "ASP.NET_SessionId=a\r\nX-Evil: 1"}});
  EXPECT_FALSE(injected.has_value());
  EXPECT_TRUE(fake.records("bypass").empty());
}

TEST_F(HttpClientTest, ConnectionRefusedIsAnError) {
  auto client = http::Client::create();
  ASSERT_TRUE(client.has_value());
  auto answer = get(*client, "http://127.0.0.1:1/");
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
}

TEST_F(HttpClientTest, APortalThatNeverAnswersIsGivenUp) {
  // A listener that accepts connections but never says a word.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  http::ClientOptions options;
  options.total_timeout = std::chrono::milliseconds(1500);
  auto client = http::Client::create(options);
  ASSERT_TRUE(client.has_value());
  auto answer = get(*client, url);
  close(listener);
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("imed out"), std::string::npos) << answer.error();
}

TEST_F(HttpClientTest, AfterTheShutdownAClientSendsNothingAndAFreshOneWorks) {
  auto client = http::Client::create();
  ASSERT_TRUE(client.has_value());
  Runtime closing(2);
  // The application is closing but its tasks still run: a request begun now is not sent.
  shutdown_signal(closing.executor()).request();
  auto refused = closing.block_on(client->get(fake.origin() + "/BillingSurvey/bypassloginToBilling.aspx", {}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), http::REQUEST_CANCELLED);
  EXPECT_TRUE(fake.records("bypass").empty());

  auto fresh = http::Client::create();
  ASSERT_TRUE(fresh.has_value());
  auto answered = get(*fresh, fake.origin() + "/BillingSurvey/bypassloginToBilling.aspx");
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(fake.records("bypass").size(), 1u);
}

TEST_F(HttpClientTest, ABodyCutShortIsReportedApartFromTheHead) {
  fake.configure({{"billing_report", {{"truncate_at_page", 1}}}});
  auto client = http::Client::create();
  ASSERT_TRUE(client.has_value());
  auto answer = runtime.block_on(client->post(fake.origin() + "/BillingSurvey/frmBillingSurvey.aspx",
                                              {{"Content-Type", "application/x-www-form-urlencoded"}},
                                              "__EVENTTARGET=dgvServeyList&__EVENTARGUMENT=Page%241"
                                              "&wuStartDate%24txtCalendar=x"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  ASSERT_TRUE(answer->body_error.has_value());
  EXPECT_FALSE(http::read_text(*answer).has_value());
}

TEST_F(HttpClientTest, OneClientServesSeveralRequestsInTurn) {
  auto client = http::Client::create();
  ASSERT_TRUE(client.has_value());
  for (int i = 0; i < 5; ++i) {
    auto answer = get(*client, fake.origin() + "/BillingSurvey/bypassloginToBilling.aspx?n=" + std::to_string(i));
    ASSERT_TRUE(answer.has_value()) << answer.error();
  }
  EXPECT_EQ(fake.records("bypass").size(), 5u);
}

}  // namespace
}  // namespace morvane
