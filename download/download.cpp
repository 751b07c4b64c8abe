#include "download/download.h"

#include <cstdio>
#include <cstdlib>

#include "download/ipv6_address.h"
#include "download/table_replacement.h"
#include "palette_config.h"
#include "table/file_reading.h"
#include "table/picture_columns.h"
#include "table/table_path.h"
#include "table/table_reader.h"

namespace palettes {

namespace {

bool IsDnsName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      const std::size_t length = i - label_start;
      if (length == 0 || length > 63) return false;
      if (name[label_start] == '-' || name[i - 1] == '-') return false;
      label_start = i + 1;
      continue;
    }
    const char c = name[i];
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool IsPort(const std::string& text) {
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

// The whole file, or false where it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  const int file = file_reading::OpenForReading(path);
  if (file < 0) return false;
  char buffer[16384];
  long got;
  while ((got = file_reading::ReadSome(file, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(got));
  return file_reading::CloseFile(file) == 0 && got == 0;
}

// Whether the last byte ends a line: a carriage return, or a line feed
// right after one.
bool EndsAtLineEnd(const std::string& bytes) {
  const std::size_t size = bytes.size();
  return size > 0 && (bytes[size - 1] == '\r' ||
                      (bytes[size - 1] == '\n' && size > 1 && bytes[size - 2] == '\r'));
}

}  // namespace

std::string TableUrlHost() {
  if (const char* value = std::getenv("PALETTE_TABLE_HOST")) return value;
  return config::kBuiltinTableHost;
}

bool IsValidTableHost(const std::string& host) {
  std::string rest;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string::npos) return false;
    const std::string address_text = host.substr(1, close - 1);
    // Only what an address is written with: inet_pton would stop at a NUL.
    if (address_text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
      return false;
    if (!IsIPv6Address(address_text)) return false;
    rest = host.substr(close + 1);
  } else {
    const auto colon = host.find(':');
    if (!IsDnsName(host.substr(0, colon))) return false;
    if (colon != std::string::npos) rest = host.substr(colon);
  }
  return rest.empty() || (rest.front() == ':' && IsPort(rest.substr(1)));
}

// A body that ends early looks whole to the transfer when the server sends
// no length and closes the connection, or when it compresses the body and the
// compressed stream is cut. The content tells: the reader makes every table
// readable, reading a missing line as empty and a missing number as 0, so a
// table cut inside a row the bands read would draw something the server never
// sent. So every read the bands make must end inside the file: each line
// skip at its carriage return, each number at the blank after it, each search
// for a number at its first character; or at a Control-Z, which no cut makes.
// The one exception is data row 81, the last that band 4 reads: a table of
// rows 0 to 80 ends without it, and then the file must end at a line end.
bool IsUsableTable(const std::string& path) {
  // The last columns, which read the last rows (data rows 80 and 81).
  constexpr int kLastColumn = kImageWidth - kColumnsPerTableRow;
  // Where the blended band's last row begins among the numbers it reads.
  constexpr int kLastRowStart = (kBlendedBandRows - 1) * kNumbersPerTableRow;
  // Read once, then through the reader in memory for each column: the file
  // is the body just written, at most the download's size limit.
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  try {
    // Column 10k reads data rows k + 1 and k + 2, as the blended band does.
    for (int column = 0; column < kImageWidth; column += kColumnsPerTableRow) {
      TableFile table = TableFile::FromBytes(bytes, column);
      // Data row 80 must exist: something follows the 80 lines before it.
      if (column == kLastColumn && table.AtEnd()) return false;
      for (int number = 0; number < kBlendedBandRows * kNumbersPerTableRow; ++number) {
        table.ReadNumber();
        if (table.RanIntoEnd())
          return column == kLastColumn && number == kLastRowStart && EndsAtLineEnd(bytes);
      }
      table.Close();
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

FetchOutcome FetchSensitivityTable(const std::string& host, const std::string& directory,
                                   HttpTransport& transport, const DownloadLimits& limits) {
  if (host.empty()) return FetchOutcome::NoHost;
  if (!IsValidTableHost(host)) {
    std::fprintf(stderr,
                 "palettes: PALETTE_TABLE_HOST \"%s\" is not a host with an optional port; "
                 "the table is not downloaded\n",
                 Printable(host).c_str());
    return FetchOutcome::RefusedHost;
  }

  // The rename and the removal of the temporary file, too, stay within the
  // time the download may take in all.
  const TableReplacement::Deadline give_up_at =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.transfer_timeout_ms);
  RemoveAbandonedReplacements(directory);
  TableReplacement body(directory, give_up_at);
  if (!body.ok()) return FetchOutcome::Failed;

  const std::string url = "http://" + host + kTableServerPath;
  const HttpTransport::Result result =
      transport.Get(url, limits, [&body, &limits](const char* data, std::size_t size) {
        // The body as decoded: also bounds bodies that announce no length,
        // and those that inflate.
        if (body.written() + static_cast<std::int64_t>(size) > limits.max_bytes) return false;
        return body.Write(data, size);
      });
  if (!result.completed) return FetchOutcome::Failed;
  if (result.status < 200 || result.status > 299) return FetchOutcome::Failed;
  if (result.announced_length >= 0 && result.announced_length != result.received_length)
    return FetchOutcome::Failed;
  return body.Install() ? FetchOutcome::Replaced : FetchOutcome::Failed;
}

}  // namespace palettes
