#pragma once

#include <string>

namespace palettes {

// The proxy for `url` from proxy and bypass lists as Windows' Internet
// settings and WinHTTP write them, in the form libcurl takes: "http://" and
// the address, or "" for a direct connection. `proxies` holds entries split
// by ';' or blanks, each an address ("host:port") for every scheme or one for
// a scheme alone ("http=host:port"); the first entry for the URL's scheme
// counts. `bypass` holds host patterns ('*' for any run of characters,
// case-insensitive) and "<local>" for any host without a dot.
std::string ProxyFromList(const std::string& url, const std::string& proxies,
                          const std::string& bypass);

}  // namespace palettes
