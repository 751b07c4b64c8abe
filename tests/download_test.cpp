#ifdef _WIN32
#include <winsock2.h>  // before windows.h, as the loopback server needs it
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "download/download.h"
#include "download/file_replacing.h"
#include "download/table_replacement.h"
#include "tests/support/fake_transport.h"
#ifndef PALETTE_TEST_RULES_ONLY  // the browser's build: no transport, no server
#include "tests/support/gzip_writer.h"
#include "tests/support/loopback_server.h"
#endif
#include "palette/blended_chroma_colour.h"
#include "palette/chroma_colour.h"
#include "table/program_dir.h"
#include "table/table_path.h"
#include "tests/support/test_support.h"

#ifndef PALETTE_TEST_RULES_ONLY
#include "download/curl_transport.h"
#endif

namespace palettes {
namespace {

using testing::CountingTable;
using testing::FakeTransport;
using testing::kNewTable;
using testing::kOldTable;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

#ifndef PALETTE_TEST_RULES_ONLY
FetchOutcome FetchSensitivityTable(const std::string& host, const std::string& directory,
                                   const DownloadLimits& limits) {
  return palettes::FetchSensitivityTable(host, directory, CurlTransport(), limits);
}

// Passes the transfer on, keeping count of what reaches the body.
class CountingTransport : public HttpTransport {
 public:
  Result Get(const std::string& url, const DownloadLimits& limits, const BodySink& body) override {
    return CurlTransport().Get(url, limits, [&](const char* data, std::size_t size) {
      largest = std::max(largest, size);
      total += size;
      return body(data, size);
    });
  }
  std::size_t largest = 0, total = 0;
};

// Points the platform's proxy setting at `proxy` while it lives: http_proxy
// for libcurl on Unix; on Windows the user's Internet settings, both as
// Internet Options writes them (the values WinINet reads, and the binary copy
// that WinHTTP reads).
class ProxySetting {
 public:
  explicit ProxySetting(const std::string& proxy) {
#ifdef _WIN32
    const std::wstring server(proxy.begin(), proxy.end());
    std::string blob;
    const auto dword = [&blob](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) blob += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    dword(0x46);  // the format's version
    dword(1);     // a counter of changes
    dword(0x3);   // direct connections, and the proxy
    dword(static_cast<std::uint32_t>(proxy.size()));
    blob += proxy;
    // The other tests' servers bypass it: they run at the same time, in the
    // same Wine prefix, and their requests must not reach this proxy.
    const std::string bypass = "127.0.0.1;localhost";
    dword(static_cast<std::uint32_t>(bypass.size()));
    blob += bypass;
    dword(0);  // no configuration script
    blob += std::string(32, '\0');
    Set(kSettings, L"ProxyEnable", REG_DWORD, std::string("\1\0\0\0", 4));
    Set(kSettings, L"ProxyServer", REG_SZ,
        std::string(reinterpret_cast<const char*>(server.c_str()),
                    (server.size() + 1) * sizeof(wchar_t)));
    const std::wstring wide_bypass(bypass.begin(), bypass.end());
    Set(kSettings, L"ProxyOverride", REG_SZ,
        std::string(reinterpret_cast<const char*>(wide_bypass.c_str()),
                    (wide_bypass.size() + 1) * sizeof(wchar_t)));
    Set(kConnections, L"DefaultConnectionSettings", REG_BINARY, blob);
#else
    for (const char* name : {"no_proxy", "NO_PROXY", "http_proxy"}) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    testing::UnsetEnv("no_proxy");
    testing::UnsetEnv("NO_PROXY");
    testing::SetEnv("http_proxy", "http://" + proxy);
#endif
  }

  ~ProxySetting() {
#ifdef _WIN32
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      HKEY key;
      if (RegCreateKeyExW(HKEY_CURRENT_USER, it->key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                          nullptr) != 0)
        continue;
      if (it->had)
        RegSetValueExW(key, it->name, 0, it->type, reinterpret_cast<const BYTE*>(it->data.data()),
                       static_cast<DWORD>(it->data.size()));
      else
        RegDeleteValueW(key, it->name);
      RegCloseKey(key);
    }
#else
    for (const auto& [name, value] : saved_) {
      if (value)
        testing::SetEnv(name.c_str(), *value);
      else
        testing::UnsetEnv(name.c_str());
    }
#endif
  }

  ProxySetting(const ProxySetting&) = delete;
  ProxySetting& operator=(const ProxySetting&) = delete;

 private:
#ifdef _WIN32
  static constexpr const wchar_t* kSettings =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  static constexpr const wchar_t* kConnections =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

  struct Saved {
    const wchar_t* key;
    const wchar_t* name;
    bool had;
    DWORD type;
    std::string data;
  };

  // Sets one value, keeping the one it replaces.
  void Set(const wchar_t* path, const wchar_t* name, DWORD type, const std::string& data) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr),
              0);
    Saved saved{path, name, false, 0, std::string(4096, '\0')};
    DWORD size = static_cast<DWORD>(saved.data.size());
    saved.had = RegQueryValueExW(key, name, nullptr, &saved.type,
                                 reinterpret_cast<BYTE*>(saved.data.data()), &size) == 0;
    saved.data.resize(saved.had ? size : 0);
    saved_.push_back(saved);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              0);
    RegCloseKey(key);
  }

  std::vector<Saved> saved_;
#else
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
#endif
};

// What bands 3 and 4 draw from the table in the directory: each column's
// colour, up to the error that ends the drawing run, if one does.
std::string BandsThreeAndFour(const std::string& directory) {
  SetProgramDir(directory);
  std::string picture;
  try {
    for (ColumnColour band : {ChromaColour, BlendedChromaColour})
      for (int column = 0; column < 800; ++column) {
        const testing::Rgb c = testing::Colour(band, column);
        picture +=
            {static_cast<char>(c.red), static_cast<char>(c.green), static_cast<char>(c.blue)};
      }
  } catch (const std::exception& error) {
    picture += std::string("error: ") + error.what();
  }
  return picture;
}

std::string BandsThreeAndFourOf(const std::string& contents) {
  TempDir dir;
  WriteFile(dir / kTableFileName, contents);
  return BandsThreeAndFour(dir.path());
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(table, kOldTable); }

  // With the program's own limits unless a test is about them: a transfer
  // that should succeed must not hang on the machine's speed. Under Wine on
  // a busy machine, connecting, a redirect and the second request took over
  // a second, and a one-second low-speed window gave up before the body came.
  FetchOutcome Fetch(const DownloadLimits& limits = DownloadLimits()) {
    return FetchSensitivityTable(server.host(), dir.path(), limits);
  }

  // For the tests of the time limits, and of transfers that would otherwise
  // wait for them when a rule is broken.
  static DownloadLimits Shortened() {
    DownloadLimits limits;
    limits.connect_timeout_ms = 1000;
    limits.transfer_timeout_ms = 1500;
    limits.low_speed_seconds = 1;
    return limits;
  }

  // The table beside the program, byte for byte, and nothing else.
  void ExpectOnly(const std::string& contents) {
    EXPECT_EQ(ReadFile(table), contents);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      ++files;
      EXPECT_EQ(entry.path().filename(), kTableFileName);
    }
    EXPECT_EQ(files, 1);
  }

  TempDir dir;
  std::string table = dir / kTableFileName;
  testing::LoopbackServer server;
};

