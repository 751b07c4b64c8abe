#include "download/network_transport.h"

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

#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <functional>
#include <system_error>
#endif

#include "download/low_speed_rule.h"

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

// Starts `work` on a thread that nobody waits for. On Windows not through
// std::thread: MinGW's winpthreads can recycle a thread's record in
// pthread_detach before the new thread has read it, or fail the detach with
// ESRCH when the thread ends first, so that a detached thread crashed or
// std::terminate ran ("No such process") under load. A Windows thread whose
// handle is closed at once is detached by design.
#ifdef _WIN32
unsigned __stdcall RunDetached(void* argument) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
  (*work)();
  return 0;
}
#endif

void StartDetached(std::function<void()> work) {
#ifdef _WIN32
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  const auto handle = _beginthreadex(nullptr, 0, RunDetached, owned.get(), 0, nullptr);
  if (handle == 0) throw std::system_error(errno, std::generic_category(), "_beginthreadex");
  owned.release();
  CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
  std::thread(std::move(work)).detach();
#endif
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
  StartDetached([pending, lookup, query] {
    QList<QNetworkProxy> proxies = lookup(query);
    if (proxies.isEmpty()) proxies.append(QNetworkProxy(QNetworkProxy::NoProxy));
    const std::lock_guard<std::mutex> lock(pending->mutex);
    pending->proxies = std::move(proxies);
    pending->answered.notify_all();
  });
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

std::chrono::milliseconds Remaining(long limit_ms, const QElapsedTimer& since) {
  return std::chrono::milliseconds(std::max<qint64>(0, limit_ms - since.elapsed()));
}

QNetworkRequest RequestFor(const QUrl& url, const DownloadLimits& limits) {
  QNetworkRequest request(url);
  // Each redirect is checked by the transfer; Qt counts them.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(limits.max_redirects);
  request.setRawHeader("User-Agent", "palettes");
  // No Accept-Encoding of our own: Qt then offers the codings it can decode
  // and decodes them. It decodes all that has arrived before it hands any of
  // it over, so a small body that inflates a thousandfold would fill memory;
  // past the size limit, such a ratio makes it stop with an error instead.
  request.setDecompressedSafetyCheckThreshold(limits.max_bytes);
  return request;
}

// One GET, blocking in a local event loop until it ends, within the limits.
class Transfer {
 public:
  Transfer(const NetworkTransport::ProxyLookup& lookup, const DownloadLimits& limits,
           const HttpTransport::BodySink& body)
      : lookup_(lookup), limits_(limits), body_(body),
        low_speed_(limits.low_speed_bytes_per_second, limits.low_speed_seconds) {
    elapsed_.start();
    connect_clock_ = elapsed_;
    manager_.setProxyFactory(proxies_);  // the manager owns it
  }

  HttpTransport::Result Run(const QUrl& url) {
    HttpTransport::Result result;
    if (!SetUpProxies(url)) return result;
    reply_.reset(manager_.get(RequestFor(url, limits_)));
    QObject::connect(reply_.get(), &QNetworkReply::redirected, &loop_,
                     [this](const QUrl& target) { FollowRedirect(target); });
    WatchBody();
    StartTimers();
    QObject::connect(reply_.get(), &QNetworkReply::finished, &loop_, &QEventLoop::quit);
    // An error in decoding (a body that inflates past the limit) is reported,
    // but the reply does not finish while the server goes on sending.
    QObject::connect(reply_.get(), &QNetworkReply::errorOccurred, &loop_, &QEventLoop::quit);
    if (!reply_->isFinished()) loop_.exec();
    if (!aborted_) TakeBody();

    if (aborted_ || reply_->error() != QNetworkReply::NoError) return result;
    result.status = Status();
    // A decoded body's Content-Length counts bytes Qt does not show; the body
    // ends where the coded stream ends, and one cut short shows in the table.
    result.announced_length = WasDecoded(*reply_) ? kNoLength : AnnouncedLength(*reply_);
    result.received_length = delivered_;
    result.completed = result.announced_length != kBadLength;
    return result;
  }

 private:
  // Finds the proxies for a URL within what is left of the time to connect
  // (or of the whole time, if less) and hands them to Qt before it asks;
  // false when the platform takes longer, since no connection can be made
  // in time then.
  bool SetUpProxies(const QUrl& target) {
    const auto wait = std::min(Remaining(limits_.connect_timeout_ms, connect_clock_),
                               Remaining(limits_.transfer_timeout_ms, elapsed_));
    const auto found = LookUpWithin(lookup_, QNetworkProxyQuery(target), wait);
    if (!found) return false;
    proxies_->Add(target, *found);
    return true;
  }

  // Only to http and https, with the target's own proxies and time to connect.
  void FollowRedirect(const QUrl& target) {
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return GiveUp();
    connect_clock_.start();
    // The speed rule starts again once the new request is sent.
    StopSpeedRule();
    if (!SetUpProxies(target)) return GiveUp();
    connect_limit_.start(
        static_cast<int>(Remaining(limits_.connect_timeout_ms, connect_clock_).count()));
    emit reply_->redirectAllowed();
  }

  // The body of a final answer goes on; other answers' bodies are dropped.
  void WatchBody() {
    QObject::connect(reply_.get(), &QNetworkReply::metaDataChanged, &loop_, [this] {
      if (IsSuccess(Status()) && AnnouncedLength(*reply_) > limits_.max_bytes) GiveUp();
    });
    QObject::connect(reply_.get(), &QNetworkReply::readyRead, &loop_, [this] { TakeBody(); });
  }

  void TakeBody() {
    const QByteArray piece = reply_->readAll();
    if (low_speed_.Running()) {
      low_speed_.Received(elapsed_.elapsed(), piece.size());
      ArmSpeedCheck();
    }
    if (aborted_ || piece.isEmpty() || !IsSuccess(Status())) return;
    delivered_ += piece.size();
    if (!body_(piece.constData(), static_cast<std::size_t>(piece.size()))) GiveUp();
  }

  // The time limits: to connect (again for each redirect), in all, and the
  // lowest speed. The time to connect runs from when the proxy lookup for
  // the URL starts until its request is sent, so it holds the name lookup
  // and the connection too; the speed rule runs from then on, for each
  // request afresh.
  void StartTimers() {
    connect_limit_.setSingleShot(true);
    total_limit_.setSingleShot(true);
    speed_check_.setSingleShot(true);
    QObject::connect(&connect_limit_, &QTimer::timeout, &loop_, [this] { GiveUp(); });
    QObject::connect(&total_limit_, &QTimer::timeout, &loop_, [this] { GiveUp(); });
    QObject::connect(&speed_check_, &QTimer::timeout, &loop_, [this] {
      if (low_speed_.IsBroken(elapsed_.elapsed())) return GiveUp();
      ArmSpeedCheck();
    });
    // A connection Qt opens again on its own (after the server closed one it
    // meant to reuse) gets the whole time to connect, and no speed rule
    // until its request is sent.
    QObject::connect(reply_.get(), &QNetworkReply::socketStartedConnecting, &loop_, [this] {
      StopSpeedRule();
      if (!connect_limit_.isActive())
        connect_limit_.start(static_cast<int>(limits_.connect_timeout_ms));
    });
    QObject::connect(reply_.get(), &QNetworkReply::requestSent, &loop_, [this] {
      connect_limit_.stop();
      low_speed_.Start(elapsed_.elapsed());
      ArmSpeedCheck();
    });
    connect_limit_.start(
        static_cast<int>(Remaining(limits_.connect_timeout_ms, connect_clock_).count()));
    total_limit_.start(static_cast<int>(Remaining(limits_.transfer_timeout_ms, elapsed_).count()));
  }

  // Wakes up when the speed rule would be broken if nothing more came.
  void ArmSpeedCheck() {
    if (!low_speed_.Running()) return;
    speed_check_.start(
        static_cast<int>(std::max<qint64>(0, low_speed_.BrokenAt() - elapsed_.elapsed())));
  }

  void StopSpeedRule() {
    low_speed_.Stop();
    speed_check_.stop();
  }

  void GiveUp() {
    if (aborted_) return;
    aborted_ = true;
    reply_->abort();
  }

  int Status() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

  const NetworkTransport::ProxyLookup& lookup_;
  const DownloadLimits& limits_;
  const HttpTransport::BodySink& body_;
  // Both limits run from here: finding the proxy is part of connecting. The
  // time to connect starts again for each redirect.
  QElapsedTimer elapsed_;
  QElapsedTimer connect_clock_;
  QNetworkAccessManager manager_;
  KnownProxies* const proxies_ = new KnownProxies;
  std::unique_ptr<QNetworkReply> reply_;
  QEventLoop loop_;
  QTimer connect_limit_, total_limit_, speed_check_;
  LowSpeedRule low_speed_;
  bool aborted_ = false;
  std::int64_t delivered_ = 0;
};

}  // namespace

QList<QNetworkProxy> NetworkTransport::SystemProxies(const QNetworkProxyQuery& query) {
  return QNetworkProxyFactory::systemProxyForQuery(query);
}

NetworkTransport::NetworkTransport(ProxyLookup proxy_lookup)
    : proxy_lookup_(std::move(proxy_lookup)) {}

HttpTransport::Result NetworkTransport::Get(const std::string& url, const DownloadLimits& limits,
                                            const BodySink& body) {
  Transfer transfer(proxy_lookup_, limits, body);
  return transfer.Run(QUrl(QString::fromStdString(url)));
}

}  // namespace palettes
