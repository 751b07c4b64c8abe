// Arbitrary text as the download host. Whatever the check accepts must make
// a URL whose scheme, credentials, path, query and fragment it cannot change:
// libcurl's own URL parser must find exactly that host and port in it.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "download/download.h"

namespace {

std::string Part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return "<none>";
  std::string text = value;
  curl_free(value);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string host(reinterpret_cast<const char*>(data), size);
  if (!palettes::IsValidTableHost(host)) return 0;

  for (unsigned char c : host)
    if (c <= ' ' || c >= 127 || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\')
      std::abort();

  CURLU* url = curl_url();
  const std::string text = "http://" + host + palettes::kTableServerPath;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) std::abort();
  std::string expected_host = host, expected_port = "<none>";
  const auto colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    expected_host = host.substr(0, colon);
    expected_port = host.substr(colon + 1);
  }
  if (Part(url, CURLUPART_SCHEME) != "http" || Part(url, CURLUPART_USER) != "<none>" ||
      Part(url, CURLUPART_PATH) != palettes::kTableServerPath ||
      Part(url, CURLUPART_QUERY) != "<none>" || Part(url, CURLUPART_FRAGMENT) != "<none>")
    std::abort();
  // libcurl writes hosts in lower case and ports without leading zeros.
  std::string got_host = Part(url, CURLUPART_HOST), want = expected_host;
  for (auto* s : {&got_host, &want})
    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // It also writes numeric IPv4 shorthand ("127.1", "11") as a dotted quad
  // and IPv6 addresses in their shortest form: compare those as addresses.
  in_addr wanted4{}, got4{};
  const bool same_ipv4 = inet_aton(want.c_str(), &wanted4) != 0 &&
                         inet_pton(AF_INET, got_host.c_str(), &got4) == 1 &&
                         wanted4.s_addr == got4.s_addr;
  in6_addr wanted6{}, got6{};
  const auto unbracket = [](const std::string& s) {
    return s.size() > 2 ? s.substr(1, s.size() - 2) : s;
  };
  const bool same_ipv6 = want.front() == '[' && got_host.front() == '[' &&
                         inet_pton(AF_INET6, unbracket(want).c_str(), &wanted6) == 1 &&
                         inet_pton(AF_INET6, unbracket(got_host).c_str(), &got6) == 1 &&
                         std::memcmp(&wanted6, &got6, sizeof wanted6) == 0;
  if (got_host != want && !same_ipv4 && !same_ipv6) std::abort();
  if (expected_port != "<none>" && std::stol(Part(url, CURLUPART_PORT)) != std::stol(expected_port))
    std::abort();
  curl_url_cleanup(url);
  return 0;
}