// Served as it is, never compressed: the ways a whole body can come.
TEST_F(DownloadTest, AWholeTableReplacesTheOldOne) {
  const std::pair<const char*, testing::LoopbackServer::Handler> cases[] = {
      {"200 with its length", [](auto&, auto& r) { r.set_content(kNewTable, "text/plain"); }},
      {"203 with its length",
       [](auto&, auto& r) {
         r.status = 203;
         r.set_content(kNewTable, "text/plain");
       }},
      {"200 chunked",
       [](auto&, auto& r) {
         r.set_chunked_content_provider("text/plain", [](size_t offset, auto& sink) {
           if (offset < kNewTable.size())
             return sink.write(kNewTable.data() + offset,
                               std::min<size_t>(100, kNewTable.size() - offset));
           sink.done();
           return true;
         });
       }},
      {"200 ended by closing the connection",
       [](auto&, auto& r) {
         r.set_content_provider("text/plain", [](size_t offset, auto& sink) {
           if (offset < kNewTable.size())
             return sink.write(kNewTable.data() + offset, kNewTable.size() - offset);
           sink.done();
           return true;
         });
       }},
  };
  for (const auto& [name, handler] : cases) {
    SCOPED_TRACE(name);
    WriteFile(table, kOldTable);
    server.handler = handler;
    EXPECT_EQ(Fetch(), FetchOutcome::Replaced);
    EXPECT_EQ(server.last_path(), kTableServerPath);
    ExpectOnly(kNewTable);
  }
}

