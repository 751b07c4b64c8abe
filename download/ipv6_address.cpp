/*
 * Lets the system's inet_pton decide; any result but 1 means no, so "[::1]" with its brackets
 * fails.
 */
#include "download/ipv6_address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace palettes {

bool IsIPv6Address(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace palettes
