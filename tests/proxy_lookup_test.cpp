// The download through Qt Network while the platform takes its time to name
// a proxy (on Windows, automatic detection waits for DHCP and DNS): a
// lookup standing in for the platform's, slow or stuck, against the tests'
// loopback servers.
#ifdef _WIN32
#include <winsock2.h>  // before windows.h, as the loopback server needs it
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <string>
#include <thread>

#include "download/network_transport.h"
#include "download/download.h"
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
constexpr qint64 kHangGuardMs = 20000;

// A lookup that answers after `delay`, naming `proxy` (host:port) or none.
NetworkTransport::ProxyLookup Answering(std::chrono::milliseconds delay,
                                        const std::string& proxy = "") {
  return [delay, proxy](const QNetworkProxyQuery&) {
    std::this_thread::sleep_for(delay);
    if (proxy.empty()) return QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)};
    const auto colon = proxy.rfind(':');
    return QList<QNetworkProxy>{
        QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(proxy.substr(0, colon)),
                      static_cast<quint16>(std::stoi(proxy.substr(colon + 1))))};
  };
}

// Stuck, as detection on a network that never answers it: the transfer
// must go on without it, and the process must end without waiting for it.
QList<QNetworkProxy> Stuck(const QNetworkProxyQuery&) {
  std::this_thread::sleep_for(60s);
  return {QNetworkProxy(QNetworkProxy::NoProxy)};
}

class ProxyLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(table, kOldTable);
    server.handler = [](auto&, auto& response) { response.set_content(kNewTable, "text/plain"); };
  }

  FetchOutcome Fetch(NetworkTransport::ProxyLookup lookup, const std::string& host) {
    NetworkTransport transport(std::move(lookup));
    QElapsedTimer clock;
    clock.start();
    const FetchOutcome outcome = FetchSensitivityTable(host, dir.path(), transport, Limits());
    elapsed_ms = clock.elapsed();
    return outcome;
  }

  TempDir dir;
  std::string table = dir / kTableFileName;
  testing::LoopbackServer server;
  qint64 elapsed_ms = 0;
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
  const auto lookup = [target_port](const QNetworkProxyQuery& query) {
    return query.url().port() == target_port ? Stuck(query)
                                             : QList<QNetworkProxy>{QNetworkProxy::NoProxy};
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
  const auto lookup = [target_port](const QNetworkProxyQuery& query) {
    return Answering(query.url().port() == target_port ? 4300ms : 0ms)(query);
  };
  NetworkTransport transport(lookup);
  EXPECT_EQ(FetchSensitivityTable(server.host(), dir.path(), transport, DownloadLimits()),
            FetchOutcome::Replaced);
  EXPECT_EQ(target.requests, 1);
  EXPECT_EQ(ReadFile(table), kNewTable);
}

}  // namespace
}  // namespace palettes

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
