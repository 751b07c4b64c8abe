#include "download/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "download/windows_proxy.h"
#endif
#ifndef PALETTE_CURL_LINKED
#include <dlfcn.h>
#endif

#include "download/low_speed_rule.h"

namespace palettes {

namespace {

// CURLOPT_QUICK_EXIT, by its number where the headers are older than the
// library loaded at run time may be.
constexpr CURLoption kQuickExit = static_cast<CURLoption>(CURLOPTTYPE_LONG + 322);
constexpr unsigned kQuickExitVersion = 0x075700;  // 7.87.0

// Before 7.85 libcurl ignores CURLOPT_PROTOCOLS_STR without an error; there
// the bitmask option, deprecated since and so named by its number, does the
// same.
constexpr unsigned kProtocolNamesVersion = 0x075500;  // 7.85.0
constexpr CURLoption kProtocols = static_cast<CURLoption>(CURLOPTTYPE_LONG + 181);
constexpr long kHttpAndHttps = CURLPROTO_HTTP | CURLPROTO_HTTPS;

// The libcurl functions the transfer calls: the library's own where the
// build links it, otherwise looked up in the library loaded at run time.
struct Curl {
  CURLcode (*global_init)(long);
  curl_version_info_data* (*version_info)(CURLversion);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_wait)(CURLM*, curl_waitfd*, unsigned, int, int*);
  // 7.66 and later; unlike curl_multi_wait it sleeps also while libcurl has
  // no socket to wait on. Null in an older libcurl.
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
  // Whether the transfer can be left at the time limits also while a name
  // is being looked up. libcurl's threaded resolver waits for the system's
  // lookup to end (glibc gives up after 10 s per name tried, twice that and
  // more with search domains) unless the handle asks for a quick exit
  // (7.87 and later); then it leaves the lookup's thread behind, which owns
  // what it uses and frees it when the lookup ends. A libcurl that resolves
  // synchronously blocks in the lookup.
  bool returns_at_limits;
  bool knows_protocol_names;  // 7.85 and later
};

bool Finish(Curl& curl) {
  if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
  const curl_version_info_data* version = curl.version_info(CURLVERSION_FIRST);
  curl.returns_at_limits = version && version->version_num >= kQuickExitVersion &&
                           (version->features & CURL_VERSION_ASYNCHDNS) != 0;
  curl.knows_protocol_names = version && version->version_num >= kProtocolNamesVersion;
  return true;
}

#ifdef PALETTE_CURL_LINKED
const Curl* LoadCurl() {
  static const Curl* const loaded = []() -> const Curl* {
    static Curl curl{
        curl_global_init,         curl_version_info,  curl_easy_init,  curl_easy_setopt,
        curl_easy_getinfo,        curl_easy_cleanup,  curl_multi_init, curl_multi_add_handle,
        curl_multi_remove_handle, curl_multi_perform, curl_multi_wait, curl_multi_poll,
        curl_multi_info_read,     curl_multi_cleanup, false,           false};
    return Finish(curl) ? &curl : nullptr;
  }();
  return loaded;
}
#else
// The library's name on this system, from the build: "libcurl.so.4", or
// "libcurl.4.dylib" on macOS. It is loaded only when a download is due: with
// no host set (the default) the program never maps it and the dozen
// libraries it pulls in, which would otherwise cost start-up time and
// several MiB of memory.
constexpr const char* kCurlLibrary = PALETTE_CURL_LIBRARY;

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
        !Bind(library, "curl_easy_getinfo", curl.easy_getinfo) ||
        !Bind(library, "curl_easy_cleanup", curl.easy_cleanup) ||
        !Bind(library, "curl_multi_init", curl.multi_init) ||
        !Bind(library, "curl_multi_add_handle", curl.multi_add_handle) ||
        !Bind(library, "curl_multi_remove_handle", curl.multi_remove_handle) ||
        !Bind(library, "curl_multi_perform", curl.multi_perform) ||
        !Bind(library, "curl_multi_wait", curl.multi_wait) ||
        !Bind(library, "curl_multi_info_read", curl.multi_info_read) ||
        !Bind(library, "curl_multi_cleanup", curl.multi_cleanup))
      return nullptr;
    Bind(library, "curl_multi_poll", curl.multi_poll);
    return Finish(curl) ? &curl : nullptr;
  }();
  return loaded;
}
#endif

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Starts `work` on a thread that nobody waits for. On Windows not through
// std::thread: MinGW's winpthreads can recycle a thread's record in
// pthread_detach before the new thread has read it, or fail the detach with
// ESRCH when the thread ends first, so that a detached thread crashed or
// std::terminate ran ("No such process") under load. A Windows thread whose
// handle is closed at once is detached by design.
#ifdef _WIN32
unsigned __stdcall RunDetached(void* argument) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
  (*work)();
  return 0;
}
#endif

