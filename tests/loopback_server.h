#pragma once

// An HTTP server on 127.0.0.1 with a free port, in a thread of the test:
// cpp-httplib's, or where that library is not built, our own small one with
// the same interface.
#include "loopback_http.h"
#ifdef PALETTE_TEST_OWN_HTTP_SERVER
namespace palettes::testing {
namespace http = own_http;
}  // namespace palettes::testing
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

template <typename Server, typename Request, typename Response>
class BasicLoopbackServer {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  BasicLoopbackServer() {
    server_.Get(".*", [this](const Request& request, Response& response) {
      ++requests;
      last_path = request.path;
      if (handler) handler(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BasicLoopbackServer() {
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
  Server server_;
  int port_ = 0;
  std::thread thread_;
};

using LoopbackServer = BasicLoopbackServer<http::Server, http::Request, http::Response>;

// One that ends every answer by closing its connection, as a body without a
// length needs.
using ClosingLoopbackServer = BasicLoopbackServer<own_http::Server, own_http::Request, own_http::Response>;

}  // namespace palettes::testing
