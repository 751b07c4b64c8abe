/*
 * Turns each accepted connection into one Request, passes it to the handler and sends what the
 * Response holds. Calls follow a fixed order: Get, bind_to_any_port, then listen_after_bind on a
 * thread of its own, which blocks until another thread calls stop and the connection threads are
 * joined. Each connection thread runs Serve, which parses the head, calls the handler and leaves
 * it to Answer to send a plain body or to run a provider that writes through a DataSink. Two
 * atomic flags carry start and stop between the threads.
 */
#pragma once

// A small HTTP/1.1 server for the loopback tests where cpp-httplib is not
// available as a header alone (Debian builds it as a library, for Linux only),
// and for bodies that end by closing the connection, which cpp-httplib 0.11
// does not close. It offers the part of cpp-httplib's server interface the
// tests use, on POSIX sockets and on Winsock alike. One thread per
// connection; every answer closes its connection.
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

namespace palettes::testing::own_http {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
inline void CloseSocket(Socket s) { closesocket(s); }
constexpr int kSendFlags = 0;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
inline void CloseSocket(Socket s) { close(s); }
// Sending to a client that has gone then returns an error instead of raising SIGPIPE, which would
// end the test process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// Whether the socket has something to read within `milliseconds`.
inline bool Readable(Socket s, int milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
  // POSIX wants the highest descriptor plus one; Winsock ignores the argument. A connection closed
  // by the peer also counts as readable, and recv then returns 0. A timeout and an error both give
  // false.
  return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &wait) > 0;
}

