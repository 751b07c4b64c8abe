#pragma once

#include "download/http_transport.h"

namespace palettes {

// The transport of the start-up download: libcurl, linked into the Windows
// program and elsewhere loaded only when a download is due, so that no
// network library is mapped otherwise.
HttpTransport& StartupTransport();

}  // namespace palettes
