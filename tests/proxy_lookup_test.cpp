// The download while the platform takes its time to name a proxy (on
// Windows, automatic detection waits for DHCP and DNS): a lookup standing in
// for the platform's, slow or stuck, against the tests' loopback servers.
#ifdef _WIN32
#include <winsock2.h>  // before windows.h, as the loopback server needs it
#endif

#include <chrono>
#include <string>
#include <thread>

#include "download/curl_transport.h"
#include "download/download.h"
#include "download/proxy_list.h"
#include "tests/support/loopback_server.h"
#include "table/table_path.h"
#include "tests/support/test_support.h"

namespace palettes {
namespace {

using namespace std::chrono_literals;
using testing::kNewTable;
using testing::kOldTable;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Short, so that a lookup that outlasts them shows within seconds.
DownloadLimits Limits() {
  DownloadLimits limits;
  limits.connect_timeout_ms = 1000;
  limits.transfer_timeout_ms = 3000;
  limits.low_speed_seconds = 1;
  return limits;
}

// Far beyond the limits above and far below the stuck lookup's 60 s: only
// a transfer that waited for the lookup, or one that hangs, takes this long.
constexpr std::int64_t kHangGuardMs = 20000;

// A lookup that answers after `delay`, naming `proxy` (host:port) or none.
ProxyLookup Answering(std::chrono::milliseconds delay, const std::string& proxy = "") {
  return [delay, proxy](const std::string&) {
    std::this_thread::sleep_for(delay);
    return proxy.empty() ? std::string() : "http://" + proxy;
  };
}

// Stuck, as detection on a network that never answers it: the transfer
// must go on without it, and the process must end without waiting for it.
std::string Stuck(const std::string&) {
  std::this_thread::sleep_for(60s);
  return "";
}

// The port of a URL of the loopback servers ("http://127.0.0.1:PORT/...").
int PortOf(const std::string& url) {
  const auto colon = url.find(':', url.find("//"));
  return colon == std::string::npos ? 0 : std::stoi(url.substr(colon + 1));
}

class ProxyLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(table, kOldTable);
    server.handler = [](auto&, auto& response) { response.set_content(kNewTable, "text/plain"); };
  }

  FetchOutcome Fetch(ProxyLookup lookup, const std::string& host) {
    const auto transport = CurlTransportWithProxies(std::move(lookup));
    const auto start = std::chrono::steady_clock::now();
    const FetchOutcome outcome = FetchSensitivityTable(host, dir.path(), *transport, Limits());
    elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    return outcome;
  }

  TempDir dir;
  std::string table = dir / kTableFileName;
  testing::LoopbackServer server;
  std::int64_t elapsed_ms = 0;
};

TEST_F(ProxyLookupTest, AnAnswerWithinTheTimeToConnectIsUsed) {
  // The proxy the lookup names serves the table; the host does not exist.
  EXPECT_EQ(Fetch(Answering(300ms, server.host()), "tables.invalid"), FetchOutcome::Replaced);
  EXPECT_EQ(server.requests, 1);
  EXPECT_EQ(server.last_path(), std::string("http://tables.invalid") + kTableServerPath);
  EXPECT_EQ(ReadFile(table), kNewTable);
}

TEST_F(ProxyLookupTest, ALookupThatNeverAnswersEndsTheDownloadWithinTheLimitsAndKeepsTheTable) {
  EXPECT_EQ(Fetch(Stuck, server.host()), FetchOutcome::Failed);
  EXPECT_LT(elapsed_ms, kHangGuardMs);
  // The time to connect went by waiting: nothing was sent.
  EXPECT_EQ(server.requests, 0);
  EXPECT_EQ(ReadFile(table), kOldTable);
}

