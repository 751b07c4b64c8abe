// The download while the system's resolver takes its time: one that hears
// every question and answers none, as on a network whose DNS server drops
// them, and one that answers just before the time to connect is up. Each
// case runs in a child process of this program, in network and mount
// namespaces of its own, whose /etc/resolv.conf names a DNS server of the
// test's on 127.0.0.1: the names go the real way, through the C library's
// resolver on libcurl's resolver thread. Linux only;
// skipped where no namespace can be made (neither root nor user
// namespaces). The same program runs another program with a resolver that
// never answers, for the window tests:
//   palette_resolver_tests --run-with-silent-resolver FOLDER -- PROGRAM...
// where FOLDER holds the resolv.conf and nsswitch.conf to use.
#include <arpa/inet.h>
#include <signal.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download/download.h"
#include "tests/support/loopback_server.h"
#include "table/table_path.h"
#include "tests/support/test_support.h"

#include "download/curl_transport.h"

extern char** environ;

namespace palettes {
namespace {

using namespace std::chrono_literals;
using testing::kNewTable;
using testing::kOldTable;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr const char* kChildFlag = "--in-resolver-namespace";
constexpr int kNoNamespace = 77;

// A DNS server on 127.0.0.1:53 that reads every question and either
// answers none or answers each after a delay: 127.0.0.1 for an address of
// IPv4, no address of any other kind.
class TestResolver {
 public:
  explicit TestResolver(std::optional<std::chrono::milliseconds> answer_after)
      : answer_after_(answer_after) {
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(53);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ =
        socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }
  ~TestResolver() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) close(socket_);
  }
  TestResolver(const TestResolver&) = delete;
  TestResolver& operator=(const TestResolver&) = delete;

  bool listening() const { return listening_; }
  int questions() const { return questions_; }

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::string answer;
    sockaddr_in from;
  };

  void Serve() {
    std::vector<Pending> pending;
    char buffer[1500];
    while (!stopping_) {
      const auto now = std::chrono::steady_clock::now();
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->due > now) {
          ++it;
          continue;
        }
        sendto(socket_, it->answer.data(), it->answer.size(), 0,
               reinterpret_cast<sockaddr*>(&it->from), sizeof it->from);
        it = pending.erase(it);
      }
      if (!testing::http::Readable(socket_, 10)) continue;
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      const auto got = recvfrom(socket_, buffer, sizeof buffer, 0,
                                reinterpret_cast<sockaddr*>(&from), &from_size);
      if (got < 12) continue;
      ++questions_;
      if (!answer_after_) continue;
      std::string answer = Answer(std::string(buffer, static_cast<std::size_t>(got)));
      if (!answer.empty()) pending.push_back({now + *answer_after_, std::move(answer), from});
    }
  }

  // The answer to one question: its header and question, and an address
  // record for type A.
  static std::string Answer(const std::string& query) {
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) at += 1 + static_cast<unsigned char>(query[at]);
    if (at + 5 > query.size()) return "";
    const std::string question = query.substr(12, at + 5 - 12);
    const bool type_a = query[at + 1] == 0 && query[at + 2] == 1;
    std::string answer = query.substr(0, 2);                // the question's id
    answer += static_cast<char>(0x80 | (query[2] & 0x79));  // an answer, opcode and RD as asked
    answer += static_cast<char>(0x80);                      // recursion available, no error
    answer += std::string("\0\1\0", 3) + static_cast<char>(type_a ? 1 : 0) + std::string(4, '\0');
    answer += question;
    if (type_a)
      answer += std::string("\xc0\x0c\0\1\0\1\0\0\0\x3c\0\4\x7f\0\0\1",
                            16);  // the name asked, IN A 60 s, 127.0.0.1
    return answer;
  }

  std::optional<std::chrono::milliseconds> answer_after_;
  int socket_ = -1;
  bool listening_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> questions_{0};
  std::thread thread_;
};

bool WriteProcFile(const char* path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.close();
  return static_cast<bool>(file);
}

