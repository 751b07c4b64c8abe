#include "download/curl_transport.h"

#include <curl/curl.h>
#include <dlfcn.h>  // POSIX: the Windows build leaves this transport out

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "download/low_speed_rule.h"

namespace palettes {

namespace {

// The library's name on this system, from the build: "libcurl.so.4", or
// "libcurl.4.dylib" on macOS.
constexpr const char* kCurlLibrary = PALETTE_CURL_LIBRARY;

// CURLOPT_QUICK_EXIT, by its number where the headers are older than the
// library loaded at run time may be.
constexpr CURLoption kQuickExit = static_cast<CURLoption>(CURLOPTTYPE_LONG + 322);
constexpr unsigned kQuickExitVersion = 0x075700;  // 7.87.0

// Before 7.85 libcurl ignores CURLOPT_PROTOCOLS_STR and
// CURLOPT_REDIR_PROTOCOLS_STR without an error, and would follow a redirect
// to any protocol it knows; there the bitmask options, deprecated since and
// so named by their numbers, do the same.
constexpr unsigned kProtocolNamesVersion = 0x075500;  // 7.85.0
constexpr CURLoption kProtocols = static_cast<CURLoption>(CURLOPTTYPE_LONG + 181);
constexpr CURLoption kRedirectProtocols = static_cast<CURLoption>(CURLOPTTYPE_LONG + 182);
constexpr long kHttpAndHttps = CURLPROTO_HTTP | CURLPROTO_HTTPS;

// libcurl is loaded only when a download is due. With no host set (the
// default) the program never maps it and the dozen libraries it pulls in,
// which would otherwise cost start-up time and several MiB of memory.
struct Curl {
  CURLcode (*global_init)(long);
  curl_version_info_data* (*version_info)(CURLversion);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  // Whether curl_easy_perform returns at the time limits also while a name
  // is being looked up. libcurl's threaded resolver waits for the system's
  // lookup to end (glibc gives up after 10 s per name tried, twice that and
  // more with search domains) unless the handle asks for a quick exit
  // (7.87 and later); then it leaves the lookup's thread behind, which owns
  // what it uses and frees it when the lookup ends. A libcurl that resolves
  // synchronously cannot be interrupted at all, since the transfer uses no
  // signals.
  bool returns_at_limits;
  bool knows_protocol_names;  // 7.85 and later
};

template <typename F>
bool Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Null when libcurl cannot be loaded.
const Curl* LoadCurl() {
  static const Curl* const loaded = []() -> const Curl* {
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Curl curl;
    if (!Bind(library, "curl_global_init", curl.global_init) ||
        !Bind(library, "curl_version_info", curl.version_info) ||
        !Bind(library, "curl_easy_init", curl.easy_init) ||
        !Bind(library, "curl_easy_setopt", curl.easy_setopt) ||
        !Bind(library, "curl_easy_perform", curl.easy_perform) ||
        !Bind(library, "curl_easy_getinfo", curl.easy_getinfo) ||
        !Bind(library, "curl_easy_cleanup", curl.easy_cleanup))
      return nullptr;
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    const curl_version_info_data* version = curl.version_info(CURLVERSION_FIRST);
    curl.returns_at_limits = version && version->version_num >= kQuickExitVersion &&
                             (version->features & CURL_VERSION_ASYNCHDNS) != 0;
    curl.knows_protocol_names = version && version->version_num >= kProtocolNamesVersion;
    return &curl;
  }();
  return loaded;
}

// What the write function reaches: the body's sink, until the caller has
// stopped waiting for the transfer.
struct Delivery {
  std::mutex mutex;
  const HttpTransport::BodySink* body;  // null once abandoned
};

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int SocketOpened(void* context, curl_socket_t, curlsocktype) {
  static_cast<std::atomic<std::int64_t>*>(context)->store(0);
  return CURL_SOCKOPT_OK;
}

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* delivery = static_cast<Delivery*>(context);
  const std::size_t bytes = size * count;
  const std::lock_guard<std::mutex> lock(delivery->mutex);
  // Returning short aborts the transfer.
  return delivery->body && (*delivery->body)(data, bytes) ? bytes : 0;
}

// One transfer from start to end; what it uses it owns, so that it can
// outlive a caller that stopped waiting.
struct Transfer {
  explicit Transfer(const DownloadLimits& limits)
      : limits(limits), low_speed(limits.low_speed_bytes_per_second, limits.low_speed_seconds) {}

  const Curl* lib = nullptr;
  // Since when (NowMs) the transfer waits for a name to be found, for the
  // URL or a redirect's target; 0 once found (a socket is opened) or once
  // a request goes out on a connection kept from before.
  std::atomic<std::int64_t> finding_name_since{0};
  std::string url;
  DownloadLimits limits;
  Delivery delivery;
  // The speed rule, kept here rather than by libcurl: libcurl averages the
  // speed over up to 5 s before its 4 s in a row begin, so that after a
  // fast start a pause of 6 s went by unnoticed.
  LowSpeedRule low_speed;
  curl_off_t counted = 0;  // of the current request's body
  HttpTransport::Result result;

