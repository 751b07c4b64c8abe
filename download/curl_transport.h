#pragma once

#include "download/http_transport.h"

namespace palettes {

// The transfer through libcurl, loaded at run time when the first download
// is due ("libcurl.so.4", or "libcurl.4.dylib" on macOS). Without libcurl
// every transfer fails. Proxies come from http_proxy, no_proxy and the
// like, as for every program that uses libcurl.
HttpTransport& CurlTransport();

// The transfer as with a libcurl older than 7.87, which cannot be asked to
// leave a name lookup behind: on a thread of its own, waited for within the
// limits. The transport itself takes this way by itself where the loaded
// libcurl is such; the tests take it on purpose.
HttpTransport& CurlTransportWithoutQuickExit();

}  // namespace palettes
