#pragma once

#include <functional>
#include <memory>
#include <string>

#include "download/http_transport.h"

namespace palettes {

// Names the proxy for one request's URL as libcurl takes it
// ("http://host:port"), or "" for none. It may take long: on Windows,
// automatic detection (WPAD) asks DHCP and DNS and waits for them. It runs
// on a thread of its own, which the transfer leaves behind once the time to
// connect is up, so it must own whatever it uses.
using ProxyLookup = std::function<std::string(const std::string& url)>;

// The transfer through libcurl, driven by its multi interface so that every
// limit, the speed rule too, ends the transfer at its moment. Where the
// build links libcurl (Windows) it is part of the program; elsewhere it is
// loaded at run time when the first download is due ("libcurl.so.4", or
// "libcurl.4.dylib" on macOS), and without it every transfer fails.
// Proxies: on Windows the user's Internet settings (WindowsProxyFor);
// elsewhere http_proxy, no_proxy and the like, as for every program that
// uses libcurl.
HttpTransport& CurlTransport();

// The transfer as with a libcurl older than 7.87, which cannot be asked to
// leave a name lookup behind: on a thread of its own, waited for within the
// limits. The transport itself takes this way by itself where the libcurl
// is such; the tests take it on purpose.
HttpTransport& CurlTransportWithoutQuickExit();

// The transfer with the proxy of each request (the URL's, then each
// redirect target's) asked of `lookup` within the time to connect.
std::unique_ptr<HttpTransport> CurlTransportWithProxies(ProxyLookup lookup);

// The most bytes of response heads, trailers included, that one transfer
// takes in all, redirects and interim answers counted; one more ends it.
inline constexpr long kMaxHeadBytes = 64 * 1024;

}  // namespace palettes
