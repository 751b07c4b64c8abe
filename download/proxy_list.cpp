/*
 * Picks a proxy by text comparison alone, with no lookup. ProxyFromList cuts the scheme and host
 * out of the URL, tries the bypass patterns first, so that a match there outweighs any proxy, and
 * then takes the first fitting proxy entry. A URL without "://" gets a direct connection.
 */
#include "download/proxy_list.h"

#include <cctype>
#include <vector>

namespace palettes {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> entries;
  std::string entry;
  // The added ";" closes the last entry; runs of separators yield no empty ones.
  for (char c : list + ";") {
    if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  return entries;
}

// Whether `text` matches `pattern`, where '*' stands for any run of
// characters.
bool Matches(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // Back to just after the last '*', which now takes one character more. "*.a.b" on "x.a.a.b"
      // fails at p = 4, t = 4 and resumes at p = 1, t = 2.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string ProxyFromList(const std::string& url, const std::string& proxies,
                          const std::string& bypass) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "";
  const std::string scheme = Lower(url.substr(0, scheme_end));
  const std::size_t host_start = scheme_end + 3;
  std::string host;
  if (host_start < url.size() && url[host_start] == '[') {
    host = url.substr(host_start, url.find(']', host_start) + 1 - host_start);
  } else {
    host = url.substr(host_start, url.find_first_of(":/", host_start) - host_start);
  }
  host = Lower(host);
  for (const std::string& pattern : Entries(bypass)) {
    if (Lower(pattern) == "<local>" ? host.find('.') == std::string::npos
                                    : Matches(Lower(pattern), host))
      return "";
  }
  for (const std::string& entry : Entries(proxies)) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos && Lower(entry.substr(0, equals)) != scheme) continue;
    const std::string address = equals == std::string::npos ? entry : entry.substr(equals + 1);
    if (address.empty()) continue;
    return address.find("://") == std::string::npos ? "http://" + address : address;
  }
  return "";
}

}  // namespace palettes