void StartDetached(std::function<void()> work) {
#ifdef _WIN32
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  const auto handle = _beginthreadex(nullptr, 0, RunDetached, owned.get(), 0, nullptr);
  if (handle == 0) throw std::system_error(errno, std::generic_category(), "_beginthreadex");
  owned.release();
  CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
  std::thread(std::move(work)).detach();
#endif
}

// Runs the lookup on a thread of its own and waits for its answer at most
// `wait_ms`; none if it has not answered by then. A lookup that outlasts the
// wait goes on alone and ends by itself; the process does not wait for it.
std::optional<std::string> LookUpWithin(const ProxyLookup& lookup, const std::string& url,
                                        std::int64_t wait_ms) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::string> proxy;
  };
  const auto pending = std::make_shared<Pending>();
  StartDetached([pending, lookup, url] {
    std::string proxy = lookup(url);
    const std::lock_guard<std::mutex> lock(pending->mutex);
    pending->proxy = std::move(proxy);
    pending->answered.notify_all();
  });
  std::unique_lock<std::mutex> lock(pending->mutex);
  pending->answered.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(0, wait_ms)),
                             [&] { return pending->proxy.has_value(); });
  return pending->proxy;
}

bool IsHttpUrl(const std::string& url) {
  std::string scheme;
  for (char c : url.substr(0, url.find(':')))
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (scheme == "http" || scheme == "https") && url.find(':') != std::string::npos;
}

// What the body function reaches: the body's sink, until the caller has
// stopped waiting for the transfer.
struct Delivery {
  std::mutex mutex;
  const HttpTransport::BodySink* body;  // null once abandoned
};

int SocketOpened(void* context, curl_socket_t, curlsocktype) {
  static_cast<std::atomic<std::int64_t>*>(context)->store(0);
  return CURL_SOCKOPT_OK;
}

// One transfer from start to end, redirects and all; what it uses it owns,
// so that it can outlive a caller that stopped waiting.
struct Transfer {
  Transfer(const DownloadLimits& limits, ProxyLookup lookup)
      : limits(limits), lookup(std::move(lookup)),
        low_speed(limits.low_speed_bytes_per_second, limits.low_speed_seconds) {}

  const Curl* lib = nullptr;
  std::string url;
  DownloadLimits limits;
  ProxyLookup lookup;  // none: libcurl's own variables
  Delivery delivery;
  // Since when (NowMs) the transfer waits for a name to be found, for the
  // URL or a redirect's target; 0 once found (a socket is opened) or once
  // a request goes out on a connection kept from before.
  std::atomic<std::int64_t> finding_name_since{0};
  // Set when the caller stops waiting: the transfer ends at its next step.
  std::atomic<bool> abandoned{false};
  // The speed rule, kept here rather than by libcurl: libcurl averages the
  // speed over up to 5 s before its 4 s in a row begin, so that after a
  // fast start a pause of 6 s went by unnoticed. It is checked at every
  // arrival and the transfer wakes at the moment it would be broken, so
  // nothing that comes after that moment is taken.
  LowSpeedRule low_speed;
  bool rule_broken = false;
  curl_off_t counted = 0;          // of the current request's body
  std::int64_t head_bytes = 0;     // of every response head and trailer
  std::int64_t skipped_bytes = 0;  // of the bodies of answers that are not 2xx
  HttpTransport::Result result;

  bool RuleBroken() {
    if (!rule_broken && low_speed.IsBroken(NowMs())) rule_broken = true;
    return rule_broken;
  }

  // Each request's head going out starts the speed rule afresh.
  static int Debug(CURL*, curl_infotype type, char*, std::size_t, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    if (type == CURLINFO_HEADER_OUT) {
      transfer->finding_name_since = 0;
      transfer->low_speed.Start(NowMs());
      transfer->counted = 0;
    }
    return 0;
  }

  // Every line of every head, interim ("100 Continue") and redirect answers
  // and trailers too: a server that never ends them is cut off at the cap.
  static std::size_t Header(char*, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    transfer->head_bytes += static_cast<std::int64_t>(bytes);
    // A count other than the one given aborts the transfer.
    if (transfer->head_bytes > kMaxHeadBytes || transfer->RuleBroken()) return 0;
    return bytes;
  }

