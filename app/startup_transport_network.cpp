/*
 * Returns the same NetworkTransport on every platform, built at first call.
 */
#include "app/network_transport.h"
#include "app/startup_transport.h"

namespace palettes {

HttpTransport& StartupTransport() {
  static NetworkTransport transport;
  return transport;
}

}  // namespace palettes
