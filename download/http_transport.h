#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "palette_config.h"

namespace palettes {

// Bounds on the blocking download at start-up, the page's too (the build
// states them: palette_config.h). Only tests shorten them.
struct DownloadLimits {
  long connect_timeout_ms = config::kDownloadAnswerMs;
  long transfer_timeout_ms = config::kDownloadTotalMs;
  long low_speed_bytes_per_second = 64;  // slower than this ...
  long low_speed_seconds = 4;            // ... for this long gives up
  std::int64_t max_bytes = config::kDownloadMaxBytes;
  int max_redirects = 3;
};

// One HTTP GET as the download needs it. The rules around it (the host, the
// URL, what the body must be and where it goes) are FetchSensitivityTable's,
// the same whatever carries the transfer.
class HttpTransport {
 public:
  struct Result {
    bool completed = false;              // ran to its end without an error
    long status = 0;                     // the final response's status code
    std::int64_t announced_length = -1;  // its Content-Length; -1 if none
    std::int64_t received_length = 0;    // its body's bytes as they came, before any decoding
  };
  // Receives the body piece by piece; returning false aborts the transfer.
  using BodySink = std::function<bool(const char* data, std::size_t size)>;

  virtual ~HttpTransport() = default;

  // Fetches the URL within the limits: http and https only, also for
  // redirects, of which it follows at most limits.max_redirects; the connect
  // and total time limits; giving up below the low speed; no body over
  // limits.max_bytes, announced or not. It offers the content codings it can
  // decode and hands the body over decoded, never holding much more than
  // limits.max_bytes of it, however well it was compressed. An error status
  // ends the transfer. Proxies are the platform's usual ones.
  virtual Result Get(const std::string& url, const DownloadLimits& limits,
                     const BodySink& body) = 0;
};

}  // namespace palettes
