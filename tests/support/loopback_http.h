#pragma once

// A small HTTP/1.1 server for the loopback tests, on POSIX sockets and on
// Winsock alike, built with the tests whatever the compiler and standard
// library. It sends bodies as they are given: never compressed unless a test
// sets Content-Encoding itself, so that the transports' Content-Length paths
// are the ones exercised. One thread per connection. A connection is kept
// open for the next request, as most servers keep it, unless the answer's
// body is ended by closing it, the body was cut, or the client asked for
// "Connection: close".
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace palettes::testing::http {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
inline void CloseSocket(Socket s) { closesocket(s); }
constexpr int kSendFlags = 0;
constexpr int kShutdownSend = SD_SEND;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
inline void CloseSocket(Socket s) { close(s); }
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutdownSend = SHUT_WR;
#endif

// Whether the socket has something to read within `milliseconds`.
inline bool Readable(Socket s, int milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &wait) > 0;
}

// Whether the socket takes more within `milliseconds`.
inline bool Writable(Socket s, int milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return select(static_cast<int>(s) + 1, nullptr, &set, nullptr, &wait) > 0;
}

// Sends it all, or gives up once `stopping` is set rather than wait for a
// client that no longer reads, in pieces small enough that a send never
// blocks for long. Under Wine a send of a big body, blocked on a full
// socket, at times never returned after the download had given up, and the
// server's end waited for it for ever.
inline bool SendAll(Socket s, const char* data, std::size_t size,
                    const std::atomic<bool>& stopping) {
  while (size > 0) {
    while (!Writable(s, 20))
      if (stopping) return false;
    constexpr std::size_t kMost = 16u << 10;
    const int chunk = static_cast<int>(size < kMost ? size : kMost);
    const auto sent = send(s, data, chunk, kSendFlags);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

inline bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

struct Request {
  std::string method, path, version;
  std::vector<std::pair<std::string, std::string>> headers;

  std::string get_header_value(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (SameName(key, name)) return value;
    return "";
  }
};

// Where a content provider writes the body.
class DataSink {
 public:
  DataSink(Socket socket, bool chunked, const std::atomic<bool>& stopping)
      : socket_(socket), chunked_(chunked), stopping_(stopping) {}

  bool write(const char* data, std::size_t size) {
    if (!ok_) return false;
    if (chunked_) {
      char head[32];
      const int length = std::snprintf(head, sizeof head, "%zx\r\n", size);
      ok_ = SendAll(socket_, head, static_cast<std::size_t>(length), stopping_) &&
            SendAll(socket_, data, size, stopping_) && SendAll(socket_, "\r\n", 2, stopping_);
    } else {
      ok_ = SendAll(socket_, data, size, stopping_);
    }
    if (ok_) written_ += size;
    return ok_;
  }
  void done() {
    if (ok_ && chunked_) ok_ = SendAll(socket_, "0\r\n\r\n", 5, stopping_);
    done_ = true;
  }

  std::size_t written() const { return written_; }
  bool ok() const { return ok_; }
  bool is_done() const { return done_; }

 private:
  Socket socket_;
  bool chunked_;
  const std::atomic<bool>& stopping_;
  bool ok_ = true;
  bool done_ = false;
  std::size_t written_ = 0;
};

struct Response {
  // Returning false drops the connection, cutting the body.
  using Provider = std::function<bool(std::size_t offset, std::size_t length, DataSink& sink)>;
  using ChunkedProvider = std::function<bool(std::size_t offset, DataSink& sink)>;
  // Writes the whole answer, status line and head too, bytes as they are;
  // called with what it has sent so far until it returns false, the client
  // stops reading or the server stops. The connection then closes.
  using RawWriter = std::function<bool(std::size_t sent, DataSink& sink)>;

  int status = 200;
  std::string body, content_type, location, extra_headers;
  Provider provider;
  std::size_t provider_length = 0;
  ChunkedProvider chunked_provider;
  RawWriter raw;
  bool chunked = false;  // the chunked provider sends chunks; else it ends by closing

  void set_content(const std::string& content, const char* type) {
    body = content;
    content_type = type;
  }
  void set_redirect(const std::string& url) {
    status = 302;
    location = url;
  }
  void set_content_provider(std::size_t length, const char* type, Provider p) {
    provider_length = length;
    content_type = type;
    provider = std::move(p);
  }
  void set_chunked_content_provider(const char* type, ChunkedProvider p) {
    content_type = type;
    chunked_provider = std::move(p);
    chunked = true;
  }
  // A body with no length, ended by closing the connection.
  void set_content_provider(const char* type, ChunkedProvider p) {
    content_type = type;
    chunked_provider = std::move(p);
    chunked = false;
  }
  void set_raw(RawWriter writer) { raw = std::move(writer); }
  void set_header(const std::string& name, const std::string& value) {
    extra_headers += name + ": " + value + "\r\n";
  }
};

class Server {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  Server() {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
  }
  ~Server() {
    stop();
    if (listener_ != kNoSocket) CloseSocket(listener_);
#ifdef _WIN32
    WSACleanup();
#endif
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Every request goes to the one handler.
  void set_handler(Handler handler) { handler_ = std::move(handler); }

  // Returns the port, or -1.
  int bind_to_any_port(const char* address) {
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == kNoSocket) return -1;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = 0;
    inet_pton(AF_INET, address, &where.sin_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return -1;
    if (listen(listener_, 16) != 0) return -1;
    socklen_t length = sizeof where;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length);
    return ntohs(where.sin_port);
  }

  void listen_after_bind() {
    running_ = true;
    while (!stopping_) {
      if (!Readable(listener_, 20)) continue;
      const Socket client = accept(listener_, nullptr, nullptr);
      if (client == kNoSocket) continue;
      ++connections_accepted_;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, client] { Serve(client); });
    }
    std::vector<std::thread> connections;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
    running_ = false;
  }

  bool is_running() const { return running_; }
  void stop() { stopping_ = true; }
  // Connections accepted, whether or not a request came on them.
  int connections() const { return connections_accepted_; }

 private:
  // Reads up to the end of a request's head; what follows it stays in
  // `pending` for the next request. False when the client closed or the
  // server stops first.
  bool ReadHead(Socket client, std::string& pending, std::string& head) {
    char buffer[4096];
    for (;;) {
      const auto end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        head = pending.substr(0, end + 2);
        pending.erase(0, end + 4);
        return true;
      }
      if (stopping_) return false;
      if (!Readable(client, 20)) continue;
      const auto got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      pending.append(buffer, static_cast<std::size_t>(got));
    }
  }

  static bool Parse(const std::string& head, Request& request) {
    const auto line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const auto first_space = line.find(' ');
    const auto second_space = line.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) return false;
    request.method = line.substr(0, first_space);
    request.path = line.substr(first_space + 1, second_space - first_space - 1);
    request.version = line.substr(second_space + 1);
    for (auto at = line_end; at != std::string::npos && at + 2 < head.size();) {
      const auto next = head.find("\r\n", at + 2);
      const std::string field =
          head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      const auto colon = field.find(':');
      if (colon != std::string::npos) {
        const auto value = field.find_first_not_of(' ', colon + 1);
        request.headers.emplace_back(field.substr(0, colon),
                                     value == std::string::npos ? "" : field.substr(value));
      }
      at = next;
    }
    return true;
  }

  void Serve(Socket client) {
    std::string pending, head;
    bool keep_open = true;
    while (keep_open && ReadHead(client, pending, head)) {
      Request request;
      if (!Parse(head, request)) break;
      Response response;
      handler_(request, response);
      keep_open = request.version == "HTTP/1.1" &&
                  !SameName(request.get_header_value("Connection"), "close") &&
                  !(response.chunked_provider && !response.chunked);
      keep_open = Answer(client, response, keep_open) && keep_open;
    }
    // Closing: the client reads everything sent before the connection goes.
    shutdown(client, kShutdownSend);
    char buffer[4096];
    while (Readable(client, 200) && recv(client, buffer, sizeof buffer, 0) > 0) {}
    CloseSocket(client);
  }

  // Sends the answer; false when its body was cut, which the connection's
  // end must then show.
  bool Answer(Socket client, Response& response, bool keep_open) {
    if (response.raw) {
      DataSink sink(client, false, stopping_);
      while (sink.ok() && response.raw(sink.written(), sink)) {}
      return false;
    }
    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    if (!keep_open) head += "Connection: close\r\n";
    if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
    if (!response.location.empty()) head += "Location: " + response.location + "\r\n";
    head += response.extra_headers;
    if (response.chunked_provider) {
      head += response.chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "\r\n";
      if (!SendAll(client, head.data(), head.size(), stopping_)) return false;
      DataSink sink(client, response.chunked, stopping_);
      while (!sink.is_done() && sink.ok())
        if (!response.chunked_provider(sink.written(), sink)) return false;
      return sink.ok();
    }
    if (response.provider) {
      head += "Content-Length: " + std::to_string(response.provider_length) + "\r\n\r\n";
      if (!SendAll(client, head.data(), head.size(), stopping_)) return false;
      DataSink sink(client, false, stopping_);
      while (sink.written() < response.provider_length && sink.ok())
        if (!response.provider(sink.written(), response.provider_length - sink.written(), sink))
          return false;
      return sink.ok();
    }
    if (response.status != 204 && response.status != 304)
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "\r\n";
    return SendAll(client, head.data(), head.size(), stopping_) &&
           SendAll(client, response.body.data(), response.body.size(), stopping_);
  }

  static const char* Reason(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 204:
        return "No Content";
      case 300:
        return "Multiple Choices";
      case 302:
        return "Found";
      case 404:
        return "Not Found";
      case 500:
        return "Internal Server Error";
      default:
        return "Status";
    }
  }

  Handler handler_;
  Socket listener_ = kNoSocket;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_accepted_{0};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace palettes::testing::http
