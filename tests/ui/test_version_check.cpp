// The version check against local servers on 127.0.0.1: the request bytes, the answer rules, the order
// of the servers, refused and silent servers.
#include <gtest/gtest.h>

#include <chrono>
#include <netdb.h>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/ui/version_server.h"
#include "ui/version_check.h"

namespace {

// Keeps the tests with refused and silent servers fast.
constexpr int kShortTimeoutMs = 300;

class VersionCheckTest : public ::testing::Test {
 protected:
  // The results are process-wide globals, so they are reset both before and after each test to
  // keep tests independent.
  void SetUp() override { reset_version_results(); }
  void TearDown() override { reset_version_results(); }
};

// The request is the bare line "GET path" plus CRLF, with no headers. length goes in as the
// capacity, 1024, and comes back as the number of bytes received.
TEST_F(VersionCheckTest, SendsExactlyTheRequestLine) {
  VersionServer server("true|500|500|||http://help.example/");
  char buffer[1025];
  size_t length = 1024;
  std::string url = "http://" + server.host() + "/kestravolupdate/version.php";
  ASSERT_TRUE(http_get(url.c_str(), buffer, &length, kShortTimeoutMs));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "GET /kestravolupdate/version.php\r\n");
  EXPECT_EQ(std::string(buffer, length), "true|500|500|||http://help.example/");
}

TEST_F(VersionCheckTest, BadUrlsSendNothing) {
  VersionServer server("x");
  const std::string host = server.host();
  const std::string too_long = "http://" + host + "/" + std::string(1024, 'a');
  // Cases: other schemes, no path, an empty host, port 0, a port above 65535, a port that is not
  // numeric, and a path longer than 1024 bytes. Each must fail, set length to 0 and send nothing
  // to the server.
  const std::string urls[] = {"ftp://127.0.0.1/x", "https://127.0.0.1/x", "http://" + host, "http:///x",
                              "http://127.0.0.1:0/x", "http://127.0.0.1:70000/x", "http://127.0.0.1:8a/x",
                              too_long};
  for (const std::string& url : urls) {
    char buffer[16];
    size_t length = sizeof buffer;
    EXPECT_FALSE(http_get(url.c_str(), buffer, &length, kShortTimeoutMs)) << url;
    EXPECT_EQ(length, 0u);
  }
  EXPECT_TRUE(server.requests().empty());
}

// A name that does not resolve fails; it is never taken as an address of its own (no broadcast).
// The look-up answers as a name server would for an unknown name, so the test sends no query out.
int lookup_unknown_names(const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
  if (std::string(host) == "no-such-host.invalid") return EAI_NONAME;
  return ::getaddrinfo(host, service, hints, result);
}

TEST_F(VersionCheckTest, UnresolvedHostFails) {
  // set_host_lookup replaces the resolver that http_get uses; passing nullptr puts back the
  // default.
  set_host_lookup(lookup_unknown_names);
  char buffer[16];
  size_t length = sizeof buffer;
  EXPECT_FALSE(http_get("http://no-such-host.invalid/x", buffer, &length, kShortTimeoutMs));
  EXPECT_EQ(length, 0u);
  set_host_lookup(nullptr);
}

TEST_F(VersionCheckTest, UpperCaseSchemeIsAccepted) {
  VersionServer server("ok");
  char buffer[16];
  size_t length = sizeof buffer;
  std::string url = "HTTP://" + server.host() + "/";
  ASSERT_TRUE(http_get(url.c_str(), buffer, &length, kShortTimeoutMs));
  EXPECT_EQ(server.requests().at(0), "GET /\r\n");
}