  // Each request's head going out starts the speed rule afresh. An answer
  // of the 3xx kind may send the transfer to another host, whose name is
  // then looked up.
  static int Debug(CURL*, curl_infotype type, char* data, std::size_t size, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    if (type == CURLINFO_HEADER_OUT) {
      transfer->finding_name_since = 0;
      transfer->low_speed.Start(NowMs());
      transfer->counted = 0;
    } else if (type == CURLINFO_HEADER_IN && size > 9 && std::string(data, 5) == "HTTP/") {
      const std::string line(data, size);
      const auto space = line.find(' ');
      if (space != std::string::npos && space + 1 < line.size() && line[space + 1] == '3')
        transfer->finding_name_since = NowMs();
    }
    return 0;
  }

  // Called as the body comes and about once a second while nothing does;
  // non-zero aborts the transfer.
  static int Progress(void* context, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::int64_t now = NowMs();
    if (now_received < transfer->counted) transfer->counted = 0;  // a new request's body
    transfer->low_speed.Received(now, now_received - transfer->counted);
    transfer->counted = now_received;
    return transfer->low_speed.IsBroken(now) ? 1 : 0;
  }

  void Run(bool quick_exit) {
    const std::unique_ptr<CURL, void (*)(CURL*)> curl(lib->easy_init(), lib->easy_cleanup);
    if (!curl) return;
    CURL* handle = curl.get();
    lib->easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (lib->knows_protocol_names) {
      lib->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
      lib->easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    } else {
      lib->easy_setopt(handle, kProtocols, kHttpAndHttps);
      lib->easy_setopt(handle, kRedirectProtocols, kHttpAndHttps);
    }
    lib->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    lib->easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(limits.max_redirects));
    lib->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    lib->easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.transfer_timeout_ms);
    lib->easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    lib->easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, Progress);
    lib->easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    // Only for the moment each request is sent: nothing is printed.
    lib->easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    lib->easy_setopt(handle, CURLOPT_DEBUGFUNCTION, Debug);
    lib->easy_setopt(handle, CURLOPT_DEBUGDATA, this);
    lib->easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    lib->easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    lib->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (quick_exit) lib->easy_setopt(handle, kQuickExit, 1L);
    lib->easy_setopt(handle, CURLOPT_USERAGENT, "palettes");
    // Every coding this libcurl can decode is offered, and the body arrives
    // decoded, in pieces of at most CURL_MAX_WRITE_SIZE.
    lib->easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    lib->easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody);
    lib->easy_setopt(handle, CURLOPT_WRITEDATA, &delivery);
    lib->easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, SocketOpened);
    lib->easy_setopt(handle, CURLOPT_SOCKOPTDATA, &finding_name_since);

    if (lib->easy_perform(handle) != CURLE_OK) return;
    curl_off_t announced = -1, received = 0;
    lib->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    lib->easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // The bytes as they came, which is what Content-Length counts.
    lib->easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
    result.announced_length = announced;
    result.received_length = received;
    result.completed = true;
  }
};

// How long past a limit a transfer that cannot be interrupted is waited for
// before it is left to end alone, so that a transfer that libcurl ends in
// time by its own clock is not lost to the difference of two clocks.
constexpr std::chrono::milliseconds kGrace(100);

class LibcurlTransport : public HttpTransport {
 public:
  explicit LibcurlTransport(bool use_quick_exit) : use_quick_exit_(use_quick_exit) {}

  Result Get(const std::string& url, const DownloadLimits& limits, const BodySink& body) override {
    const Curl* const lib = LoadCurl();
    if (!lib) return Result();
    const auto transfer = std::make_shared<Transfer>(limits);
    transfer->lib = lib;
    transfer->url = url;
    transfer->delivery.body = &body;
    if (use_quick_exit_ && lib->returns_at_limits) {
      transfer->Run(true);
      return transfer->result;
    }
    // Otherwise the transfer runs on a thread of its own, which this one
    // leaves behind when a name has not been found within the time to
    // connect (for the URL or a redirect's target), or at the total time:
    // the body is no longer written to, and the thread ends with the
    // lookup, freeing what it used.
    struct Finished {
      std::mutex mutex;
      std::condition_variable done;
      bool finished = false;
    };
    const auto finished = std::make_shared<Finished>();
    transfer->finding_name_since = NowMs();
    std::thread([transfer, finished] {
      transfer->Run(false);
      const std::lock_guard<std::mutex> lock(finished->mutex);
      finished->finished = true;
      finished->done.notify_all();
    }).detach();
    const std::int64_t give_up_at = NowMs() + limits.transfer_timeout_ms + kGrace.count();
    std::unique_lock<std::mutex> lock(finished->mutex);
    bool in_time = false;
    for (;;) {
      if (finished->done.wait_for(lock, std::chrono::milliseconds(50),
                                  [&] { return finished->finished; })) {
        in_time = true;
        break;
      }
      const std::int64_t now = NowMs();
      const std::int64_t since = transfer->finding_name_since;
      if (now >= give_up_at ||
          (since != 0 && now >= since + limits.connect_timeout_ms + kGrace.count()))
        break;
    }
    if (in_time) return transfer->result;
    const std::lock_guard<std::mutex> stop(transfer->delivery.mutex);
    transfer->delivery.body = nullptr;
    return Result();
  }

 private:
  bool use_quick_exit_;
};

}  // namespace

HttpTransport& CurlTransport() {
  static LibcurlTransport transport(true);
  return transport;
}

HttpTransport& CurlTransportWithoutQuickExit() {
  static LibcurlTransport transport(false);
  return transport;
}

}  // namespace palettes
