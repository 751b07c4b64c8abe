// Linked with -Wl,--wrap=fsync,--wrap=rename, so that the download's calls
// of both come here first: the new table must be on the disk before it takes
// the table's name, or a power cut soon after the start can leave an empty
// table where a good one was.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "download/download.h"
#include "tests/support/fake_transport.h"
#include "table/table_path.h"
#include "tests/support/test_support.h"

namespace {

struct Call {
  std::string name;
  dev_t device;
  ino_t inode;
  off_t size;  // the file's size at the call
};

std::vector<Call>& Calls() {
  static std::vector<Call> calls;
  return calls;
}

}  // namespace

extern "C" {
int __real_fsync(int file);
int __real_rename(const char* from, const char* to);

int __wrap_fsync(int file) {
  struct stat status = {};
  if (fstat(file, &status) == 0)
    Calls().push_back({"fsync", status.st_dev, status.st_ino, status.st_size});
  return __real_fsync(file);
}

int __wrap_rename(const char* from, const char* to) {
  struct stat status = {};
  if (stat(from, &status) == 0)
    Calls().push_back({"rename", status.st_dev, status.st_ino, status.st_size});
  return __real_rename(from, to);
}
}

namespace palettes {
namespace {

TEST(ReplacingTheTable, TheNewTableIsFlushedWholeBeforeTheRename) {
  testing::TempDir dir;
  testing::WriteFile(dir / kTableFileName, testing::CountingTable(81));
  testing::FakeTransport transport;
  transport.body = testing::CountingTable(90);
  transport.piece = 100;  // written in many pieces, so that a flush before the last one shows
  Calls().clear();
  ASSERT_EQ(FetchSensitivityTable("tables.example", dir.path(), transport), FetchOutcome::Replaced);
  ASSERT_EQ(testing::ReadFile(dir / kTableFileName), transport.body);

  struct stat table = {};
  ASSERT_EQ(stat((dir / kTableFileName).c_str(), &table), 0);
  const auto same_file = [&](const Call& call) {
    return call.device == table.st_dev && call.inode == table.st_ino;
  };
  int renames = 0, flushed_before = 0;
  for (const Call& call : Calls()) {
    if (!same_file(call)) continue;
    if (call.name == "rename") {
      ++renames;
      EXPECT_EQ(call.size, static_cast<off_t>(transport.body.size()));
    } else if (renames == 0 && call.size == static_cast<off_t>(transport.body.size())) {
      ++flushed_before;
    }
  }
  EXPECT_EQ(renames, 1);
  EXPECT_GE(flushed_before, 1) << "no fsync of the whole new table before its rename";
}

}  // namespace
}  // namespace palettes
