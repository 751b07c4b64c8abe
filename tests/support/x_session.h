#pragma once

// A real X server for the tests that drive the program's window: Xvfb on a
// display of its own, xdotool for the mouse and the window list, ImageMagick's
// import for screen captures.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace palettes::testing {

// A child process, ended and reaped when this goes out of scope.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
          posix_spawn_file_actions_t* actions = nullptr) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      merged[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) merged[name] = value;
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : merged) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], actions, nullptr, args.data(), envp.data()) != 0)
      throw std::runtime_error("cannot start " + argv[0]);
  }
  ~Process() {
    if (pid_ > 0 && !Exited()) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Exited() {
    if (exited_) return true;
    exited_ = waitpid(pid_, &status_, WNOHANG) == pid_;
    return exited_;
  }

  // Its exit status once it has ended, 128 + the signal if one ended it.
  std::optional<int> ExitStatus() {
    if (!Exited()) return std::nullopt;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// Runs a shell command and returns what it printed, or nullopt when it failed.
inline std::optional<std::string> Output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

inline bool Available(const char* tool) {
  return Output(std::string("command -v ") + tool + " >/dev/null 2>&1").has_value();
}

// Xvfb on a free display; DISPLAY points at it for this process and its
// children while it lives.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    // A display number of this process's own: with numbers picked by Xvfb, a
    // server shutting down in a parallel test can remove the socket of a new
    // one that took its number.
    for (int attempt = 0; attempt < 50 && display_.empty(); ++attempt)
      TryStart(100 + (getpid() * 7 + attempt) % 800);
    if (display_.empty()) throw std::runtime_error("Xvfb did not start");
    setenv("DISPLAY", display_.c_str(), 1);
  }
  ~VirtualDisplay() {
    unsetenv("DISPLAY");
    server_.reset();
    unlink(log_.c_str());
  }

  // What the server said on its standard error.
  std::string Log() const {
    std::string text;
    if (FILE* file = std::fopen(log_.c_str(), "r")) {
      char buffer[4096];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
      std::fclose(file);
    }
    return text;
  }

  const std::string& name() const { return display_; }

 private:
  // Starts Xvfb on :number; it reports the number on descriptor 3 once it
  // accepts connections, or exits when the display is taken. -noreset: by
  // default the server resets when its last client leaves, and a program
  // connecting just then (right after an xdotool query) was refused.
  void TryStart(int number) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const std::string log = "/tmp/xvfb-" + std::to_string(number) + ".log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto server = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", ":" + std::to_string(number), "-displayfd", "3", "-screen",
                                 "0", "1024x400x24", "-nolisten", "tcp", "-noreset"},
        std::map<std::string, std::string>{}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string reported;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') reported += c;
    close(fds[0]);
    if (reported != std::to_string(number)) {
      unlink(log.c_str());
      return;
    }
    log_ = log;
    server_ = std::move(server);
    display_ = ":" + reported;
  }

  std::unique_ptr<Process> server_;
  std::string display_;
  std::string log_;
};

// The id of the first window whose title is exactly `title`, waiting up to
// `seconds` for it to appear.
inline std::optional<std::string> FindWindow(const std::string& title, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto ids = Output("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
    if (ids && !ids->empty()) return ids->substr(0, ids->find('\n'));
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The window's client area: its screen position and its size; all zero
// where the window is gone.
inline Geometry WindowGeometry(const std::string& id) {
  const auto shell = Output("xdotool getwindowgeometry --shell " + id);
  Geometry g;
  if (shell && shell->find("X=") != std::string::npos)
    std::sscanf(shell->c_str() + shell->find("X="), "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y,
                &g.width, &g.height);
  return g;
}

inline void ClickAt(const std::string& id, int x, int y) {
  Output("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) +
         " click 1");
}

// A screen capture of a rectangle, as rows of red, green, blue bytes.
struct Capture {
  int width = 0, height = 0;
  std::string rgb;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (y * width + x);
  }
};

inline Capture CaptureScreen(int x, int y, int width, int height) {
  const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+" +
                               std::to_string(x) + "+" + std::to_string(y);
  const auto ppm =
      Output("import -window root -crop " + geometry + " +repage -depth 8 ppm:- 2>/dev/null");
  Capture capture;
  if (!ppm) return capture;
  int w, h, max, offset = 0;
  if (std::sscanf(ppm->c_str(), "P6 %d %d %d%n", &w, &h, &max, &offset) != 3) return capture;
  capture.width = w;
  capture.height = h;
  capture.rgb = ppm->substr(static_cast<size_t>(offset) + 1, static_cast<size_t>(3 * w * h));
  return capture;
}

}  // namespace palettes::testing