  static std::size_t Body(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    if (transfer->RuleBroken()) return 0;  // returning short aborts the transfer
    long status = 0;
    transfer->lib->easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      // A redirect's or an error's body is read past, within the size limit.
      transfer->skipped_bytes += static_cast<std::int64_t>(bytes);
      return transfer->skipped_bytes <= transfer->limits.max_bytes ? bytes : 0;
    }
    const std::lock_guard<std::mutex> lock(transfer->delivery.mutex);
    return transfer->delivery.body && (*transfer->delivery.body)(data, bytes) ? bytes : 0;
  }

  // Called as the body comes and about once a second while nothing does;
  // non-zero aborts the transfer.
  static int Progress(void* context, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(context);
    if (transfer->RuleBroken()) return 1;
    if (now_received < transfer->counted) transfer->counted = 0;  // a new request's body
    transfer->low_speed.Received(NowMs(), now_received - transfer->counted);
    transfer->counted = now_received;
    return 0;
  }

  // Drives one request until libcurl ends it (its own limits: to connect,
  // in all, the size announced) or the speed rule or the caller does; true
  // with libcurl's outcome in `code` in the first case.
  bool Perform(CURLM* multi, CURLcode& code) {
    if (lib->multi_add_handle(multi, handle) != CURLM_OK) return false;
    bool done = false;
    for (;;) {
      int running = 0;
      if (lib->multi_perform(multi, &running) != CURLM_OK) break;
      int left = 0;
      while (CURLMsg* message = lib->multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE) {
          done = true;
          code = message->data.result;
        }
      if (done || abandoned || RuleBroken()) break;
      // Asleep until the socket has something, libcurl's next timer (it
      // waits no longer than that) or the moment the speed rule would be
      // broken, whichever is first.
      std::int64_t wait_ms = 1000;
      if (low_speed.Running())
        wait_ms = std::clamp<std::int64_t>(low_speed.BrokenAt() - NowMs(), 0, wait_ms);
      const auto wait = lib->multi_poll ? lib->multi_poll : lib->multi_wait;
      const std::int64_t before = NowMs();
      int ready = 0;
      if (wait(multi, nullptr, 0, static_cast<int>(wait_ms), &ready) != CURLM_OK) break;
      // An older libcurl's wait returns at once when it has no socket.
      if (!lib->multi_poll && ready == 0 && NowMs() == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(wait_ms, 5)));
      if (abandoned || RuleBroken()) break;
    }
    lib->multi_remove_handle(multi, handle);
    low_speed.Stop();
    return done;
  }

  void SetOptions(bool quick_exit) {
    const auto set = lib->easy_setopt;
    if (lib->knows_protocol_names)
      set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    else
      set(handle, kProtocols, kHttpAndHttps);
    // Redirects are followed here, one request at a time, so that each
    // target gets its own proxy and its own time to connect.
    set(handle, CURLOPT_FOLLOWLOCATION, 0L);
    set(handle, CURLOPT_NOPROGRESS, 0L);
    set(handle, CURLOPT_XFERINFOFUNCTION, Progress);
    set(handle, CURLOPT_XFERINFODATA, this);
    // Only for the moment each request is sent: nothing is printed.
    set(handle, CURLOPT_VERBOSE, 1L);
    set(handle, CURLOPT_DEBUGFUNCTION, Debug);
    set(handle, CURLOPT_DEBUGDATA, this);
    set(handle, CURLOPT_HEADERFUNCTION, Header);
    set(handle, CURLOPT_HEADERDATA, this);
    // A body announced longer than the limit is refused before it is read.
    set(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    set(handle, CURLOPT_FAILONERROR, 1L);
    set(handle, CURLOPT_NOSIGNAL, 1L);
    if (quick_exit) set(handle, kQuickExit, 1L);
    set(handle, CURLOPT_USERAGENT, "palettes");
    // Every coding this libcurl can decode is offered, and the body arrives
    // decoded, in pieces of at most CURL_MAX_WRITE_SIZE.
    set(handle, CURLOPT_ACCEPT_ENCODING, "");
    set(handle, CURLOPT_WRITEFUNCTION, Body);
    set(handle, CURLOPT_WRITEDATA, this);
    set(handle, CURLOPT_SOCKOPTFUNCTION, SocketOpened);
    set(handle, CURLOPT_SOCKOPTDATA, &finding_name_since);
  }

  void Run(bool quick_exit) {
    const std::int64_t started = NowMs();
    const std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(lib->multi_init(),
                                                              lib->multi_cleanup);
    // Declared after the multi handle, so that it goes first.
    const std::unique_ptr<CURL, void (*)(CURL*)> easy(lib->easy_init(), lib->easy_cleanup);
    if (!multi || !easy) return;
    handle = easy.get();
    SetOptions(quick_exit);
    std::string target = url;
    for (int redirects = 0;; ++redirects) {
      // The time to connect runs from here, the proxy's lookup included, to
      // when the request is sent; the total time from the first request.
      const std::int64_t connect_from = NowMs();
      finding_name_since = connect_from;
      const std::int64_t total_left = limits.transfer_timeout_ms - (connect_from - started);
      if (total_left <= 0) return;
      if (lookup) {
        const auto proxy = LookUpWithin(
            lookup, target, std::min<std::int64_t>(limits.connect_timeout_ms, total_left));
        // No proxy named in time: no connection can be made in time either.
        if (!proxy || abandoned) return;
        lib->easy_setopt(handle, CURLOPT_PROXY, proxy->c_str());  // "": none
      }
      const std::int64_t now = NowMs();
      const long connect_left = static_cast<long>(limits.connect_timeout_ms - (now - connect_from));
      const long time_left = static_cast<long>(limits.transfer_timeout_ms - (now - started));
      if (connect_left <= 0 || time_left <= 0) return;
      lib->easy_setopt(handle, CURLOPT_URL, target.c_str());
      lib->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connect_left);
      lib->easy_setopt(handle, CURLOPT_TIMEOUT_MS, time_left);
      CURLcode code = CURLE_OK;
      if (!Perform(multi.get(), code) || code != CURLE_OK) return;

      long status = 0;
      char* location = nullptr;
      lib->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      lib->easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
      if (status >= 300 && status <= 399 && location) {
        // Only to http and https, and at most so many times.
        if (redirects >= limits.max_redirects || !IsHttpUrl(location)) return;
        target = location;
        continue;
      }
      curl_off_t announced = -1, received = 0;
      lib->easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      // The bytes as they came, which is what Content-Length counts.
      lib->easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
      result.status = status;
      result.announced_length = announced;
      result.received_length = received;
      result.completed = true;
      return;
    }
  }

  CURL* handle = nullptr;
};

