#pragma once

#include <string>

namespace palettes {

// The proxy for `url` that the user's Internet settings name, asked of
// WinHTTP as Windows' own programs ask: automatic detection (WPAD, through
// DHCP and DNS) and a configuration script when they are set, then a proxy
// given by hand with its bypass list. In libcurl's form: "http://host:port",
// or "" for a direct connection. It may take long (detection waits for DHCP
// and DNS); it owns what it uses, so that it can be left to run.
std::string WindowsProxyFor(const std::string& url);

}  // namespace palettes