TEST_F(VersionCheckTest, RefusedAndSilentServers) {
  char buffer[64];
  size_t length = sizeof buffer;
  std::string refused = "http://127.0.0.1:" + std::to_string(VersionServer::RefusedPort()) + "/x";
  // A refused connection fails. A silent server, by contrast, counts as success with zero bytes,
  // and must return well within the 5-second bound.
  EXPECT_FALSE(http_get(refused.c_str(), buffer, &length, kShortTimeoutMs));

  // A server that accepts and never answers: the request was sent, nothing came within the time-out.
  VersionServer silent("", VersionServer::Mode::kSilent);
  length = sizeof buffer;
  std::string url = "http://" + silent.host() + "/x";
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(http_get(url.c_str(), buffer, &length, kShortTimeoutMs));
  EXPECT_EQ(length, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(VersionCheckTest, AnswerIsCutAtTheCapacity) {
  VersionServer server(std::string(2000, 'a'));
  char buffer[1025];
  size_t length = 1024;
  std::string url = "http://" + server.host() + "/x";
  ASSERT_TRUE(http_get(url.c_str(), buffer, &length, kShortTimeoutMs));
  // A 2000-byte answer is cut to the 1024-byte capacity, and the call still succeeds.
  EXPECT_EQ(length, 1024u);
}

// An answer needs six '|' fields: a true/false flag that ignores case and surrounding whitespace,
// two numbers, then the new-version, news and help URLs. A trailing CRLF is trimmed. Five fields,
// an empty answer or "false" are rejected and leave every result empty. The new-version URL is
// kept only where a new version is reported.
TEST_F(VersionCheckTest, AnswerRules) {
  struct Case {
    std::string answer;
    bool accepted;
    int obsolete;
    bool new_version;
    std::string new_url, news, help;
  } cases[] = {
      {"true|0|500|http://new/|http://news/|http://help/", true, 0, false, "", "http://news/", "http://help/"},
      {"  TRUE|501|501|http://new/||http://help/\r\n", true, 501, true, "http://new/", "", "http://help/"},
      {"True|1|600|http://new/|http://news/|", true, 1, true, "http://new/", "http://news/", ""},
      {"false|0|600|http://new/|http://news/|http://help/", false, 0, false, "", "", ""},
      {"true|0|600|http://new/|http://news/", false, 0, false, "", "", ""},
      {"", false, 0, false, "", "", ""},
      {"true|0|600|a|b|c|d", true, 0, true, "a", "b", "c|d"},  // the last field takes the rest
  };
  for (const Case& c : cases) {
    reset_version_results();
    parse_version_answer(c.answer.data(), c.answer.size());
    EXPECT_EQ(g_version_answered.load(), c.accepted) << c.answer;
    EXPECT_EQ(g_obsolete_level, c.obsolete) << c.answer;
    EXPECT_EQ(g_new_version_available, c.new_version) << c.answer;
    EXPECT_EQ(std::string(g_new_version_url), c.new_url) << c.answer;
    EXPECT_EQ(std::string(g_news_url), c.news) << c.answer;
    EXPECT_EQ(std::string(g_version_help_url), c.help) << c.answer;
  }
}

// An answer that fills the whole 1024-byte capacity is rejected, while one of 1023 bytes is
// accepted; the help URL then holds every byte after the last '|'.
TEST_F(VersionCheckTest, LengthLimit) {
  std::string base = "true|0|500|||";
  std::string a1023 = base + std::string(1023 - base.size(), 'h');
  std::string a1024 = base + std::string(1024 - base.size(), 'h');
  parse_version_answer(a1024.data(), a1024.size());
  EXPECT_FALSE(g_version_answered.load());
  parse_version_answer(a1023.data(), a1023.size());
  EXPECT_TRUE(g_version_answered.load());
  EXPECT_EQ(std::string(g_version_help_url).size(), 1023u - base.size());
}

// Servers are asked in order until one is accepted: the rejected server's URLs leave no trace, and
// the third server receives no request.
TEST_F(VersionCheckTest, FirstValidAnswerWinsAndRejectedOnesLeaveNoTrace) {
  VersionServer rejected("false|0|600|http://bad/|http://bad-news/|http://bad-help/");
  VersionServer good("true|0|500||http://news/|http://help/");
  VersionServer never("true|0|500||http://third/|http://third/");
  run_version_check({rejected.host(), good.host(), never.host()}, kShortTimeoutMs);
  ASSERT_TRUE(g_version_answered.load());
  EXPECT_STREQ(g_news_url, "http://news/");
  EXPECT_STREQ(g_version_help_url, "http://help/");
  EXPECT_FALSE(g_new_version_available);
  EXPECT_EQ(rejected.requests().size(), 1u);
  EXPECT_EQ(good.requests().size(), 1u);
  EXPECT_TRUE(never.requests().empty());
}

// A 1213-byte answer is cut to the full capacity and ignored, the refused host is passed over, and
// the third server's answer is accepted.
TEST_F(VersionCheckTest, FullSizedAnswerIsIgnoredAndTheNextServerAsked) {
  VersionServer big("true|0|500|||" + std::string(1200, 'x'));
  VersionServer refused_then("true|0|500||http://news/|http://help/");
  const std::string refused = "127.0.0.1:" + std::to_string(VersionServer::RefusedPort());
  run_version_check({big.host(), refused, refused_then.host()}, kShortTimeoutMs);
  ASSERT_TRUE(g_version_answered.load());
  EXPECT_STREQ(g_news_url, "http://news/");
}

TEST_F(VersionCheckTest, SilentServerTimesOutAndNoAnswerMeansNoResult) {
  VersionServer silent("", VersionServer::Mode::kSilent);
  const std::string refused = "127.0.0.1:" + std::to_string(VersionServer::RefusedPort());
  // The silent server is asked once and times out, the refused one fails and the empty host is
  // skipped, so no result is set.
  run_version_check({silent.host(), refused, ""}, kShortTimeoutMs);
  EXPECT_FALSE(g_version_answered.load());
  EXPECT_EQ(silent.requests().size(), 1u);
  EXPECT_EQ(g_news_url[0], '\0');
}

TEST_F(VersionCheckTest, HostsAreSettingsAndEmptyByDefault) {
  testsupport::TempDir dir;
  auto none = dir.write("a/system.cfg", "[SYSTEM]\r\nMAXFRAMECOUNT=20000\r\n");
  // update_server_hosts returns SERVER1 to SERVER3 from the [UPDATE] section, with an empty string
  // for each missing key; with no such section, every entry is empty.
  for (const std::string& h : update_server_hosts(none)) EXPECT_TRUE(h.empty());
  auto set = dir.write("b/system.cfg", "[UPDATE]\r\nSERVER1=a.example\r\nSERVER3=c.example:8080\r\n");
  EXPECT_EQ(update_server_hosts(set), (std::vector<std::string>{"a.example", "", "c.example:8080"}));
  // Nothing configured: nothing asked, no result.
  run_version_check(update_server_hosts(none), kShortTimeoutMs);
  EXPECT_FALSE(g_version_answered.load());
}

TEST_F(VersionCheckTest, ThreadAsksInTheBackground) {
  VersionServer good("true|0|501|http://new/|http://news/|http://help/");
  CVersionCheckThread thread({good.host()}, kShortTimeoutMs);
  ASSERT_TRUE(thread.Create(true, false));
  // Join waits for the background check to finish, so the globals can be read without racing the
  // thread.
  thread.Join();
  EXPECT_TRUE(g_version_answered.load());
  EXPECT_TRUE(g_new_version_available);
  EXPECT_STREQ(g_new_version_url, "http://new/");
}

}  // namespace
