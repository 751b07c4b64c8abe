#include "download/table_replacement.h"

#include "download/download.h"
#include "download/file_replacing.h"
#include "palette_config.h"

namespace palettes {

namespace {

// The start of the temporary files' names, before their unique ending.
std::string TemporaryPrefix() {
  return std::string(config::kTableFileName) + config::kPartialDownloadSuffix;
}

// A replacement under way writes to its file, or renames it, within the total
// limit of its download; one idle for twice that is left over, also where
// its mark of being in use is not there yet or no more.
constexpr std::chrono::milliseconds kAbandonedAfter(2 * config::kDownloadTotalMs);

}  // namespace

TableReplacement::TableReplacement(const std::string& directory, Deadline give_up_at)
    : table_(directory + config::kTableFileName), give_up_at_(give_up_at),
      file_(file_replacing::CreateUniqueFile(directory + TemporaryPrefix(), path_)) {}

TableReplacement::~TableReplacement() {
  if (file_ >= 0) file_replacing::CloseFile(file_);
  if (file_ != kNotCreated && !installed_) file_replacing::RemoveFile(path_, give_up_at_);
}

bool TableReplacement::Write(const char* data, std::size_t size) {
  if (file_ < 0 || !file_replacing::WriteAll(file_, data, size)) {
    write_failed_ = true;
    return false;
  }
  written_ += static_cast<std::int64_t>(size);
  return true;
}

bool TableReplacement::Install() {
  if (file_ < 0 || write_failed_) return false;
  // Checked as written (it is read through a second descriptor), so that a
  // body that is no table is never flushed to the disk.
  if (!IsUsableTable(path_)) return false;
  // On the disk before the rename, so that a crash after it cannot leave a
  // truncated table behind.
  const int file = file_;
  file_ = kClosed;
  installed_ = file_replacing::SyncRenameAndClose(file, path_, table_, give_up_at_);
  return installed_;
}

void RemoveAbandonedReplacements(const std::string& directory) {
  const std::string prefix = TemporaryPrefix();
  for (const std::string& name : file_replacing::NamesIn(directory))
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        file_replacing::IsUniqueSuffix(name.substr(prefix.size())))
      file_replacing::RemoveAbandonedFile(directory + name, kAbandonedAfter);
}

}  // namespace palettes
