#pragma once

#include <string>

#include "download/http_transport.h"
#include "palette_config.h"

namespace palettes {

// Where the table lives on the server.
inline constexpr const char* kTableServerPath = config::kTableServerPath;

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
// The body goes to a temporary file beside it (TableReplacement), which
// replaces the table by one rename only when the transfer completed with a 2xx status and its full
// length and the body is a whole table (IsUsableTable); otherwise the table
// is untouched and no temporary file is left. A refused host gets one line
// on stderr.
FetchOutcome FetchSensitivityTable(const std::string& host, const std::string& directory,
                                   HttpTransport& transport,
                                   const DownloadLimits& limits = DownloadLimits());

// Whether the file is a whole table the bands can use: there are at least
// 81 data rows (0 to 80), every number of data rows 1 to 81 reads, and no
// read the bands make runs into the end of the file, so that the file cannot
// be the start of a longer one that draws differently. Data row 81 may be
// missing; the file then ends at a line end.
bool IsUsableTable(const std::string& path);

}  // namespace palettes