TEST_F(DownloadTest, WithNoTableYetTheDownloadedOneIsPlaced) {
  std::filesystem::remove(table);
  server.handler = [](const testing::http::Request&, testing::http::Response& response) {
    response.set_content(kNewTable, "text/plain");
  };
#ifdef _WIN32
  EXPECT_EQ(Fetch(), FetchOutcome::Replaced);
#else
  // Readable like any file the user creates, not private like a temporary one.
  const mode_t saved_mask = umask(022);
  EXPECT_EQ(Fetch(), FetchOutcome::Replaced);
  umask(saved_mask);
  struct stat status = {};
  ASSERT_EQ(stat(table.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
#endif
  ExpectOnly(kNewTable);
}

// The table's name taken by a folder: the rename fails after the body was
// written whole and closed, and the temporary file goes all the same.
TEST_F(DownloadTest, AFailedReplaceLeavesNoTemporaryFile) {
  std::filesystem::remove(table);
  std::filesystem::create_directory(table);
  WriteFile(table + "/kept.txt", "kept");
  server.handler = [](auto&, auto& response) { response.set_content(kNewTable, "text/plain"); };
  EXPECT_EQ(Fetch(), FetchOutcome::Failed);
  EXPECT_EQ(server.requests, 1);
  EXPECT_EQ(ReadFile(table + "/kept.txt"), "kept");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().u8string());
  EXPECT_EQ(names, std::vector<std::string>{kTableFileName});
}

TEST_F(DownloadTest, RedirectsToHttpAreFollowed) {
  server.handler = [this](const testing::http::Request& request,
                          testing::http::Response& response) {
    if (request.path == kTableServerPath)
      response.set_redirect("http://" + server.host() + "/moved.txt");
    else
      response.set_content(kNewTable, "text/plain");
  };
  EXPECT_EQ(Fetch(), FetchOutcome::Replaced);
  ExpectOnly(kNewTable);
}

// Not even a connection to anything but http and https: libcurl would
// otherwise follow a redirect to ftp.
TEST_F(DownloadTest, RedirectsLeadToHttpOnly) {
  testing::LoopbackServer elsewhere;
  for (const std::string scheme : {"ftp", "ftps", "gopher", "dict", "telnet"}) {
    SCOPED_TRACE(scheme);
    server.handler = [&](auto&, auto& response) {
      response.set_redirect(scheme + "://" + elsewhere.host() + "/" + kTableFileName);
    };
    EXPECT_EQ(Fetch(Shortened()), FetchOutcome::Failed);
    EXPECT_EQ(elsewhere.connections(), 0);
    ExpectOnly(kOldTable);
  }
}

// The limit is on the body itself: a whole table padded to exactly the limit
// is taken, one byte more is not, whether the length is announced or not.
TEST_F(DownloadTest, TheSizeLimitHoldsToTheByte) {
  const DownloadLimits limits;
  const auto padded = [](std::int64_t size) {
    return kNewTable + std::string(static_cast<std::size_t>(size) - kNewTable.size(), ' ');
  };
  for (const bool chunked : {false, true})
    for (const std::int64_t size : {limits.max_bytes, limits.max_bytes + 1}) {
      SCOPED_TRACE((chunked ? "chunked, " : "with its length, ") + std::to_string(size) + " bytes");
      WriteFile(table, kOldTable);
      // Shared with the server's thread, which may still be sending.
      const auto body = std::make_shared<const std::string>(padded(size));
      server.handler = [body, chunked](auto&, auto& response) {
        if (!chunked) return response.set_content(*body, "text/plain");
        response.set_chunked_content_provider("text/plain", [body](size_t offset, auto& sink) {
          if (offset < body->size())
            return sink.write(body->data() + offset,
                              std::min<size_t>(body->size() - offset, 40000));
          sink.done();
          return true;
        });
      };
      const bool within = size <= limits.max_bytes;
      EXPECT_EQ(Fetch(limits), within ? FetchOutcome::Replaced : FetchOutcome::Failed);
      ExpectOnly(within ? *body : kOldTable);
    }
}

// Every way the transfer can go wrong leaves the old table as it was.
TEST_F(DownloadTest, AFailedTransferKeepsTheOldTable) {
  TempDir elsewhere;
  const std::string secret = elsewhere / "secret.txt";
  WriteFile(secret, kNewTable);
  // Bodies that hold a whole table, so that only the transfer rule rejects
  // them: what follows the rows the bands read is never looked at.
  const std::string oversized = kNewTable + std::string(2 << 20, ' ');
  const std::string announced = kNewTable + std::string(1000, ' ');

  const std::pair<const char*, testing::LoopbackServer::Handler> cases[] = {
      {"404",
       [](auto&, auto& r) {
         r.status = 404;
         r.set_content(kNewTable, "text/plain");
       }},
      {"500",
       [](auto&, auto& r) {
         r.status = 500;
         r.set_content(kNewTable, "text/plain");
       }},
      {"204 without a body", [](auto&, auto& r) { r.status = 204; }},
      {"body cut short",
       [&](auto&, auto& r) {
         r.set_content_provider(announced.size(), "text/plain",
                                [](size_t offset, size_t, testing::http::DataSink& sink) {
                                  if (offset > 0) return false;  // drops the connection
                                  sink.write(kNewTable.data(), kNewTable.size());
                                  return true;
                                });
       }},
      {"announced body over 1 MiB",
       [&](auto&, auto& r) { r.set_content(oversized, "text/plain"); }},
      {"chunked body over 1 MiB",
       [&](auto&, auto& r) {
         r.set_chunked_content_provider(
             "text/plain", [&](size_t offset, testing::http::DataSink& sink) {
               if (offset >= oversized.size()) {
                 sink.done();
                 return true;
               }
               sink.write(oversized.data() + offset,
                          std::min<size_t>(64 << 10, oversized.size() - offset));
               return true;
             });
       }},
      {"redirect to a file: URL", [&](auto&, auto& r) { r.set_redirect("file://" + secret); }},
      {"redirect loop", [](auto& q, auto& r) { r.set_redirect(q.path + "x"); }},
      {"a web page, not a table",
       [](auto&, auto& r) { r.set_content("<html><body>Moved</body></html>", "text/html"); }},
      {"a table with too few rows",
       [](auto&, auto& r) { r.set_content(CountingTable(80), "text/plain"); }},
      {"80 rows and a Control-Z",
       [](auto&, auto& r) { r.set_content(CountingTable(80) + "\x1a", "text/plain"); }},
      {"300 with a whole table and no Location",
       [](auto&, auto& r) {
         r.status = 300;
         r.set_content(kNewTable, "text/plain");
       }},
  };
  for (const auto& [name, handler] : cases) {
    SCOPED_TRACE(name);
    server.handler = handler;
    EXPECT_EQ(Fetch(), FetchOutcome::Failed);
    ExpectOnly(kOldTable);
  }
}

TEST_F(DownloadTest, AStalledServerIsAbandonedWithinTheTimeLimit) {
  server.handler = [this](auto&, auto& response) {
    server.Stall();
    response.set_content(kNewTable, "text/plain");
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(Shortened()), FetchOutcome::Failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ExpectOnly(kOldTable);
}

// A trickle of 4 bytes a second, below the low speed, from the start or after
// a fast start: given up one low-speed window after the trickle began, also
// after a fast start (libcurl's own rule, which averages the speed over up to
// 5 s first, took 7 s there); the total limit would take 30.
TEST_F(DownloadTest, AServerTricklingTheBodyIsAbandoned) {
  DownloadLimits limits = Shortened();
  limits.transfer_timeout_ms = 30000;  // only the low-speed limit can end it soon
  for (const std::size_t fast : {std::size_t{0}, std::size_t{64} << 10}) {
    SCOPED_TRACE(fast ? "after a fast start" : "from the start");
    const auto body =
        std::make_shared<const std::string>(kNewTable + std::string(fast + 4096, ' '));
    server.handler = [this, body, fast](auto&, auto& response) {
      response.set_content_provider(
          body->size(), "text/plain", [this, body, fast](size_t offset, size_t, auto& sink) {
            if (offset < fast) return sink.write(body->data() + offset, fast - offset);
            for (int i = 0; i < 25 && !server.stopping; ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return !server.stopping && sink.write(body->data() + offset, 1);
          });
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch(limits), FetchOutcome::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ExpectOnly(kOldTable);
  }
}

// A pause of 6 s after the first few hundred bytes of the body, with the
// program's own limits: the last 4 s then brought nothing, so it is given
// up, wherever the pause falls (checking fixed 4 s windows from the start,
// each of which holds some of the body, let it through).
TEST_F(DownloadTest, ASixSecondPauseInsideTheBodyIsAbandoned) {
  const std::string body = kNewTable;
  const std::size_t first = 300;  // more than 4 s of the low speed
  // Declared after what its handler reads, so that it stops first.
  testing::LoopbackServer pausing;
  pausing.handler = [&](auto&, auto& response) {
    response.set_content_provider(
        body.size(), "text/plain", [&](size_t offset, size_t, auto& sink) {
          if (offset == 0) return sink.write(body.data(), first);
          for (int i = 0; i < 600 && !pausing.stopping; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return !pausing.stopping && sink.write(body.data() + offset, body.size() - offset);
        });
  };
  EXPECT_EQ(FetchSensitivityTable(pausing.host(), dir.path(), DownloadLimits()),
            FetchOutcome::Failed);
  ExpectOnly(kOldTable);
}

// The speed rule ends the transfer at the moment it is broken, not at
// libcurl's next progress call: an answer 4.4 s after the request, with the
// program's own limits, comes after the 4 s in which it had to bring its
// first 256 bytes, and never replaces the table. One 2 s after it is taken:
// 2 s to spare, for a loaded machine under Wine (with 1 s, an answer was once
// seen to arrive too late there).
TEST_F(DownloadTest, TheSpeedRuleHoldsToTheInstant) {
  const std::pair<int, bool> cases[] = {{4400, false}, {2000, true}};
  for (const auto& [delay_ms, taken] : cases) {
    SCOPED_TRACE("answered after " + std::to_string(delay_ms) + " ms");
    WriteFile(table, kOldTable);
    server.handler = [this, delay_ms = delay_ms](auto&, auto& response) {
      server.Stall(std::chrono::milliseconds(delay_ms));
      response.set_content(kNewTable, "text/plain");
    };
    EXPECT_EQ(Fetch(), taken ? FetchOutcome::Replaced : FetchOutcome::Failed);
    ExpectOnly(taken ? kNewTable : kOldTable);
  }
}

// A redirect's request starts the speed rule again: the redirect comes 2 s
// after the first request and the table 2.1 s after the second, each within
// its own 4 s, with about 2 s to spare, though over 4 s after the first.
// (With the redirect at 3 s, a loaded machine under Wine once delivered it
// after the first request's 4 s.) Delays only make the whole longer, so a
// rule that did not start again always shows.
TEST_F(DownloadTest, TheSpeedRuleStartsAgainForARedirectsRequest) {
  testing::LoopbackServer target;
  target.handler = [&target](auto&, auto& response) {
    target.Stall(std::chrono::milliseconds(2100));
    response.set_content(kNewTable, "text/plain");
  };
  server.handler = [this, &target](auto&, auto& response) {
    server.Stall(std::chrono::milliseconds(2000));
    response.set_redirect("http://" + target.host() + "/moved.txt");
  };
  EXPECT_EQ(Fetch(), FetchOutcome::Replaced);
  EXPECT_EQ(target.requests, 1);
  ExpectOnly(kNewTable);
}

// Three redirects are followed, a fourth is not even asked for; each hop on
// the same server, counted.
TEST_F(DownloadTest, ThreeRedirectsAreFollowedAndNoMore) {
  for (const int hops : {3, 4}) {
    SCOPED_TRACE(std::to_string(hops) + " redirects");
    WriteFile(table, kOldTable);
    server.requests = 0;
    server.handler = [hops](const testing::http::Request& request, auto& response) {
      // The table's path, then /hop/N-1 ... /hop/0, which serves the table.
      const int left = request.path == kTableServerPath ? hops : std::stoi(request.path.substr(5));
      if (left == 0) return response.set_content(kNewTable, "text/plain");
      response.set_redirect("/hop/" + std::to_string(left - 1));
    };
    const bool within = hops <= DownloadLimits().max_redirects;
    EXPECT_EQ(Fetch(), within ? FetchOutcome::Replaced : FetchOutcome::Failed);
    EXPECT_EQ(server.requests, 1 + DownloadLimits().max_redirects);
    ExpectOnly(within ? kNewTable : kOldTable);
  }
}

// A body announced longer than the size limit is refused on its head: not a
// byte of it is read.
TEST_F(DownloadTest, ABodyAnnouncedTooLongIsNotRead) {
  const DownloadLimits limits;
  const auto body = std::make_shared<const std::string>(
      kNewTable +
      std::string(static_cast<std::size_t>(limits.max_bytes) + 1 - kNewTable.size(), ' '));
  server.handler = [body](auto&, auto& response) { response.set_content(*body, "text/plain"); };
  CountingTransport counting;
  EXPECT_EQ(palettes::FetchSensitivityTable(server.host(), dir.path(), counting, limits),
            FetchOutcome::Failed);
  EXPECT_EQ(counting.total, 0u);
  ExpectOnly(kOldTable);
}

// The growth of this process's peak resident memory while `work` runs, in
// bytes, where it can be measured: Linux without a sanitizer's own
// bookkeeping of memory, and Windows. -1 elsewhere, or where it cannot tell.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
std::int64_t PeakMemoryGrowth(const std::function<void()>& work) {
  const auto peak = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.compare(0, 6, "VmHWM:") == 0) return std::stoll(line.substr(6)) * 1024;
    return -1LL;
  };
  // Resets the peak to what is resident now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::int64_t before = peak();
  work();
  const std::int64_t after = peak();
  return before < 0 || after < 0 ? -1 : after - before;
}
#elif defined(_WIN32)
// The peak cannot be reset here: a growth shows where it passes the peak
// from before, as it does in a test's own fresh process.
std::int64_t PeakMemoryGrowth(const std::function<void()>& work) {
  PROCESS_MEMORY_COUNTERS before = {}, after = {};
  GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
  work();
  GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
  if (after.PeakWorkingSetSize <= before.PeakWorkingSetSize) return -1;
  return static_cast<std::int64_t>(after.PeakWorkingSetSize) -
         static_cast<std::int64_t>(before.WorkingSetSize);
}
#else
std::int64_t PeakMemoryGrowth(const std::function<void()>& work) {
  work();
  return -1;
}
#endif

// A server that never ends what it sends: its first bytes, then one piece
// after another for ever, or `finite` pieces before it closes.
struct Flood {
  const char* name;
  std::string start;
  std::string piece;
  std::size_t finite;  // 0: for ever
  // The most the server may send before the download closes the connection:
  // the cap the transfer holds it to, with room for both sockets' buffers.
  // 0 where only the speed rule can end it.
  std::size_t most_sent;
};

void PrintTo(const Flood& flood, std::ostream* out) { *out << flood.name; }

constexpr std::size_t kSocketRoom = 8u << 20;

std::vector<Flood> Floods() {
  const std::string table_chunk = [] {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", kNewTable.size());
    return size + kNewTable + "\r\n";
  }();
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each piece some 64 KiB, sent at once: one send per line made the flood
  // a trickle under Wine.
  const auto times = [](const std::string& text, std::size_t count) {
    std::string repeated;
    for (std::size_t i = 0; i < count; ++i) repeated += text;
    return repeated;
  };
  return {
      {"header lines that never end", "HTTP/1.1 200 OK\r\n",
       times("X-Flood: " + std::string(1000, 'a') + "\r\n", 64), 0, kMaxHeadBytes + kSocketRoom},
      {"one header of 16 MiB", "HTTP/1.1 200 OK\r\nX-Flood: ", std::string(64 << 10, 'a'), 256,
       kMaxHeadBytes + kSocketRoom},
      {"100 Continue for ever", "", times("HTTP/1.1 100 Continue\r\n\r\n", 2500), 0,
       kMaxHeadBytes + kSocketRoom},
      {"a chunk extension that never ends", chunked + "10;", times("x=y;", 16384), 0, 0},
      {"a chunked body that never ends", chunked, "4000\r\n" + std::string(16 << 10, ' ') + "\r\n",
       0, static_cast<std::size_t>(DownloadLimits().max_bytes) + kSocketRoom},
      {"trailers that never end after a whole table", chunked + table_chunk + "0\r\n",
       times("X-Trailer: " + std::string(1000, 'b') + "\r\n", 64), 0, kMaxHeadBytes + kSocketRoom},
  };
}

class FloodTest : public DownloadTest, public ::testing::WithParamInterface<Flood> {};

// Each is given up within the program's limits (the speed rule's 4 s at
// most), with the table kept, memory bounded, and the connection closed
// once the download returns: nothing of the transfer reads on.
TEST_P(FloodTest, EndsWithinTheLimitsInBoundedMemory) {
  const Flood flood = GetParam();
  struct Seen {
    std::atomic<std::size_t> sent{0};
    std::atomic<bool> closed{false};
  };
  const auto seen = std::make_shared<Seen>();
  server.handler = [flood, seen](auto&, auto& response) {
    response.set_raw([flood, seen, pieces = std::size_t{0}](std::size_t sent, auto& sink) mutable {
      bool ok;
      if (sent == 0 && !flood.start.empty()) {
        ok = sink.write(flood.start.data(), flood.start.size());
      } else if (flood.finite && pieces == flood.finite) {
        return false;  // the server closes
      } else {
        ++pieces;
        ok = sink.write(flood.piece.data(), flood.piece.size());
      }
      seen->sent = sink.written();
      if (!ok) seen->closed = true;
      return ok;
    });
  };
  FetchOutcome outcome{};
  std::chrono::steady_clock::duration took{};
  const std::int64_t growth = PeakMemoryGrowth([&] {
    const auto start = std::chrono::steady_clock::now();
    outcome = Fetch();
    took = std::chrono::steady_clock::now() - start;
  });
  EXPECT_EQ(outcome, FetchOutcome::Failed);
  EXPECT_LT(took, std::chrono::seconds(DownloadLimits().low_speed_seconds + 2));
  // Closed by the download (not by the server's end) soon after it returned.
  for (int i = 0; i < 200 && !seen->closed && !(flood.finite && seen->sent > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!flood.finite) {
    EXPECT_TRUE(seen->closed) << "the connection is still read from";
  }
  if (flood.most_sent) {
    EXPECT_LE(seen->sent, flood.most_sent);
  }
  if (growth >= 0) {
    EXPECT_LT(growth, 32 << 20) << "peak memory grew by " << growth << " bytes";
  }
  ExpectOnly(kOldTable);
}

INSTANTIATE_TEST_SUITE_P(HostileServers, FloodTest, ::testing::ValuesIn(Floods()),
                         [](const ::testing::TestParamInfo<Flood>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// nginx with gzip_static sends its compressed copy whether asked or not.
TEST_F(DownloadTest, ACompressedBodyIsDecodedIntoTheTable) {
  const std::string compressed = testing::Gzip(kNewTable);
  std::string offered;
  server.handler = [&](auto& request, auto& response) {
    offered = request.get_header_value("Accept-Encoding");
    response.set_header("Content-Encoding", "gzip");
    response.set_content_provider(compressed.size(), "text/plain",
                                  [&](size_t offset, size_t length, auto& sink) {
                                    return sink.write(compressed.data() + offset, length);
                                  });
  };
  // The same without a length, ended by closing the connection. A server of
  // the test's own, not the fixture's: it stops before the locals its
  // handler reads go.
  testing::LoopbackServer closing;
  closing.handler = [&](auto& request, auto& response) {
    offered = request.get_header_value("Accept-Encoding");
    response.set_header("Content-Encoding", "gzip");
    response.set_content_provider("text/plain", [&](size_t offset, auto& sink) {
      if (offset < compressed.size())
        return sink.write(compressed.data() + offset, compressed.size() - offset);
      sink.done();
      return true;
    });
  };
  for (const std::string& host : {server.host(), closing.host()}) {
    SCOPED_TRACE(host == server.host() ? "with its length" : "ended by closing the connection");
    WriteFile(table, kOldTable);
    offered.clear();
    EXPECT_EQ(FetchSensitivityTable(host, dir.path(), DownloadLimits()), FetchOutcome::Replaced);
    ExpectOnly(kNewTable);
    EXPECT_NE(offered.find("gzip"), std::string::npos) << "Accept-Encoding: " << offered;
  }
}

// A small body that inflates to over 500 MB, of a whole table and then the
// digit 0: read whole, it would be a table (data row 81 reads as zeros), so
// only the size limit can refuse it, and it must do so at the limit, not
// after inflating the lot.
TEST_F(DownloadTest, ABodyThatInflatesPastTheSizeLimitIsCutThere) {
  // Shared with the server's thread, which may still be sending when the
  // download has given up and the test ends.
  const auto bomb = std::make_shared<const testing::GzipBomb>(kNewTable, 500000);
  ASSERT_GT(bomb->decoded_size(), 500u * 1000 * 1000);
  ASSERT_LT(bomb->size(), bomb->decoded_size() / 1000);
  server.handler = [bomb](auto&, auto& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content_provider(
        bomb->size(), "text/plain", [bomb](size_t offset, size_t length, auto& sink) {
          const std::string piece = bomb->Piece(offset, std::min<size_t>(length, 64 << 10));
          return sink.write(piece.data(), piece.size());
        });
  };
  // Only the size limit can end it soon.
  DownloadLimits limits = Shortened();
  limits.transfer_timeout_ms = 20000;
  limits.low_speed_seconds = 20;
  CountingTransport counting;
  EXPECT_EQ(palettes::FetchSensitivityTable(server.host(), dir.path(), counting, limits),
            FetchOutcome::Failed);
  // Cut at the limit: the transport never held much more than the limit of
  // the inflated body (inflating the lot would pass 500 MB).
  EXPECT_LE(counting.largest, static_cast<std::size_t>(limits.max_bytes));
  EXPECT_LE(counting.total, static_cast<std::size_t>(limits.max_bytes) + counting.largest);
  ExpectOnly(kOldTable);
}

// The request to a host that cannot be reached directly arrives at the
// proxy of the platform's setting.
TEST_F(DownloadTest, ThePlatformsProxySettingIsFollowed) {
  testing::LoopbackServer proxy;
  proxy.handler = [](auto&, auto& response) { response.set_content(kNewTable, "text/plain"); };
  {
    ProxySetting setting(proxy.host());
    EXPECT_EQ(FetchSensitivityTable("tables.invalid", dir.path(), DownloadLimits()),
              FetchOutcome::Replaced);
  }
  EXPECT_EQ(proxy.requests, 1);
  EXPECT_EQ(proxy.last_path(), std::string("http://tables.invalid") + kTableServerPath);
  ExpectOnly(kNewTable);
}

TEST_F(DownloadTest, AFailedWriteKeepsTheOldTable) {
#ifdef _WIN32
  GTEST_SKIP() << "no file size limit to make a write fail here";
#else
  server.handler = [](auto&, auto& response) { response.set_content(kNewTable, "text/plain"); };
  // A file size limit makes the write fail even for root.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 200;
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const FetchOutcome outcome = Fetch();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(outcome, FetchOutcome::Failed);
  ExpectOnly(kOldTable);
#endif
}

TEST_F(DownloadTest, AMissingDirectoryIsAFailureNotACrash) {
  server.handler = [](auto&, auto& response) { response.set_content(kNewTable, "text/plain"); };
  EXPECT_EQ(FetchSensitivityTable(server.host(), dir / "gone/", Shortened()), FetchOutcome::Failed);
  ExpectOnly(kOldTable);
}

TEST_F(DownloadTest, NothingListeningFailsAtOnce) {
  int port;
  {
    testing::LoopbackServer closed;
    port = closed.port();
  }
  // A refused connection ends the download, not the time to connect: that is
  // made long enough here to tell the two apart on a slow, busy machine.
  DownloadLimits limits;
  limits.connect_timeout_ms = 30000;
  limits.transfer_timeout_ms = 40000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FetchSensitivityTable("127.0.0.1:" + std::to_string(port), dir.path(), limits),
            FetchOutcome::Failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ExpectOnly(kOldTable);
}

TEST_F(DownloadTest, NoHostMakesNoRequest) {
  EXPECT_EQ(FetchSensitivityTable("", dir.path(), Shortened()), FetchOutcome::NoHost);
  EXPECT_EQ(server.requests, 0);
  ExpectOnly(kOldTable);
}

TEST_F(DownloadTest, RefusedHostValuesMakeNoRequest) {
  server.handler = [](auto&, auto& response) { response.set_content(kNewTable, "text/plain"); };
  const std::string h = server.host();
  const std::string port = std::to_string(server.port());
  const std::string cases[] = {
      "http://" + h,
      h + "/evil",
      "user:pw@" + h,
      h + "?x=1",
      h + "#top",
      " " + h,
      h + "\n",
      h + "\t",
      "127.0.0.1:0",
      "127.0.0.1:65536",
      "127.0.0.1:",
      "127.0.0.1:+80",
      "127.0.0.1:" + port + ":" + port,
      "[::1",
      "::1",
      "[::1]" + port,
      "[fe80::1%lo]:" + port,
      "localhost.:" + port,
      "-localhost:" + port,
      "local_host:" + port,
      "a..b",
      std::string("loc\0al", 6),
      std::string("[::1\0x]:", 8) + port,
      "file:///etc/passwd",
      // Labels DNS refuses: over 63 characters, or ending in a hyphen.
      std::string(64, 'a') + ".example",
      "example." + std::string(64, 'b'),
      "a-.example:" + port,
      "example-",
      "example-:" + port,
  };
  for (const auto& value : cases) {
    EXPECT_FALSE(IsValidTableHost(value)) << value;
    EXPECT_EQ(FetchSensitivityTable(value, dir.path(), Shortened()), FetchOutcome::RefusedHost)
        << value;
  }
  EXPECT_EQ(server.requests, 0);
  ExpectOnly(kOldTable);
}

// A server that sends no length and ends the body by closing the connection
// can stop anywhere, and so can a compressed stream. Cut at every byte, the
// bundled table, as it is or compressed, leaves the old table or becomes the
// new one, never a table that draws a third picture. The offsets come in
// slices, each a test of its own, small enough to stay far from the time-out
// under Wine on a busy machine, where each cut download takes tens of ms.
constexpr int kCutSlices = 64;

class CutBodyTest : public DownloadTest,
                    public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(CutBodyTest, LeavesTheOldTableOrTheWholeNewOne) {
  // Named, not a structured binding: the server lambda captures it (C++17).
  const bool compressed = std::get<0>(GetParam());
  const auto slice = std::get<1>(GetParam());
  const std::string served = ReadFile(config::kBundledTable);
  ASSERT_GT(served.size(), 2000u);
  const std::string body = compressed ? testing::Gzip(served) : served;
  const std::string old_picture = BandsThreeAndFourOf(kOldTable);
  const std::string served_picture = BandsThreeAndFourOf(served);
  ASSERT_NE(old_picture, served_picture);

  std::atomic<std::size_t> cut{0};
  // Declared after what its handler reads, so that it stops first: the
  // fixture's server would outlive them while an aborted answer is still
  // being written.
  testing::LoopbackServer closing;
  closing.handler = [&](auto&, auto& response) {
    if (compressed) response.set_header("Content-Encoding", "gzip");
    response.set_content_provider("text/plain", [&](size_t offset, auto& sink) {
      if (offset < cut) return sink.write(body.data() + offset, cut - offset);
      sink.done();
      return true;
    });
  };
  const std::size_t first = body.size() * slice / kCutSlices;
  const std::size_t last =
      slice + 1 == kCutSlices ? body.size() : body.size() * (slice + 1) / kCutSlices - 1;
  for (std::size_t at = first; at <= last; ++at) {
    WriteFile(table, kOldTable);
    cut = at;
    FetchSensitivityTable(closing.host(), dir.path(), DownloadLimits());
    const std::string now = ReadFile(table);
    if (at == body.size()) {
      EXPECT_EQ(now, served) << "the whole body";
    }
    if (now != kOldTable && now != served) {
      const std::string picture = BandsThreeAndFour(dir.path());
      EXPECT_TRUE(picture == old_picture || picture == served_picture)
          << "a third picture from the body cut after " << at << " bytes";
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "cut after " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryByte, CutBodyTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(0, kCutSlices)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                           return std::string(std::get<0>(info.param) ? "Gzip" : "Plain") +
                                  std::to_string(std::get<1>(info.param));
                         });

#endif  // PALETTE_TEST_RULES_ONLY

TEST(IsValidTableHost, AcceptsHostsWithAnOptionalPort) {
  const std::string longest_labels =
      std::string(63, 'a') + ".example." + std::string(63, 'b') + ":80";
  for (const std::string value :
       {"example.org", "localhost", "a-b.example", "127.0.0.1", "127.0.0.1:8080", "x:1", "x:65535",
        "[::1]", "[::1]:80", "[2001:db8::7]:8080", "[::ffff:127.0.0.1]", "a--b.example",
        longest_labels.c_str()})
    EXPECT_TRUE(IsValidTableHost(value)) << value;
}

// DNS names end at 253 characters (255 bytes on the wire).
TEST(IsValidTableHost, TakesNamesOfUpTo253Characters) {
  const auto name = [](std::size_t length) {  // labels of 63 and dots
    std::string text;
    while (text.size() < length) text += text.size() % 64 == 63 ? '.' : 'a';
    if (text.back() == '.') text.back() = 'b';
    return text;
  };
  for (const std::size_t length : {std::size_t{252}, std::size_t{253}}) {
    EXPECT_TRUE(IsValidTableHost(name(length))) << length;
    EXPECT_TRUE(IsValidTableHost(name(length) + ":80")) << length;
  }
  for (const std::size_t length : {std::size_t{254}, std::size_t{255}, std::size_t{256}}) {
    EXPECT_FALSE(IsValidTableHost(name(length))) << length;
    EXPECT_FALSE(IsValidTableHost(name(length) + ":80")) << length;
  }
}

TEST(TableUrlHost, TheEnvironmentOverridesTheBuiltInValue) {
  testing::SetEnv("PALETTE_TABLE_HOST", "tables.example:8080");
  EXPECT_EQ(TableUrlHost(), "tables.example:8080");
#ifndef _WIN32  // where the C library cannot hold an empty variable
  testing::SetEnv("PALETTE_TABLE_HOST", "");
  EXPECT_EQ(TableUrlHost(), "");  // set but empty: no download
#endif
  testing::UnsetEnv("PALETTE_TABLE_HOST");
  EXPECT_EQ(TableUrlHost(), config::kBuiltinTableHost);
}

TEST(IsUsableTable, NeedsEightyOneReadableRows) {
  TempDir dir;
  const std::string path = dir / "t.txt";
  WriteFile(path, CountingTable(81));
  EXPECT_TRUE(IsUsableTable(path));
  // 81 empty rows read as zeros, where the file ends on purpose ...
  WriteFile(path, testing::TableText({}) + std::string(81, '\r') + "\x1a");
  EXPECT_TRUE(IsUsableTable(path));
  // ... but where it just stops, a longer file would give them numbers.
  WriteFile(path, testing::TableText({}) + std::string(81, '\r'));
  EXPECT_FALSE(IsUsableTable(path));
  WriteFile(path, CountingTable(80));
  EXPECT_FALSE(IsUsableTable(path));
  WriteFile(path, CountingTable(81) + "x\r");  // row 81 is read by the blended band
  EXPECT_FALSE(IsUsableTable(path));
  EXPECT_FALSE(IsUsableTable(dir / "missing.txt"));
}

// A row the bands read must end inside the file: the body of a download that
// stops early would otherwise read as a table the server never sent.
TEST(IsUsableTable, EveryRowTheBandsReadEndsInsideTheFile) {
  const std::string table81 = CountingTable(81);
  const std::string table82 = CountingTable(82);
  const auto through_row = [](const std::string& text,
                              int row) {  // up to row's line end, exclusive
    std::size_t at = 0;
    for (int line = 0; line < 3 + row + 1; ++line) at = text.find('\r', at) + 1;
    return at - 1;
  };
  const std::pair<std::string, bool> cases[] = {
      {table81, true},
      {table81.substr(0, table81.size() - 1), true},             // the last line feed missing
      {table81.substr(0, through_row(table81, 80)), false},      // "80 81\t82 83": the 83 may go on
      {table81.substr(0, through_row(table81, 80) - 1), false},  // "80 81\t82 8"
      {table81.substr(0, through_row(table81, 80)) + "\x1a", true},  // ended on purpose
      {table81 + "  ", false},                                       // row 81 begun
      {table81 + "\r\n", true},                                      // a last empty line
      {table82.substr(0, through_row(table82, 80) + 2),
       true},  // row 81 absent, as in a table of 81 rows
      {table82.substr(0, through_row(table82, 81) - 3), false},   // "81 82\t83"
      {table82.substr(0, through_row(table82, 81)), false},       // "81 82\t83 84"
      {table82.substr(0, through_row(table82, 81)) + " ", true},  // row 81 read whole
      {CountingTable(90).substr(0, through_row(CountingTable(90), 85) - 3),
       true},  // cut in a row never read
      {table81 + "81 82\t83\r",
       false},  // row 81 ends at a line end, but its Z may follow on the next
      {table81 + "81\r\n", false},
      // A line feed alone ends no line: a longer file would go on with row 81.
      {table81.substr(0, table81.size() - 2) + "\n", false},
      // A carriage return and a line feed are one line end also when the line
      // feed is all of the file's last 4,096-byte read.
      {std::string(4097 - table81.size(), '#') + table81, true},
      {std::string(8193 - table81.size(), '#') + table81, true},
      {std::string(4097 - table81.size(), '#') + table81.substr(0, table81.size() - 2) + "\n",
       false},
      {CountingTable(80) + "\x1a", false},                  // row 80 missing, ended on purpose
      {table81.substr(0, through_row(table81, 0)), false},  // cut in data row 0
      {table81.substr(0, 20), false},                       // cut in the header
  };
  TempDir dir;
  for (const auto& [text, usable] : cases) {
    WriteFile(dir / "t.txt", text);
    EXPECT_EQ(IsUsableTable(dir / "t.txt"), usable)
        << "ends with \"" << text.substr(text.size() - 12) << "\"";
  }
}

// The rules that are the download's own, whatever carries the transfer: only
// a completed 2xx answer, of the length it announced if it announced one,
// within the size limit, replaces the table.
TEST(FetchSensitivityTable, TakesOnlyACompleted2xxAnswerOfItsFullLengthWithinTheLimit) {
  const DownloadLimits limits;
  const std::string at_limit =
      kNewTable + std::string(static_cast<std::size_t>(limits.max_bytes) - kNewTable.size(), ' ');
  const auto length = static_cast<std::int64_t>(kNewTable.size());
  struct Case {
    const char* name;
    bool completed;
    long status;
    const std::string& body;
    std::int64_t announced, received;
    bool replaces;
  };
  const std::string over_limit = at_limit + " ";
  const Case cases[] = {
      {"200 without a length", true, 200, kNewTable, -1, -1, true},
      {"200 with its length", true, 200, kNewTable, length, -1, true},
      {"299", true, 299, kNewTable, -1, -1, true},
      {"decoded: the length counts the bytes as they came", true, 200, kNewTable, 300, 300, true},
      {"not completed", false, 200, kNewTable, length, -1, false},
      {"199", true, 199, kNewTable, -1, -1, false},
      {"300", true, 300, kNewTable, length, -1, false},
      {"304", true, 304, kNewTable, -1, -1, false},
      {"404", true, 404, kNewTable, length, -1, false},
      {"a length announced longer", true, 200, kNewTable, length + 1, -1, false},
      {"a length announced shorter", true, 200, kNewTable, length - 1, -1, false},
      {"exactly the size limit", true, 200, at_limit, -1, -1, true},
      {"one byte over the size limit", true, 200, over_limit, -1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / kTableFileName, kOldTable);
    FakeTransport transport;
    transport.completed = c.completed;
    transport.status = c.status;
    transport.body = c.body;
    transport.announced_length = c.announced;
    transport.received_length = c.received;
    EXPECT_EQ(palettes::FetchSensitivityTable("tables.example:8080", dir.path(), transport, limits),
              c.replaces ? FetchOutcome::Replaced : FetchOutcome::Failed);
    EXPECT_EQ(transport.requested_url,
              std::string("http://tables.example:8080") + kTableServerPath);
    EXPECT_TRUE(ReadFile(dir / kTableFileName) == (c.replaces ? c.body : kOldTable));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

// What downloads cut off by the end of the program (Ctrl+C, a logout, the
// task manager) left beside the table goes at the next download, whatever
// its outcome, once it has lain unchanged for twice the total limit; nothing
// else does: not a name that only resembles theirs, a folder, a file in a
// folder below, the file of a download still under way however old, one
// written to more recently (another start's, closed for its rename), nor the
// table.
TEST(FetchSensitivityTable, RemovesWhatCutOffDownloadsLeftAndNothingElse) {
  const std::string prefix_name = std::string(kTableFileName) + config::kPartialDownloadSuffix;
  const std::pair<const char*, long> outcomes[] = {{"a failed download", 404},
                                                   {"a whole table", 200}};
  const auto age = [](const std::string& path, std::chrono::milliseconds by) {
    const auto file = std::filesystem::u8path(path);
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - by);
  };
  const std::chrono::milliseconds idle_long_enough(2 * config::kDownloadTotalMs + 1000);
  for (const auto& [outcome, status] : outcomes) {
    SCOPED_TRACE(outcome);
    TempDir dir;
    WriteFile(dir / kTableFileName, kOldTable);
    // Named by the download's own routine, as a cut-off download left them.
    std::vector<std::string> left;
    for (int i = 0; i < 3; ++i) {
      std::string path;
      const int file = file_replacing::CreateUniqueFile(dir / prefix_name, path);
      ASSERT_GE(file, 0);
      ASSERT_TRUE(file_replacing::WriteAll(file, "3 4\t5 6\r\n", 8));
      file_replacing::CloseFile(file);
      left.push_back(path);
    }
    const std::string just_closed = left.back();
    left.pop_back();
    age(left[0], idle_long_enough);
    age(left[1], std::chrono::hours(24 * 400));
    age(just_closed, std::chrono::milliseconds(2 * config::kDownloadTotalMs - 3000));
    const std::string suffix = left[0].substr(dir.path().size() + prefix_name.size());
    std::vector<std::string> kept = {
        prefix_name + suffix.substr(1),                      // one character short
        prefix_name + suffix + "0",                          // one too many
        prefix_name + suffix.substr(1) + "_",                // a character never in the name
        std::string(kTableFileName) + ".download" + suffix,  // no dash
        "OTHER.TXT" + std::string(config::kPartialDownloadSuffix) + suffix,
        "x" + prefix_name + suffix,
        std::string(kTableFileName) + ".bak",
    };
    for (const std::string& name : kept) WriteFile(dir / name, "kept");
    std::string folder_name = left[1].substr(dir.path().size());
    folder_name.back() = folder_name.back() == '0' ? '1' : '0';
    std::filesystem::create_directory(dir / folder_name);
    kept.push_back(folder_name);
    std::filesystem::create_directory(dir / "below");
    WriteFile(dir / ("below/" + left[0].substr(dir.path().size())), "kept");
    kept.push_back("below");
    kept.push_back(just_closed.substr(dir.path().size()));
#ifndef __EMSCRIPTEN__  // no file locks there
    std::string live;
    const int live_file = file_replacing::CreateUniqueFile(dir / prefix_name, live);
    ASSERT_GE(live_file, 0);
    age(live, std::chrono::hours(1));  // a start stopped in a debugger, say
    kept.push_back(live.substr(dir.path().size()));
#endif

    FakeTransport transport;
    transport.status = status;
    transport.body = kNewTable;
    palettes::FetchSensitivityTable("tables.example", dir.path(), transport);
    EXPECT_EQ(ReadFile(dir / kTableFileName), status == 200 ? kNewTable : kOldTable);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename() != kTableFileName)
        names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names, kept);
    EXPECT_EQ(ReadFile(dir / ("below/" + left[0].substr(dir.path().size()))), "kept");
#ifndef __EMSCRIPTEN__
    file_replacing::CloseFile(live_file);
#endif
  }
}

// The replacement the download and the page's module share: its temporary
// file is named as the build says, beside the table; only a whole table that
// was written in full replaces the old one, and nothing else stays behind,
// also when it is never installed.
TEST(TableReplacement, OnlyAWholeTableReplacesTheOldOneAndNothingElseStays) {
  const std::string prefix_name = std::string(kTableFileName) + config::kPartialDownloadSuffix;
  struct Case {
    const char* name;
    std::string body;
    bool install;
    bool replaces;
  };
  const Case cases[] = {
      {"a whole table", kNewTable, true, true},
      {"a table cut short", kNewTable.substr(0, kNewTable.size() - 200), true, false},
      {"not a table", "<html>404</html>", true, false},
      {"nothing", "", true, false},
      {"a whole table never installed", kNewTable, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / kTableFileName, kOldTable);
    {
      TableReplacement replacement(dir.path());
      ASSERT_TRUE(replacement.ok());
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().u8string());
      ASSERT_EQ(names.size(), 2u);
      const std::string temporary = names[0] == kTableFileName ? names[1] : names[0];
      EXPECT_EQ(temporary.compare(0, prefix_name.size(), prefix_name), 0) << temporary;
      EXPECT_TRUE(replacement.Write(c.body.data(), c.body.size()));
      EXPECT_EQ(replacement.written(), static_cast<std::int64_t>(c.body.size()));
      if (c.install) {
        EXPECT_EQ(replacement.Install(), c.replaces);
      }
    }
    EXPECT_TRUE(ReadFile(dir / kTableFileName) == (c.replaces ? c.body : kOldTable));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "a temporary file is left";
  }
}

#ifdef _WIN32
// Holds a file open as a virus scanner does, without letting it be renamed
// or removed, for `how_long` from the call; a path that is not known yet is
// found by `find` when the transfer runs.
class HeldFile {
 public:
  void Hold(const std::string& path, std::chrono::milliseconds how_long) {
    const std::wstring wide = std::filesystem::u8path(path).wstring();
    handle_ = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << path;
    releaser_ = std::thread([this, how_long] {
      std::this_thread::sleep_for(how_long);
      CloseHandle(handle_);
    });
  }
  ~HeldFile() {
    if (releaser_.joinable()) releaser_.join();
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::thread releaser_;
};

// Another program holds the table, or the temporary file, for a moment while
// the download ends: the rename and the removal are tried again, briefly. A
// hold that outlasts the tries leaves the old table and no temporary file.
TEST(FetchSensitivityTable, RetriesTheRenameAndRemovalWhileAnotherProgramHoldsTheFile) {
  struct Case {
    const char* name;
    bool hold_table;  // else the temporary file
    long status;
    std::chrono::milliseconds held;
    const std::string& table_after;
    bool temporary_left;
  };
  const Case cases[] = {
      {"the table held for 300 ms", true, 200, std::chrono::milliseconds(300), kNewTable, false},
      {"the table held for 5 s", true, 200, std::chrono::milliseconds(5000), kOldTable, false},
      {"the temporary file held for 300 ms after a 404", false, 404, std::chrono::milliseconds(300),
       kOldTable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / kTableFileName, kOldTable);
    HeldFile held;
    class HoldingTransport : public FakeTransport {
     public:
      std::function<void()> during;
      Result Get(const std::string& url, const DownloadLimits& limits,
                 const BodySink& sink) override {
        during();
        return FakeTransport::Get(url, limits, sink);
      }
    } transport;
    transport.status = c.status;
    transport.body = kNewTable;
    transport.during = [&] {
      std::string path = dir / kTableFileName;
      if (!c.hold_table)
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
          if (entry.path().filename() != kTableFileName) path = entry.path().u8string();
      held.Hold(path, c.held);
    };
    palettes::FetchSensitivityTable("tables.example", dir.path(), transport);
    EXPECT_EQ(ReadFile(dir / kTableFileName), c.table_after);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "a temporary file is left";
  }
}
#endif

}  // namespace
}  // namespace palettes

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef __EMSCRIPTEN__
  // As the page's module does at its start: emscripten's file system starts
  // with a umask of 0777, under which a new table could not be read back.
  umask(022);
#endif
  palettes::testing::UnsetProxyVariables();
  return RUN_ALL_TESTS();
}