// How long past a limit a transfer that cannot be interrupted is waited for
// before it is left to end alone, so that a transfer that libcurl ends in
// time by its own clock is not lost to the difference of two clocks.
constexpr std::int64_t kGraceMs = 100;

class LibcurlTransport : public HttpTransport {
 public:
  LibcurlTransport(bool use_quick_exit, ProxyLookup lookup)
      : use_quick_exit_(use_quick_exit), lookup_(std::move(lookup)) {}

  Result Get(const std::string& url, const DownloadLimits& limits, const BodySink& body) override {
    const Curl* const lib = LoadCurl();
    if (!lib) return Result();
    const auto transfer = std::make_shared<Transfer>(limits, lookup_);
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
    StartDetached([transfer, finished] {
      transfer->Run(false);
      const std::lock_guard<std::mutex> lock(finished->mutex);
      finished->finished = true;
      finished->done.notify_all();
    });
    const std::int64_t give_up_at = NowMs() + limits.transfer_timeout_ms + kGraceMs;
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
      if (now >= give_up_at || (since != 0 && now >= since + limits.connect_timeout_ms + kGraceMs))
        break;
    }
    if (in_time) return transfer->result;
    transfer->abandoned = true;
    const std::lock_guard<std::mutex> stop(transfer->delivery.mutex);
    transfer->delivery.body = nullptr;
    return Result();
  }

 private:
  bool use_quick_exit_;
  ProxyLookup lookup_;
};

// The platform's proxies: on Windows asked of WinHTTP, elsewhere libcurl's
// variables, which libcurl reads itself.
ProxyLookup PlatformProxies() {
#ifdef _WIN32
  return WindowsProxyFor;
#else
  return nullptr;
#endif
}

}  // namespace

HttpTransport& CurlTransport() {
  static LibcurlTransport transport(true, PlatformProxies());
  return transport;
}

HttpTransport& CurlTransportWithoutQuickExit() {
  static LibcurlTransport transport(false, PlatformProxies());
  return transport;
}

std::unique_ptr<HttpTransport> CurlTransportWithProxies(ProxyLookup lookup) {
  return std::make_unique<LibcurlTransport>(true, std::move(lookup));
}

}  // namespace palettes
