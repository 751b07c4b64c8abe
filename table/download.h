#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "palette_config.h"

namespace palettes {

// Where the table lives on the server.
inline constexpr const char* kTableServerPath = config::kTableServerPath;

// Bounds on the blocking download at start-up. Only tests shorten them.
struct DownloadLimits {
  long connect_timeout_ms = 5000;
  long transfer_timeout_ms = 15000;
  long low_speed_bytes_per_second = 64;  // slower than this ...
  long low_speed_seconds = 4;            // ... for this long gives up
  std::int64_t max_bytes = 1 << 20;
  int max_redirects = 3;
};

// One HTTP GET as the download needs it. The rules around it (the host, the
// URL, what the body must be and where it goes) are FetchSensitivityTable's,
// the same whatever carries the transfer.
class HttpTransport {
 public:
  struct Result {
    bool completed = false;               // ran to its end without an error
    long status = 0;                      // the final response's status code
    std::int64_t announced_length = -1;   // its Content-Length; -1 if none
  };
  // Receives the body piece by piece; returning false aborts the transfer.
  using BodySink = std::function<bool(const char* data, std::size_t size)>;

  virtual ~HttpTransport() = default;

  // Fetches the URL within the limits: http and https only, also for
  // redirects, of which it follows at most limits.max_redirects; the connect
  // and total time limits; giving up below the low speed; no body over
  // limits.max_bytes, announced or not. The body arrives as sent (no content
  // decoding), and an error status ends the transfer.
  virtual Result Get(const std::string& url, const DownloadLimits& limits, const BodySink& body) = 0;
};

enum class FetchOutcome {
  NoHost,       // no host set: nothing to do
  RefusedHost,  // the setting is not a host[:port]; nothing was sent
  Replaced,     // the table now holds what the server sent
  Failed,       // the table beside the program is as it was
};

// The setting: PALETTE_TABLE_HOST from the environment when it is set (even
// to nothing), otherwise the value built in with the CMake variable of the
// same name.
std::string TableUrlHost();

// A DNS name, an IPv4 address or a bracketed IPv6 address, optionally
// followed by ":" and a port from 1 to 65535. Nothing else can reach the URL.
bool IsValidTableHost(const std::string& host);

// Fetches http://<host><kTableServerPath> into directory + kTableFileName.
// The body goes to a temporary file beside it, which replaces the table by
// one rename only when the transfer completed with a 2xx status and its full
// length and the body reads as a table; otherwise the table is untouched
// and no temporary file is left. A refused host gets one line on stderr.
FetchOutcome FetchSensitivityTable(const std::string& host, const std::string& directory,
                                   HttpTransport& transport,
                                   const DownloadLimits& limits = DownloadLimits());

// Whether the file is a table the bands can use: every number of data rows
// 1 to 81 reads, and there are at least 81 data rows (0 to 80).
bool IsUsableTable(const std::string& path);

}  // namespace palettes
