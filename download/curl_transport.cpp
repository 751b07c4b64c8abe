#include "download/curl_transport.h"

#include <curl/curl.h>

#include <memory>

#include "download/platform.h"

namespace palettes {

namespace {

// The library's name on this system, from the build: "libcurl.so.4", or
// "libcurl.4.dylib" on macOS.
constexpr const char* kCurlLibrary = PALETTE_CURL_LIBRARY;

// libcurl is loaded only when a download is due. With no host set (the
// default) the program never maps it and the dozen libraries it pulls in,
// which would otherwise cost start-up time and several MiB of memory.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
};

template <typename F>
bool Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(platform::SharedLibraryFunction(library, name));
  return function != nullptr;
}

// Null when libcurl cannot be loaded.
const Curl* LoadCurl() {
  static const Curl* const loaded = [] () -> const Curl* {
    void* library = platform::OpenSharedLibrary(kCurlLibrary);
    if (!library) return nullptr;
    static Curl curl;
    if (!Bind(library, "curl_global_init", curl.global_init) ||
        !Bind(library, "curl_easy_init", curl.easy_init) ||
        !Bind(library, "curl_easy_setopt", curl.easy_setopt) ||
        !Bind(library, "curl_easy_perform", curl.easy_perform) ||
        !Bind(library, "curl_easy_getinfo", curl.easy_getinfo) ||
        !Bind(library, "curl_easy_cleanup", curl.easy_cleanup))
      return nullptr;
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &curl;
  }();
  return loaded;
}

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* context) {
  const auto* body = static_cast<const HttpTransport::BodySink*>(context);
  const std::size_t bytes = size * count;
  // Returning short aborts the transfer.
  return (*body)(data, bytes) ? bytes : 0;
}

class LibcurlTransport : public HttpTransport {
 public:
  Result Get(const std::string& url, const DownloadLimits& limits, const BodySink& body) override {
    Result result;
    const Curl* const lib = LoadCurl();
    if (!lib) return result;
    const std::unique_ptr<CURL, void (*)(CURL*)> curl(lib->easy_init(), lib->easy_cleanup);
    if (!curl) return result;
    CURL* handle = curl.get();
    lib->easy_setopt(handle, CURLOPT_URL, url.c_str());
    lib->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    lib->easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(limits.max_redirects));
    lib->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    lib->easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.transfer_timeout_ms);
    lib->easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
    lib->easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
    lib->easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    lib->easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    lib->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(handle, CURLOPT_USERAGENT, "palettes");
    // Every coding this libcurl can decode is offered, and the body arrives
    // decoded, in pieces of at most CURL_MAX_WRITE_SIZE.
    lib->easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    lib->easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody);
    lib->easy_setopt(handle, CURLOPT_WRITEDATA, &body);

    if (lib->easy_perform(handle) != CURLE_OK) return result;
    curl_off_t announced = -1, received = 0;
    lib->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    lib->easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // The bytes as they came, which is what Content-Length counts.
    lib->easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
    result.announced_length = announced;
    result.received_length = received;
    result.completed = true;
    return result;
  }
};

}  // namespace

HttpTransport& CurlTransport() {
  static LibcurlTransport transport;
  return transport;
}

}  // namespace palettes
