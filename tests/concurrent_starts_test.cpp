// Several starts of the program at once, each downloading the table into the
// same folder: each start's sweep of what cut-off downloads left must leave
// the other starts' temporary files alone, so that every start whose server
// sent a whole table ends with a whole table. The starts are processes of
// their own, as the program's are: the marks of a file in use (locks,
// sharing modes) are what is tested, against a fifth process that sweeps
// all the while. On POSIX they are forked before the server's threads
// exist; on Windows this program is started again with "--starts" or
// "--sweeps".
#ifdef _WIN32
#include <winsock2.h>  // before windows.h, as the loopback server needs it
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "download/download.h"
#include "download/table_replacement.h"
#include "table/table_path.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_support.h"

#include "download/curl_transport.h"

namespace palettes {
namespace {

using testing::kNewTable;
using testing::kOldTable;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr int kStartsAtOnce = 4;

// Rounds of four starts: each process downloads this many times in a row,
// all of them at once. More by hand: PALETTE_TEST_ROUNDS=1000.
int Rounds() {
  if (const char* rounds = std::getenv("PALETTE_TEST_ROUNDS")) return std::atoi(rounds);
#ifdef _WIN32
  return 25;  // each download costs more under Wine
#else
  return 250;
#endif
}

// One process's starts: the number that did not end with the new table.
int Starts(const std::string& host, const std::string& directory, int rounds) {
  int failed = 0;
  for (int i = 0; i < rounds; ++i)
    if (FetchSensitivityTable(host, directory, CurlTransport()) != FetchOutcome::Replaced) ++failed;
  return failed;
}

// What each start does first, over and over, so that it meets the other
// starts' files at every moment of their lives, also the briefest; until it
// is stopped, or for at most `seconds`.
int Sweeps(const std::string& directory, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) RemoveAbandonedReplacements(directory);
  return 0;
}

// The processes: kStartsAtOnce that start `rounds` times each, and one that
// sweeps. Finish waits for the starts at most until `deadline`, stops the
// sweeps, and returns the starts that failed in all, or -1 when a process
// did not end or crashed.
class Processes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kSweepSeconds = 3600;
#ifdef _WIN32
  void Begin(const std::string& directory, int rounds) {
    directory_ = directory;
    rounds_ = rounds;
  }
  bool Go(const std::string& host) {
    const std::string folder = " \"" + directory_ + "\" ";
    bool all = Spawn("--sweeps" + folder + std::to_string(kSweepSeconds));
    for (int i = 0; i < kStartsAtOnce; ++i)
      all &= Spawn("--starts" + folder + std::to_string(rounds_) + " " + host);
    return all;
  }
  int Finish(Clock::time_point deadline) {
    int failed = 0;
    for (std::size_t i = 1; i < processes_.size(); ++i) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      DWORD code = 0;
      if (WaitForSingleObject(processes_[i], static_cast<DWORD>(std::max<long long>(
                                                 0, left.count()))) != WAIT_OBJECT_0 ||
          !GetExitCodeProcess(processes_[i], &code)) {
        TerminateProcess(processes_[i], 255);
        failed = -1;
      } else if (failed >= 0) {
        failed += static_cast<int>(code);
      }
    }
    for (const HANDLE process : processes_) {
      TerminateProcess(process, 0);  // the sweeps; the starts have ended
      WaitForSingleObject(process, INFINITE);
      CloseHandle(process);
    }
    processes_.clear();
    return failed;
  }

 private:
  bool Spawn(const std::string& arguments) {
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return false;
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" " + std::filesystem::u8path(arguments).wstring();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
      return false;
    CloseHandle(process.hThread);
    processes_.push_back(process.hProcess);
    return true;
  }

  std::string directory_;
  int rounds_ = 0;
  std::vector<HANDLE> processes_;  // the sweeps first
#else
  // Forked now, while this process has one thread; each waits for the
  // server's address on a pipe, and all begin when it comes.
  void Begin(const std::string& directory, int rounds) {
    for (int i = 0; i <= kStartsAtOnce; ++i) {
      int pipe_ends[2];
      if (pipe(pipe_ends) != 0) return;
      const pid_t child = fork();
      if (child == 0) {
        close(pipe_ends[1]);
        // Up to its line end: the later children hold this pipe open too.
        std::string host;
        for (char c; read(pipe_ends[0], &c, 1) == 1 && c != '\n';) host += c;
        if (i == 0) _exit(Sweeps(directory, kSweepSeconds));
        // Not a start at all without an address: counted as all failed.
        _exit(host.empty() ? rounds : std::min(Starts(host, directory, rounds), 254));
      }
      close(pipe_ends[0]);
      if (child < 0) {
        close(pipe_ends[1]);
        return;
      }
      children_.push_back({child, pipe_ends[1]});
    }
  }
  bool Go(const std::string& host) {
    bool all = children_.size() == kStartsAtOnce + 1;
    const std::string line = host + "\n";
    for (Child& child : children_) {
      all &= write(child.pipe, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      close(child.pipe);
      child.pipe = -1;
    }
    return all;
  }
  int Finish(Clock::time_point deadline) {
    int failed = 0;
    for (std::size_t i = 1; i < children_.size(); ++i) {
      const pid_t pid = children_[i].pid;
      int status = 0;
      pid_t done;
      while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (done != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        failed = -1;
      } else if (!WIFEXITED(status)) {
        failed = -1;
      } else if (failed >= 0) {
        failed += WEXITSTATUS(status);
      }
    }
    if (!children_.empty()) {  // the sweeps; the starts have ended
      kill(children_[0].pid, SIGKILL);
      waitpid(children_[0].pid, nullptr, 0);
    }
    children_.clear();
    return failed;
  }

 private:
  struct Child {
    pid_t pid;
    int pipe;
  };
  std::vector<Child> children_;  // the sweeps first
#endif
};

TEST(ConcurrentStarts, EveryStartGivenAWholeTableEndsWithOne) {
  const int rounds = Rounds();
  TempDir dir;
  WriteFile(dir / kTableFileName, kOldTable);
  Processes processes;
  processes.Begin(dir.path(), rounds);
  // Well inside the test's time-out, which the rounds stay far from.
  const auto deadline = Processes::Clock::now() + std::chrono::seconds(rounds > 250 ? 3600 : 45);
  int failed;
  {
    testing::LoopbackServer server;
    server.handler = [](const auto&, auto& response) {
      response.set_content(kNewTable, "text/plain");
    };
    const bool started = processes.Go(server.host());
    failed = processes.Finish(deadline);
    ASSERT_TRUE(started) << "the starting processes could not be made";
    EXPECT_EQ(server.requests, kStartsAtOnce * rounds);
  }
  ASSERT_GE(failed, 0) << "a starting process did not end in time, or crashed";
  EXPECT_EQ(failed, 0) << "of " << kStartsAtOnce * rounds
                       << " starts given a whole table, these did not end with it";
  EXPECT_EQ(ReadFile(dir / kTableFileName), kNewTable);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "a temporary file is left";
}

}  // namespace
}  // namespace palettes

int main(int argc, char** argv) {
#ifdef _WIN32
  if (argc == 5 && std::strcmp(argv[1], "--starts") == 0)
    return palettes::Starts(argv[4], argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "--sweeps") == 0)
    return palettes::Sweeps(argv[2], std::atoi(argv[3]));
#endif
  ::testing::InitGoogleTest(&argc, argv);
  palettes::testing::UnsetProxyVariables();
  return RUN_ALL_TESTS();
}
