#pragma once

#include "download/http_transport.h"

namespace palettes {

// The transfer through libcurl, loaded at run time when the first download
// is due ("libcurl.so.4", or "libcurl.4.dylib" on macOS). Without libcurl
// every transfer fails. Proxies come from http_proxy, no_proxy and the
// like, as for every program that uses libcurl.
HttpTransport& CurlTransport();

}  // namespace palettes
