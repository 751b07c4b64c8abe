#include "app/network_transport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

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

// The proxies the platform's own programs use: on Windows the user's
// Internet settings (a fixed proxy, a configuration script or automatic
// detection), on macOS the network preferences, elsewhere http_proxy and
// no_proxy. Qt Network uses none unless told to.
class SystemProxies : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    return systemProxyForQuery(query);
  }
};

}  // namespace

HttpTransport::Result NetworkTransport::Get(const std::string& url, const DownloadLimits& limits,
                                            const BodySink& body) {
  Result result;
  // The proxies the platform's own programs use: on Windows the user's
  // Internet settings (a fixed proxy, a configuration script or automatic
  // detection), on macOS the network preferences, elsewhere http_proxy and
  // no_proxy; never for a loopback address. Qt uses them by default only
  // where it was built so (its system_proxies feature); this asks for them
  // whatever the build. Set for the whole program, whose only network use
  // this is.
  static const bool system_proxies = [] {
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    return true;
  }();
  (void)system_proxies;
  QNetworkAccessManager manager;
  manager.setProxyFactory(new SystemProxies);
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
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

  QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
    const QString scheme = target.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
      emit reply->redirectAllowed();
    else
      give_up();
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

  // The time limits: to connect (again for each redirect), in all, and the
  // lowest speed held over a window of low_speed_seconds.
  QTimer connect_limit, total_limit, speed_check;
  connect_limit.setSingleShot(true);
  total_limit.setSingleShot(true);
  QObject::connect(&connect_limit, &QTimer::timeout, &loop, give_up);
  QObject::connect(&total_limit, &QTimer::timeout, &loop, give_up);
  QObject::connect(&speed_check, &QTimer::timeout, &loop, [&] {
    if (received_in_window < limits.low_speed_bytes_per_second * limits.low_speed_seconds) give_up();
    received_in_window = 0;
  });
  QObject::connect(reply.get(), &QNetworkReply::socketStartedConnecting, &loop,
                   [&] { connect_limit.start(static_cast<int>(limits.connect_timeout_ms)); });
  QObject::connect(reply.get(), &QNetworkReply::requestSent, &connect_limit, &QTimer::stop);
  connect_limit.start(static_cast<int>(limits.connect_timeout_ms));
  total_limit.start(static_cast<int>(limits.transfer_timeout_ms));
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
