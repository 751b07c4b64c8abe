/*
 * Downloads the table over HTTP and puts it in place of the old one only once it has proved
 * complete and readable. The host setting is checked first, then libcurl is loaded, and WriteBody
 * passes the body to a TemporaryTable under a size limit. After the transfer come the status and
 * length checks, Finish, IsUsableTable and InstallAs, in that order. Any earlier return leaves the
 * old table alone, and the TemporaryTable destructor removes the partial file.
 */
#include "table/download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "table/program_dir.h"
#include "table/table_reader.h"

#ifndef PALETTE_TABLE_HOST_BUILTIN
#define PALETTE_TABLE_HOST_BUILTIN ""
#endif

namespace palettes {

namespace {

bool IsDnsName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label_start = 0;
  // Runs one step past the last character so that the final label is checked like the others.
  // "a..b" and "a." fail on an empty label; an IPv4 address passes as labels of digits.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      const std::size_t length = i - label_start;
      if (length == 0 || length > 63) return false;
      if (name[label_start] == '-' || name[i - 1] == '-') return false;
      label_start = i + 1;
      continue;
    }
    const char c = name[i];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool IsPort(const std::string& text) {
  // Five digits at most keep the sum below 100000, so it cannot overflow; "65536" then fails the
  // range check.
  if (text.empty() || text.size() > 5) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

// The setting as it can safely go into one line of a terminal.
std::string Printable(const std::string& text) {
  std::string shown;
  // Unsigned, so that bytes from 128 up are escaped rather than compared as negative numbers. A
  // line feed comes out as \x0a.
  for (unsigned char c : text) {
    if (c >= 32 && c < 127) {
      shown += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  return shown;
}

// The temporary file the body goes to; removed unless it became the table.
class TemporaryTable {
 public:
  // The directory must end in a separator, since the name is simply appended. Being in the table's
  // own directory keeps the later rename within one file system.
  explicit TemporaryTable(const std::string& directory)
      : path_(directory + kTableFileName + ".download-XXXXXX") {
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) return;
    // Readable like any file the user creates; mkstemp makes it private.
    const mode_t mask = umask(0);
    umask(mask);
    // With a umask of 022 the mode becomes 0644.
    fchmod(fd_, 0666 & ~mask);
  }
  ~TemporaryTable() {
    if (fd_ >= 0) close(fd_);
    if (!installed_) unlink(path_.c_str());
  }
  TemporaryTable(const TemporaryTable&) = delete;
  TemporaryTable& operator=(const TemporaryTable&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  std::int64_t written() const { return written_; }

  bool Write(const char* data, std::size_t size) {
    // write may take only part of the data, so the rest is offered again; written_ counts just the
    // bytes accepted.
    while (size > 0) {
      const ssize_t done = write(fd_, data, size);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      data += done;
      size -= static_cast<std::size_t>(done);
      written_ += done;
    }
    return true;
  }

  // On disk and closed, so that a crash after the rename cannot leave a
  // truncated table behind.
  bool Finish() {
    const int fd = fd_;
    // Cleared before closing, so that the destructor cannot close the same descriptor number
    // twice. The close happens even when fsync failed.
    fd_ = -1;
    const bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
  }

  bool InstallAs(const std::string& target) {
    // After a successful rename the temporary name is gone and the destructor must not unlink it;
    // after a failed one it still has to.
    installed_ = rename(path_.c_str(), target.c_str()) == 0;
    return installed_;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::int64_t written_ = 0;
  bool installed_ = false;
};

struct Transfer {
  TemporaryTable* file;
  std::int64_t max_bytes;
};

// The callback libcurl hands each piece of the body to. Any result other than the piece's size
// makes the transfer fail. With a limit of 1048576 and 1048000 bytes written, a piece of 1000 is
// refused before any of it reaches the file.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  // Also bounds bodies that announce no length; returning short aborts.
  if (transfer->file->written() + static_cast<std::int64_t>(bytes) > transfer->max_bytes) return 0;
  return transfer->file->Write(data, bytes) ? bytes : 0;
}

// libcurl is loaded only when a download is due. With no host set (the
// default) the program never maps it and the dozen libraries it pulls in,
// which would otherwise cost start-up time and several MiB of memory.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  // Variadic, so the compiler converts nothing: numeric options must be passed as long, and the
  // _LARGE ones as curl_off_t.
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
};

template <typename F>
bool Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Null when libcurl cannot be loaded.
const Curl* LoadCurl() {
  // Runs once per process. A failure is remembered as null and not tried again, and the library
  // stays loaded because the bound pointers refer into it.
  static const Curl* const loaded = [] () -> const Curl* {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Curl curl;
    if (!Bind(library, "curl_global_init", curl.global_init) ||
        !Bind(library, "curl_easy_init", curl.easy_init) ||
        !Bind(library, "curl_easy_setopt", curl.easy_setopt) ||
        !Bind(library, "curl_easy_perform", curl.easy_perform) ||
        !Bind(library, "curl_easy_getinfo", curl.easy_getinfo) ||
        !Bind(library, "curl_easy_cleanup", curl.easy_cleanup))
      return nullptr;
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &curl;
  }();
  return loaded;
}

}  // namespace

std::string TableUrlHost() {
  if (const char* value = std::getenv("PALETTE_TABLE_HOST")) return value;
  return PALETTE_TABLE_HOST_BUILTIN;
}

// Splits off what follows the host and accepts it only if empty or a port. "[::1]:8080" gives the
// address "::1" and the rest ":8080". An unbracketed "::1" fails, as its name before the first
// colon is empty, and "name:" fails on the empty port.
bool IsValidTableHost(const std::string& host) {
  std::string rest;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string::npos) return false;
    const std::string address_text = host.substr(1, close - 1);
    // Only what an address is written with: inet_pton would stop at a NUL.
    if (address_text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
    in6_addr address{};
    if (inet_pton(AF_INET6, address_text.c_str(), &address) != 1) return false;
    rest = host.substr(close + 1);
  } else {
    const auto colon = host.find(':');
    if (!IsDnsName(host.substr(0, colon))) return false;
    if (colon != std::string::npos) rest = host.substr(colon);
  }
  return rest.empty() || (rest.front() == ':' && IsPort(rest.substr(1)));
}

// Reading past the end yields 0 instead of throwing, so the loop alone would accept a file that
// stops early; the check at column 799 catches that. Close is called explicitly because its errors
// throw, while the destructor drops them.
bool IsUsableTable(const std::string& path) {
  try {
    // Column 10k reads data rows k + 1 and k + 2, as the blended band does.
    for (int column = 0; column < 800; column += 10) {
      TableFile table(path, column);
      ReadSensitivityRow(table);
      ReadSensitivityRow(table);
      table.Close();
    }
    // Data row 80 must exist: something follows the 80 lines before it.
    TableFile last(path, 799);
    const bool complete = !last.AtEnd();
    last.Close();
    return complete;
  } catch (const std::exception&) {
    return false;
  }
}

FetchOutcome FetchSensitivityTable(const std::string& host, const std::string& directory,
                                   const DownloadLimits& limits) {
  if (host.empty()) return FetchOutcome::NoHost;
  if (!IsValidTableHost(host)) {
    std::fprintf(stderr,
                 "palettes: PALETTE_TABLE_HOST \"%s\" is not a host with an optional port; "
                 "the table is not downloaded\n",
                 Printable(host).c_str());
    return FetchOutcome::RefusedHost;
  }

  TemporaryTable body(directory);
  if (!body.ok()) return FetchOutcome::Failed;

  const Curl* const lib = LoadCurl();
  if (!lib) return FetchOutcome::Failed;
  // Declared after body, so the handle is cleaned up before the temporary file is closed and
  // removed.
  const std::unique_ptr<CURL, void (*)(CURL*)> curl(lib->easy_init(), lib->easy_cleanup);
  if (!curl) return FetchOutcome::Failed;
  const std::string url = "http://" + host + kTableServerPath;
  Transfer transfer{&body, limits.max_bytes};
  CURL* handle = curl.get();
  lib->easy_setopt(handle, CURLOPT_URL, url.c_str());
  lib->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  lib->easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(limits.max_redirects));
  lib->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
  lib->easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.transfer_timeout_ms);
  lib->easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
  lib->easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
  // Stops a body whose announced length is too large; WriteBody covers the others.
  lib->easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  lib->easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  lib->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(handle, CURLOPT_USERAGENT, "palettes");
  lib->easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody);
  lib->easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  if (lib->easy_perform(handle) != CURLE_OK) return FetchOutcome::Failed;
  long status = 0;
  curl_off_t announced = -1;
  lib->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  lib->easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  // CURLOPT_FAILONERROR covers statuses from 400 up; this also turns away a 304 or a redirect that
  // was not followed.
  if (status < 200 || status > 299) return FetchOutcome::Failed;
  if (announced >= 0 && announced != body.written()) return FetchOutcome::Failed;
  // The file is checked under its temporary name, before the rename, so a body that does not read
  // as a table never takes the table's place.
  if (!body.Finish() || !IsUsableTable(body.path())) return FetchOutcome::Failed;
  return body.InstallAs(directory + kTableFileName) ? FetchOutcome::Replaced : FetchOutcome::Failed;
}

// ProgramDir must have been set before; while it is empty, the file names are relative to the
// current directory.
FetchOutcome FetchSensitivityTable() { return FetchSensitivityTable(TableUrlHost(), ProgramDir()); }

}  // namespace palettes
