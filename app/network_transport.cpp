#include "app/network_transport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace palettes {

namespace {

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

constexpr std::int64_t kNoLength = -1;
constexpr std::int64_t kBadLength = -2;

// The final answer's Content-Length. After a redirect over a reused
// connection Qt keeps the earlier answer's value in front of it
// ("Content-Length: 0, 1107"), so the last value is the one that counts.
std::int64_t AnnouncedLength(const QNetworkReply& reply) {
  if (!reply.hasRawHeader("Content-Length")) return kNoLength;
  const QByteArray value = reply.rawHeader("Content-Length").split(',').last().trimmed();
  bool ok = false;
  const qint64 length = value.toLongLong(&ok);
  return ok && length >= 0 ? length : kBadLength;
}

// Whether Qt decoded the body: it does so for the codings it offered itself.
bool WasDecoded(const QNetworkReply& reply) {
  const QByteArray coding = reply.rawHeader("Content-Encoding").trimmed().toLower();
  return !coding.isEmpty() && coding != "identity";
}

// Runs the lookup on a thread of its own and waits for its answer at most
// `wait`; none if it has not answered by then. A lookup that outlasts the
// wait goes on alone and ends by itself; the process does not wait for it.
std::optional<QList<QNetworkProxy>> LookUpWithin(const NetworkTransport::ProxyLookup& lookup,
                                                 const QNetworkProxyQuery& query,
                                                 std::chrono::milliseconds wait) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<QList<QNetworkProxy>> proxies;
  };
  const auto pending = std::make_shared<Pending>();
  std::thread([pending, lookup, query] {
    QList<QNetworkProxy> proxies = lookup(query);
    if (proxies.isEmpty()) proxies.append(QNetworkProxy(QNetworkProxy::NoProxy));
    const std::lock_guard<std::mutex> lock(pending->mutex);
    pending->proxies = std::move(proxies);
    pending->answered.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(pending->mutex);
  pending->answered.wait_for(lock, wait, [&] { return pending->proxies.has_value(); });
  return pending->proxies;
}

// Hands Qt the proxies already looked up for each URL it requests, so that
// Qt never looks them up itself: it would do so on this thread, before the
// request and out of reach of the time limits.
class KnownProxies : public QNetworkProxyFactory {
 public:
  void Add(const QUrl& url, const QList<QNetworkProxy>& proxies) {
    known_[url] = proxies;
    last_ = proxies;
  }
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    const auto found = known_.find(query.url());
    return found != known_.end() ? found->second : last_;
  }

 private:
  std::map<QUrl, QList<QNetworkProxy>> known_;
  QList<QNetworkProxy> last_{QNetworkProxy(QNetworkProxy::NoProxy)};
};

}  // namespace

QList<QNetworkProxy> NetworkTransport::SystemProxies(const QNetworkProxyQuery& query) {
  return QNetworkProxyFactory::systemProxyForQuery(query);
}

NetworkTransport::NetworkTransport(ProxyLookup proxy_lookup) : proxy_lookup_(std::move(proxy_lookup)) {}

