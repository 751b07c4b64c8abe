#pragma once

// An HTTP server on 127.0.0.1 with a free port, in a thread of the test:
// cpp-httplib's, or where that library is not built, our own small one with
// the same interface.
#ifdef PALETTE_TEST_OWN_HTTP_SERVER
#include "loopback_http.h"
#else
#include <httplib.h>

namespace palettes::testing::http {
using httplib::DataSink;
using httplib::Request;
using httplib::Response;
using httplib::Server;
}  // namespace palettes::testing::http
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace palettes::testing {

class LoopbackServer {
 public:
  using Handler = std::function<void(const http::Request&, http::Response&)>;

  LoopbackServer() {
    server_.Get(".*", [this](const http::Request& request, http::Response& response) {
      ++requests;
      last_path = request.path;
      if (handler) handler(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    stopping = true;
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Holds a response back until the test ends (or ten seconds pass).
  void Stall() const {
    for (int i = 0; i < 1000 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  Handler handler;
  std::atomic<int> requests{0};
  std::string last_path;
  std::atomic<bool> stopping{false};

 private:
  http::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace palettes::testing
