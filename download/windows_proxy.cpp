#include "download/windows_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include "download/proxy_list.h"
#include "table/windows_paths.h"

namespace palettes {

namespace {

std::string Narrow(const wchar_t* text) {
  if (!text) return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return "";
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(size - 1));
  return narrow;
}

// WinHTTP's strings, freed with GlobalFree.
struct Owned {
  wchar_t* text = nullptr;
  ~Owned() {
    if (text) GlobalFree(text);
  }
};

// What detection or the configuration script names for the URL; false when
// neither answers (no WPAD server, a script that cannot be fetched).
bool AutomaticProxy(const std::string& url, bool detect, const wchar_t* script,
                    std::string& proxy) {
  std::wstring wide_url;
  if (!windows_paths::ToWide(url, wide_url)) return false;  // not UTF-8: nothing to ask about
  const HINTERNET session = WinHttpOpen(L"palettes", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return false;
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  if (detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (script) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script;
  }
  WINHTTP_PROXY_INFO info = {};
  BOOL found = WinHttpGetProxyForUrl(session, wide_url.c_str(), &options, &info);
  if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    // A script behind the user's own sign-in.
    options.fAutoLogonIfChallenged = TRUE;
    found = WinHttpGetProxyForUrl(session, wide_url.c_str(), &options, &info);
  }
  WinHttpCloseHandle(session);
  if (!found) return false;
  const Owned list{info.lpszProxy}, bypass{info.lpszProxyBypass};
  proxy = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY
              ? ProxyFromList(url, Narrow(list.text), Narrow(bypass.text))
              : "";
  return true;
}

}  // namespace

std::string WindowsProxyFor(const std::string& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings = {};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return "";
  const Owned script{settings.lpszAutoConfigUrl}, list{settings.lpszProxy},
      bypass{settings.lpszProxyBypass};
  std::string proxy;
  if ((settings.fAutoDetect || script.text) &&
      AutomaticProxy(url, settings.fAutoDetect != FALSE, script.text, proxy))
    return proxy;
  // Detection found nothing: the proxy given by hand, if any.
  return ProxyFromList(url, Narrow(list.text), Narrow(bypass.text));
}

}  // namespace palettes
