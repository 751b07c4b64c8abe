/*
 * Picks the HTTP transport at compile time: on Windows one NetworkTransport built at first call,
 * elsewhere CurlTransport()'s.
 */
#include "app/startup_transport.h"

#ifdef _WIN32
#include "app/network_transport.h"
#else
#include "table/curl_transport.h"
#endif

namespace palettes {

HttpTransport& StartupTransport() {
#ifdef _WIN32
  static NetworkTransport transport;
  return transport;
#else
  return CurlTransport();
#endif
}

}  // namespace palettes