HttpTransport::Result NetworkTransport::Get(const std::string& url, const DownloadLimits& limits,
                                            const BodySink& body) {
  Result result;
  // Both limits run from here: finding the proxy is part of connecting.
  QElapsedTimer elapsed;
  elapsed.start();
  const auto remaining = [](long limit_ms, const QElapsedTimer& since) {
    return std::chrono::milliseconds(std::max<qint64>(0, limit_ms - since.elapsed()));
  };
  // The proxies for a URL, found within what is left of the time to connect
  // (or of the whole time, if less); none when the platform takes longer,
  // since no connection can be made in time then.
  const auto find_proxies = [&](const QUrl& target, const QElapsedTimer& connect_clock) {
    const auto wait = std::min(remaining(limits.connect_timeout_ms, connect_clock),
                               remaining(limits.transfer_timeout_ms, elapsed));
    return LookUpWithin(proxy_lookup_, QNetworkProxyQuery(target), wait);
  };

  const QUrl first_url(QString::fromStdString(url));
  const auto first_proxies = find_proxies(first_url, elapsed);
  if (!first_proxies) return result;
  QNetworkAccessManager manager;
  auto* const proxies = new KnownProxies;
  manager.setProxyFactory(proxies);  // the manager owns it
  proxies->Add(first_url, *first_proxies);
  QNetworkRequest request(first_url);
  // Each redirect is checked below; Qt counts them.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(limits.max_redirects);
  request.setRawHeader("User-Agent", "palettes");
  // No Accept-Encoding of our own: Qt then offers the codings it can decode
  // and decodes them. It decodes all that has arrived before it hands any of
  // it over, so a small body that inflates a thousandfold would fill memory;
  // past the size limit, such a ratio makes it stop with an error instead.
  request.setDecompressedSafetyCheckThreshold(limits.max_bytes);

  const std::unique_ptr<QNetworkReply> reply(manager.get(request));
  QEventLoop loop;
  bool aborted = false;
  const auto give_up = [&] {
    if (aborted) return;
    aborted = true;
    reply->abort();
  };
  const auto status = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };

  // The time limits: to connect (again for each redirect), in all, and the
  // lowest speed held over a window of low_speed_seconds. The time to
  // connect runs from when the proxy lookup for the URL starts until its
  // request is sent.
  QTimer connect_limit, total_limit, speed_check;
  connect_limit.setSingleShot(true);
  total_limit.setSingleShot(true);
  QElapsedTimer connect_clock = elapsed;

  QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return give_up();
    // The new URL's proxies, found before Qt asks for them.
    connect_clock.start();
    const auto found = find_proxies(target, connect_clock);
    if (!found) return give_up();
    proxies->Add(target, *found);
    connect_limit.start(static_cast<int>(remaining(limits.connect_timeout_ms, connect_clock).count()));
    emit reply->redirectAllowed();
  });

  // The body of a final answer goes on; other answers' bodies are dropped.
  std::int64_t received_in_window = 0;
  std::int64_t delivered = 0;
  QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
    if (IsSuccess(status()) && AnnouncedLength(*reply) > limits.max_bytes) give_up();
  });
  const auto take_body = [&] {
    const QByteArray piece = reply->readAll();
    received_in_window += piece.size();
    if (aborted || piece.isEmpty() || !IsSuccess(status())) return;
    delivered += piece.size();
    if (!body(piece.constData(), static_cast<std::size_t>(piece.size()))) give_up();
  };
  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take_body);

  QObject::connect(&connect_limit, &QTimer::timeout, &loop, give_up);
  QObject::connect(&total_limit, &QTimer::timeout, &loop, give_up);
  QObject::connect(&speed_check, &QTimer::timeout, &loop, [&] {
    if (received_in_window < limits.low_speed_bytes_per_second * limits.low_speed_seconds) give_up();
    received_in_window = 0;
  });
  // A connection Qt opens again on its own (after the server closed one it
  // meant to reuse) gets the whole time to connect.
  QObject::connect(reply.get(), &QNetworkReply::socketStartedConnecting, &loop, [&] {
    if (!connect_limit.isActive()) connect_limit.start(static_cast<int>(limits.connect_timeout_ms));
  });
  QObject::connect(reply.get(), &QNetworkReply::requestSent, &connect_limit, &QTimer::stop);
  connect_limit.start(static_cast<int>(remaining(limits.connect_timeout_ms, elapsed).count()));
  total_limit.start(static_cast<int>(remaining(limits.transfer_timeout_ms, elapsed).count()));
  if (limits.low_speed_seconds > 0) speed_check.start(static_cast<int>(limits.low_speed_seconds * 1000));

  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // An error in decoding (a body that inflates past the limit) is reported,
  // but the reply does not finish while the server goes on sending.
  QObject::connect(reply.get(), &QNetworkReply::errorOccurred, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  if (!aborted) take_body();

  if (aborted || reply->error() != QNetworkReply::NoError) return result;
  result.status = status();
  // A decoded body's Content-Length counts bytes Qt does not show; the body
  // ends where the coded stream ends, and one cut short shows in the table.
  result.announced_length = WasDecoded(*reply) ? kNoLength : AnnouncedLength(*reply);
  result.received_length = delivered;
  result.completed = result.announced_length != kBadLength;
  return result;
}

}  // namespace palettes