// Network and mount namespaces of this process's own, as root or through a
// user namespace, where the resolver's configuration is `resolv_conf` and
// names are looked up in /etc/hosts and then by DNS only (never through a
// caching daemon or systemd-resolved outside the namespace).
bool EnterNamespaces(const std::string& resolv_conf, const std::string& nsswitch_conf) {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
      std::printf("no namespace: %s\n", std::strerror(errno));
      return false;
    }
    WriteProcFile("/proc/self/setgroups", "deny");
    if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return false;
  }
  // Nothing mounted here may reach the machine's own mounts.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
      mount(nsswitch_conf.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
    std::printf("cannot mount the resolver's configuration: %s\n", std::strerror(errno));
    return false;
  }
  if (access("/run/nscd", F_OK) == 0) mount("none", "/run/nscd", "tmpfs", 0, nullptr);
  // The namespace's loopback interface starts down.
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &request) == 0);
  if (s >= 0) close(s);
  if (!up) std::printf("cannot bring up the loopback interface: %s\n", std::strerror(errno));
  return up;
}

struct Transport {
  const char* name;
  std::function<HttpTransport&()> get;
};

// The transports under test: libcurl as this one is and as one older than
// 7.87 (which cannot be asked to leave a lookup behind).
std::vector<Transport> Transports() {
  return {{"libcurl", CurlTransport},
          {"libcurl without a quick exit", CurlTransportWithoutQuickExit}};
}

struct Way {
  const char* name;
  std::string host;
  const DownloadLimits& limits;
};

// Every way with every transport.
std::vector<std::pair<Way, Transport>> Cases(const std::vector<Way>& ways) {
  std::vector<std::pair<Way, Transport>> cases;
  for (const Way& way : ways)
    for (const Transport& transport : Transports()) cases.emplace_back(way, transport);
  return cases;
}

// One case, inside the namespaces, with the configuration files the parent
// wrote into `configuration` (files that the namespace mounts cannot be
// removed from inside it); the result tells the parent.
int ChildCase(const std::string& name, const std::string& configuration) {
  const bool silent = name == "silent";
  if (!EnterNamespaces(configuration + "resolv.conf", configuration + "nsswitch.conf"))
    return kNoNamespace;
  TempDir dir;
  // Silent: never answers. Slow: answers after 4.3 s, within the 5 s to
  // connect, but after the first 4 s that the speed rule would have counted.
  TestResolver resolver(silent ? std::nullopt : std::optional<std::chrono::milliseconds>(4300ms));
  if (!resolver.listening()) {
    std::printf("cannot listen on 127.0.0.1:53 in the namespace\n");
    return kNoNamespace;
  }
  testing::LoopbackServer server;
  server.handler = [](auto&, auto& response) { response.set_content(kNewTable, "text/plain"); };
  const std::string table = dir / kTableFileName;

  DownloadLimits limits;
  if (silent) {
    limits.connect_timeout_ms = 1000;
    limits.transfer_timeout_ms = 3000;
  }
  // The limit, and a margin for a busy machine: the system's resolver takes
  // 10 s for each name it tries here (twice 5 s), three names in all.
  const auto bound = std::chrono::milliseconds(limits.connect_timeout_ms) + 2500ms;
  int failures = 0;
  const auto check = [&failures](bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
  };
  // Silent, also after a redirect from a server found by its address, with
  // more time in all than to connect: the time to connect holds for the
  // redirect's target too. Another name: the first case's lookup still runs,
  // and a lookup of the same name could be answered from it.
  testing::LoopbackServer redirecting;
  redirecting.handler = [&server](auto&, auto& response) {
    response.set_redirect("http://moved.example:" + std::to_string(server.port()) + "/moved.txt");
  };
  DownloadLimits redirect_limits = limits;
  redirect_limits.transfer_timeout_ms = 10000;
  std::vector<Way> ways{{"", "tables.example:" + std::to_string(server.port()), limits}};
  if (silent) ways.push_back({" after a redirect", redirecting.host(), redirect_limits});
  for (const auto& [way, transport] : Cases(ways)) {
    const std::string name = std::string(transport.name) + way.name;
    WriteFile(table, kOldTable);
    const int asked_before = resolver.questions();
    const auto start = std::chrono::steady_clock::now();
    const FetchOutcome outcome =
        FetchSensitivityTable(way.host, dir.path(), transport.get(), way.limits);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("%s: %s after %lld ms, %d questions\n", name.c_str(),
                outcome == FetchOutcome::Replaced ? "replaced" : "not replaced",
                static_cast<long long>(took.count()), resolver.questions() - asked_before);
    check(resolver.questions() > asked_before, name + ": the resolver was never asked");
    if (silent) {
      check(outcome == FetchOutcome::Failed, name + ": not a failure");
      check(took < bound, name + ": returned after " + std::to_string(took.count()) +
                              " ms, past the time to connect and a margin");
      check(ReadFile(table) == kOldTable, name + ": the table changed");
    } else {
      check(outcome == FetchOutcome::Replaced, name + ": not replaced");
      check(ReadFile(table) == kNewTable, name + ": the table is not the new one");
      check(server.requests > 0, name + ": no request reached the server");
    }
  }
  return failures == 0 ? 0 : 1;
}

