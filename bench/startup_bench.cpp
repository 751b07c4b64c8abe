// Starts the program's probe and the minimal Qt probe alternately and
// compares the medians of the time to the first paint and of peak memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
  double ms_to_paint = 0;
  long peak_kib = 0;
};

// Runs one probe; returns the time from spawning it to its "painted" line.
Sample Probe(const std::string& path, bool memory) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);  // before it can be 3
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "PALETTE_TABLE_HOST=", "HOME=/tmp",
                                  "XDG_RUNTIME_DIR=/tmp"};
  if (memory) env.push_back("PROBE_MEMORY=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};

  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) std::exit(1);
  close(fds[1]);
  Sample sample;
  std::string text;
  char c;
  while (read(fds[0], &c, 1) == 1) {
    if (c != '\n') {
      text += c;
      continue;
    }
    if (text == "painted")
      sample.ms_to_paint =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
    else if (text.rfind("peak ", 0) == 0)
      sample.peak_kib = std::stol(text.substr(5));
    text.clear();
  }
  close(fds[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status;
  waitpid(pid, &status, 0);
  if (sample.ms_to_paint == 0) {
    std::fprintf(stderr, "%s did not report its first paint\n", path.c_str());
    std::exit(1);
  }
  return sample;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string program = dir + "/palette_probe", minimal = dir + "/palette_minimal_probe";
  std::vector<double> ours_ms, minimal_ms, ours_kib, minimal_kib, pair_ratios;
  Probe(program, false);  // warm the file cache for both
  Probe(minimal, false);
  // Each pair runs back to back, so what the machine is doing meanwhile
  // weighs on both alike; the ratio is the median of the pairs' ratios.
  for (int i = 0; i < 61; ++i) {
    ours_ms.push_back(Probe(program, false).ms_to_paint);
    minimal_ms.push_back(Probe(minimal, false).ms_to_paint);
    pair_ratios.push_back(ours_ms.back() / minimal_ms.back());
  }
  for (int i = 0; i < 7; ++i) {
    ours_kib.push_back(static_cast<double>(Probe(program, true).peak_kib));
    minimal_kib.push_back(static_cast<double>(Probe(minimal, true).peak_kib));
  }
  std::printf("start to first paint, program      %8.2f ms\n", Median(ours_ms));
  std::printf("start to first paint, minimal Qt   %8.2f ms\n", Median(minimal_ms));
  std::printf("peak memory after a run, program   %8.0f KiB\n", Median(ours_kib));
  std::printf("peak memory, minimal Qt            %8.0f KiB\n", Median(minimal_kib));
  std::printf("startup-vs-minimal: %.2f\n", Median(pair_ratios));
  std::printf("memory-vs-minimal: %.2f\n", Median(ours_kib) / Median(minimal_kib));
  return 0;
}
