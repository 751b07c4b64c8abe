/*
 * Start-up downloads go through Qt, on one transport built at the first call.
 */
#include "download/network_transport.h"
#include "download/startup_transport.h"

namespace palettes {

HttpTransport& StartupTransport() {
  static NetworkTransport transport;
  return transport;
}

}  // namespace palettes