inline bool SendAll(Socket s, const char* data, std::size_t size) {
  while (size > 0) {
    // At most 1 MiB a call, so the size fits the int that Winsock takes. send may accept less than
    // it was offered, so the loop moves on by what was really sent.
    const int chunk = static_cast<int>(size < (1u << 20) ? size : (1u << 20));
    const auto sent = send(s, data, chunk, kSendFlags);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

struct Request {
  std::string method, path;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first match wins, whatever its case. A missing header and an empty one both give an empty
  // string.
  std::string get_header_value(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (SameName(key, name)) return value;
    return "";
  }

  static bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // tolower is undefined for negative values, hence the casts to unsigned char.
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }
};

// Where a content provider writes the body.
class DataSink {
 public:
  DataSink(Socket socket, bool chunked) : socket_(socket), chunked_(chunked) {}

  // After one failed send every later write returns false without touching the socket.
  bool write(const char* data, std::size_t size) {
    if (!ok_) return false;
    if (chunked_) {
      char head[32];
      // The chunk size goes out in hexadecimal: 4096 bytes are announced as 1000.
      std::snprintf(head, sizeof head, "%zx\r\n", size);
      ok_ = SendAll(socket_, head, std::string(head).size()) && SendAll(socket_, data, size) &&
            SendAll(socket_, "\r\n", 2);
    } else {
      ok_ = SendAll(socket_, data, size);
    }
    // Counts body bytes without the chunk framing, because Answer hands this number to the
    // provider as its offset.
    if (ok_) written_ += size;
    return ok_;
  }
  void done() {
    // The chunk of size zero tells the client that the body is complete. Without chunks nothing is
    // sent here, and closing the connection marks the end.
    if (ok_ && chunked_) ok_ = SendAll(socket_, "0\r\n\r\n", 5);
    done_ = true;
  }

  std::size_t written() const { return written_; }
  bool ok() const { return ok_; }
  bool is_done() const { return done_; }

 private:
  Socket socket_;
  bool chunked_;
  bool ok_ = true;
  bool done_ = false;
  std::size_t written_ = 0;
};

// What the handler fills in. If several bodies are set, Answer takes chunked_provider first, then
// provider, then body.
struct Response {
  using Provider = std::function<bool(std::size_t offset, std::size_t length, DataSink& sink)>;
  using ChunkedProvider = std::function<bool(std::size_t offset, DataSink& sink)>;

  int status = 200;
  std::string body, content_type, location, extra_headers;
  Provider provider;
  std::size_t provider_length = 0;
  ChunkedProvider chunked_provider;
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
  void set_header(const std::string& name, const std::string& value) {
    // Lines are appended as they come, so setting a name twice sends it twice.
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
    // stop only raises a flag. The thread in listen_after_bind must be joined before the
    // destructor runs, as it still uses the listener and the members.
    stop();
    if (listener_ != kNoSocket) CloseSocket(listener_);
#ifdef _WIN32
    WSACleanup();
#endif
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Every path goes to the one handler.
  void Get(const char*, Handler handler) { handler_ = std::move(handler); }

  // Port 0 lets the system choose a free port, which getsockname then reads back. Returns -1 on
  // failure; a listener opened by then is closed in the destructor.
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
    // The socket already listens since bind_to_any_port, so a client that connects before the
    // first accept waits in the backlog.
    running_ = true;
    while (!stopping_) {
      // Waiting in steps of 20 ms lets the loop notice stop; a blocking accept would sit there
      // until another client came.
      if (!Readable(listener_, 20)) continue;
      const Socket client = accept(listener_, nullptr, nullptr);
      if (client == kNoSocket) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, client] { Serve(client); });
    }
    // Threads that have finished stay in the list until here. They are moved out under the lock
    // and joined without it, and running_ falls only after the last join.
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

 private:
  void Serve(Socket client) {
    std::string head;
    char buffer[4096];
    // A head may arrive in several pieces, so reading goes on until the blank line, the client's
    // close or stop.
    while (head.find("\r\n\r\n") == std::string::npos && !stopping_) {
      if (!Readable(client, 20)) continue;
      const auto got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const auto first_space = head.find(' ');
    const auto second_space = head.find(' ', first_space + 1);
    // For "GET /t.txt HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from
    // position 4. A head without two spaces gets no answer.
    if (first_space != std::string::npos && second_space != std::string::npos) {
      Request request{head.substr(0, first_space), head.substr(first_space + 1, second_space - first_space - 1), {}};
      // line stands on the line break before a field, so the request line is passed over. The
      // empty line at the end has no colon and adds nothing.
      for (auto line = head.find("\r\n"); line != std::string::npos;) {
        const auto next = head.find("\r\n", line + 2);
        const std::string field = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
        const auto colon = field.find(':');
        if (colon != std::string::npos) {
          const auto value = field.find_first_not_of(' ', colon + 1);
          request.headers.emplace_back(field.substr(0, colon), value == std::string::npos ? "" : field.substr(value));
        }
        line = next;
      }
      Response response;
      // Runs on the connection's own thread, so handlers of simultaneous requests can overlap.
      handler_(request, response);
      Answer(client, response);
    }
#ifdef _WIN32
    shutdown(client, SD_SEND);
#else
    // Closing only the sending side tells the client the answer is over while its remaining bytes
    // can still be read.
    shutdown(client, SHUT_WR);
#endif
    // Let the client read everything before the connection goes.
    while (Readable(client, 200) && recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    CloseSocket(client);
  }

  static void Answer(Socket client, Response& response) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) +
                       "\r\nConnection: close\r\n";
    if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
    if (!response.location.empty()) head += "Location: " + response.location + "\r\n";
    head += response.extra_headers;
    if (response.chunked_provider) {
      head += response.chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "\r\n";
      if (!SendAll(client, head.data(), head.size())) return;
      DataSink sink(client, response.chunked);
      // The provider is called again until it calls done, a send fails or it returns false; the
      // last two leave the body cut short.
      while (!sink.is_done() && sink.ok())
        if (!response.chunked_provider(sink.written(), sink)) return;
      return;
    }
    if (response.provider) {
      head += "Content-Length: " + std::to_string(response.provider_length) + "\r\n\r\n";
      if (!SendAll(client, head.data(), head.size())) return;
      DataSink sink(client, false);
      // For a length of 10000 and writes of 4096, the offsets are 0, 4096 and 8192, with 10000,
      // 5904 and 1808 bytes left.
      while (sink.written() < response.provider_length && sink.ok())
        if (!response.provider(sink.written(), response.provider_length - sink.written(), sink)) return;
      return;
    }
    // These two statuses carry no body, so no length is announced.
    if (response.status != 204 && response.status != 304)
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "\r\n";
    if (SendAll(client, head.data(), head.size())) SendAll(client, response.body.data(), response.body.size());
  }

  static const char* Reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 204: return "No Content";
      case 302: return "Found";
      case 404: return "Not Found";
      case 500: return "Internal Server Error";
      default: return "Status";
    }
  }

  Handler handler_;
  Socket listener_ = kNoSocket;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  // Guards connections_.
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace palettes::testing::own_http