TEST_F(ProxyLookupTest, TheLookupForARedirectsTargetCountsToo) {
  testing::LoopbackServer target;
  target.handler = [](auto&, auto& response) { response.set_content(kNewTable, "text/plain"); };
  server.handler = [&target](auto&, auto& response) {
    response.set_redirect("http://" + target.host() + "/moved.txt");
  };
  const int target_port = target.port();
  const auto lookup = [target_port](const std::string& url) {
    return PortOf(url) == target_port ? Stuck(url) : std::string();
  };
  EXPECT_EQ(Fetch(lookup, server.host()), FetchOutcome::Failed);
  EXPECT_LT(elapsed_ms, kHangGuardMs);
  EXPECT_EQ(server.requests, 1);
  EXPECT_EQ(target.requests, 0);
  EXPECT_EQ(ReadFile(table), kOldTable);
}

// A redirect's target whose proxy takes 4.3 s to be named: that is part of
// connecting to it, within its 5 s, and the speed rule's 4 s start again only
// once its request is sent, so the table that then comes at once is taken.
TEST_F(ProxyLookupTest, TheSpeedRuleStartsAgainOnceARedirectsRequestIsSent) {
  testing::LoopbackServer target;
  target.handler = [](auto&, auto& response) { response.set_content(kNewTable, "text/plain"); };
  server.handler = [&target](auto&, auto& response) {
    response.set_redirect("http://" + target.host() + "/moved.txt");
  };
  const int target_port = target.port();
  const auto lookup = [target_port](const std::string& url) {
    return Answering(PortOf(url) == target_port ? 4300ms : 0ms)(url);
  };
  const auto transport = CurlTransportWithProxies(lookup);
  EXPECT_EQ(FetchSensitivityTable(server.host(), dir.path(), *transport, DownloadLimits()),
            FetchOutcome::Replaced);
  EXPECT_EQ(target.requests, 1);
  EXPECT_EQ(ReadFile(table), kNewTable);
}

// The lists of Windows' Internet settings and WinHTTP's answers, as they
// become libcurl's proxy: the first entry for the URL's scheme, none for a
// host the bypass list names.
TEST(ProxyFromList, TakesTheEntryForTheSchemeUnlessTheHostIsBypassed) {
  struct Case {
    const char* url;
    const char* proxies;
    const char* bypass;
    const char* proxy;
  };
  const Case cases[] = {
      {"http://tables.example/t.txt", "proxy.example:8080", "", "http://proxy.example:8080"},
      {"http://tables.example/t.txt", "", "", ""},
      {"http://tables.example/t.txt", "a:1;b:2", "", "http://a:1"},
      {"http://tables.example/t.txt", "a:1 b:2", "", "http://a:1"},
      {"http://tables.example/t.txt", "https=s:443;http=h:80", "", "http://h:80"},
      {"https://tables.example/t.txt", "https=s:443;http=h:80", "", "http://s:443"},
      {"http://tables.example/t.txt", "ftp=f:21;socks=s:1080", "", ""},
      {"HTTP://Tables.Example:81/t.txt", "HTTP=h:80", "", "http://h:80"},
      {"http://tables.example/t.txt", "http://h:80", "", "http://h:80"},
      {"http://tables/t.txt", "p:1", "<local>", ""},
      {"http://tables.example/t.txt", "p:1", "<local>", "http://p:1"},
      {"http://tables.example/t.txt", "p:1", "*.example", ""},
      {"http://tables.example:8080/t.txt", "p:1", "*.EXAMPLE;other", ""},
      {"http://tables.example/t.txt", "p:1", "*.org; tables.ex", "http://p:1"},
      {"http://10.1.2.3/t.txt", "p:1", "10.*", ""},
      {"http://[::1]:80/t.txt", "p:1", "[::1]", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProxyFromList(c.url, c.proxies, c.bypass), c.proxy)
        << c.url << " with \"" << c.proxies << "\" bypassing \"" << c.bypass << "\"";
}

}  // namespace
}  // namespace palettes

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  palettes::testing::UnsetProxyVariables();
  return RUN_ALL_TESTS();
}
