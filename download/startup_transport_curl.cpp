/*
 * Start-up downloads use the transport CurlTransport returns, passed on by reference.
 */
#include "download/startup_transport.h"

#include "download/curl_transport.h"

namespace palettes {

HttpTransport& StartupTransport() { return CurlTransport(); }

}  // namespace palettes
