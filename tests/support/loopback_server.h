#pragma once

// An HTTP server on 127.0.0.1 with a free port, in a thread of the test.
#include <atomic>
#include <stdexcept>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/loopback_http.h"

namespace palettes::testing {

class LoopbackServer {
 public:
  using Handler = std::function<void(const http::Request&, http::Response&)>;

  LoopbackServer() {
    server_.set_handler([this](const http::Request& request, http::Response& response) {
      ++requests;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last_path_ = request.path;
      }
      if (handler) handler(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    stopping = true;
    server_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Connections made to it, also those that never sent a request.
  int connections() const { return server_.connections(); }
  std::string last_path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_path_;
  }

  // Holds a response back for `limit`, or less if the test ends first.
  void Stall(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    for (auto waited = std::chrono::milliseconds(0); waited < limit && !stopping;
         waited += std::chrono::milliseconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Set before the first request; called from the server's threads.
  Handler handler;
  std::atomic<int> requests{0};
  std::atomic<bool> stopping{false};

 private:
  http::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string last_path_;
};

}  // namespace palettes::testing