// Runs a program in the namespaces, with a resolver that never answers,
// and returns its exit status (128 + the signal that ended it); SIGTERM is
// passed on to it. For the window tests: the program ending while its
// lookup is stuck.
pid_t g_program = 0;

int RunWithSilentResolver(const std::string& configuration, char** argv) {
  if (!EnterNamespaces(configuration + "resolv.conf", configuration + "nsswitch.conf"))
    return kNoNamespace;
  TestResolver resolver(std::nullopt);
  if (!resolver.listening()) return kNoNamespace;
  signal(SIGTERM, [](int) {
    if (g_program > 0) kill(g_program, SIGTERM);
  });
  if (posix_spawnp(&g_program, argv[0], nullptr, nullptr, argv, environ) != 0) {
    std::printf("cannot start %s\n", argv[0]);
    return 127;
  }
  int status = 0;
  while (waitpid(g_program, &status, 0) < 0 && errno == EINTR) {}
  std::printf("%d questions to the resolver\n", resolver.questions());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs this program again as the child for one case; its exit status, or
// -1 if it did not end within a minute or ended by a signal.
int RunChild(const std::string& name) {
  TempDir configuration;
  // As a company network has them: two search domains, each tried in turn.
  WriteFile(configuration / "resolv.conf",
            "nameserver 127.0.0.1\nsearch corp.example lan.example\n");
  WriteFile(configuration / "nsswitch.conf", "hosts: files dns\n");
  std::string self(4096, '\0');
  const auto length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length <= 0) return -1;
  self.resize(static_cast<std::size_t>(length));
  std::string flag = kChildFlag;
  std::string case_name = name;
  std::string folder = configuration.path();
  char* argv[] = {self.data(), flag.data(), case_name.data(), folder.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  for (int i = 0; i < 600; ++i) {
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(100ms);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

// The call returns within the time to connect (and a margin), with the table
// as it was, although the lookup goes on.
TEST(ResolverTest, AResolverThatNeverAnswersCostsOnlyTheTimeToConnect) {
  const int status = RunChild("silent");
  if (status == kNoNamespace) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(status, 0) << "see the child's lines above";
}

// A name found after 4.3 s: connecting took that long, within its 5 s, and
// the table that follows at once replaces the old one.
TEST(ResolverTest, ANameFoundJustWithinTheTimeToConnectStillBringsTheTable) {
  const int status = RunChild("slow");
  if (status == kNoNamespace) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(status, 0) << "see the child's lines above";
}

}  // namespace
}  // namespace palettes

int main(int argc, char** argv) {
  palettes::testing::UnsetProxyVariables();
  if (argc >= 5 && std::strcmp(argv[1], "--run-with-silent-resolver") == 0 &&
      std::strcmp(argv[3], "--") == 0)
    return palettes::RunWithSilentResolver(argv[2], argv + 4);
  if (argc == 4 && std::strcmp(argv[1], palettes::kChildFlag) == 0) {
    const int status = palettes::ChildCase(argv[2], argv[3]);
    std::fflush(stdout);
    // The lookups left behind still run while the process ends.
    return status;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
