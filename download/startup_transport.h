#pragma once

#include "download/http_transport.h"

namespace palettes {

// The transport of the start-up download on this platform: Qt Network on
// Windows, where libcurl is no part of the system; elsewhere libcurl, loaded
// only when a download is due, so that no network library is mapped
// otherwise.
HttpTransport& StartupTransport();

}  // namespace palettes
