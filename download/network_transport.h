#pragma once

#include <QList>
#include <QNetworkProxy>
#include <functional>

#include "download/http_transport.h"

namespace palettes {

// The download's transfer through Qt Network, for Windows, where libcurl is
// no part of the system. Blocks in a local event loop until the transfer
// ends; needs a QCoreApplication. Uses the system's proxy configuration,
// as the platform's own programs do.
class NetworkTransport : public HttpTransport {
 public:
  // Names the proxies for a URL, or none (QNetworkProxy::NoProxy). It may
  // take long: on Windows, automatic detection (WPAD) asks DHCP and DNS and
  // waits for them. It runs on a thread of its own, which the transfer
  // leaves behind once the time to connect is up, so it must own whatever
  // it uses.
  using ProxyLookup = std::function<QList<QNetworkProxy>(const QNetworkProxyQuery&)>;

  // The platform's proxies: on Windows the user's Internet settings (a fixed
  // proxy, a configuration script or automatic detection), on macOS the
  // network preferences, elsewhere http_proxy and no_proxy.
  static QList<QNetworkProxy> SystemProxies(const QNetworkProxyQuery& query);

  explicit NetworkTransport(ProxyLookup proxy_lookup = SystemProxies);

  Result Get(const std::string& url, const DownloadLimits& limits, const BodySink& body) override;

 private:
  ProxyLookup proxy_lookup_;
};

}  // namespace palettes
