#pragma once

#include "download/http_transport.h"

namespace palettes {

// The download's transfer through Qt Network, for Windows, where libcurl is
// no part of the system. Blocks in a local event loop until the transfer
// ends; needs a QCoreApplication. Uses the system's proxy configuration,
// as the platform's own programs do.
class NetworkTransport : public HttpTransport {
 public:
  Result Get(const std::string& url, const DownloadLimits& limits, const BodySink& body) override;
};

}  // namespace palettes
