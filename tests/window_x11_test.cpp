// The real program in a real X server: started as a user starts it, clicked
// through the X server, and read back from the screen.
#include <filesystem>

#include "tests/support/loopback_server.h"
#include "palette/palette_band.h"
#include "table/program_dir.h"
#include "table/table_path.h"
#include "tests/support/test_support.h"
#include "tests/support/x_session.h"

namespace palettes {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Rows whose colours differ from row to row, so that a column drawn from the
// wrong row shows.
std::string VariedTable(int seed) {
  std::vector<std::string> rows;
  for (int k = 0; k < 81; ++k)
    rows.push_back(std::to_string(380 + 5 * k) + " " + std::to_string((k * seed) % 17 + 1) + " " +
                   std::to_string((k * 7) % 13 + 0.25) + " " + std::to_string((k * 3) % 11 + 0.5));
  return testing::TableText(rows);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
      if (!testing::Available(tool)) GTEST_SKIP() << tool << " is not installed";
    display = std::make_unique<testing::VirtualDisplay>();
    // The program alone in a fresh folder, so the table beside it is ours.
    std::filesystem::copy_file(PALETTES_EXECUTABLE, program);
    SetProgramDir(dir.path());
  }

  // Starts the program and waits for its window; false if none appears.
  // `before` comes in front of the command that starts it.
  bool Start(std::map<std::string, std::string> env = {}, std::vector<std::string> before = {}) {
    env.emplace("PALETTE_TABLE_HOST", "");
    env["QT_QPA_PLATFORM"] = "xcb";
    std::vector<std::string> argv = before;
    for (const std::string& word : std::vector<std::string>{PALETTES_LAUNCHER})
      argv.push_back(word);
    argv.push_back(program);
    process = std::make_unique<testing::Process>(argv, env);
    // Through an emulator (Wine, qemu) the program's start alone can take
    // most of the usual 20 s when the machine is busy.
    const auto id = testing::FindWindow("PaletteForm", Launched() ? 60 : 20);
    if (!id) {
      ADD_FAILURE() << "no window on " << display->name()
                    << (process->Exited() ? "; the program ended" : "") << "; the X server said:\n"
                    << display->Log();
      return false;
    }
    window = *id;
    origin = testing::WindowGeometry(window);
    return true;
  }

  // Whether the program starts through an emulator.
  static bool Launched() { return !std::vector<std::string>{PALETTES_LAUNCHER}.empty(); }

  void ClickStart() { testing::ClickAt(window, 7 + 30, 7 + 13); }

  // The image area as it is on screen once `ready` holds for it, or as it is
  // after ten seconds: the program paints in its own time.
  template <typename Ready>
  testing::Capture ImageOnScreenWhen(Ready&& ready) {
    testing::Capture image;
    for (int attempt = 0; attempt < 50; ++attempt) {
      image = testing::CaptureScreen(origin.x, origin.y + 39, kImageWidth, kImageHeight);
      if (image.width == kImageWidth && ready(image)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return image;
  }

  // The first pixel where the image differs from the picture of a run that
  // drew the first `bands` bands, white elsewhere; empty if none does.
  static std::string Difference(const testing::Capture& image, int bands) {
    if (image.width != kImageWidth || image.height != kImageHeight)
      return "no capture of the image area";
    for (int y = 0; y < kImageHeight; ++y) {
      const PaletteBand* drawn = nullptr;
      for (int band = 0; band < bands; ++band)
        if (kPaletteBands[band].first_row <= y && y <= kPaletteBands[band].last_row)
          drawn = &kPaletteBands[band];
      for (int x = 0; x < kImageWidth; ++x) {
        std::uint8_t want[3] = {255, 255, 255};
        if (drawn) drawn->generator(x, want[0], want[1], want[2]);
        const unsigned char* p = image.at(x, y);
        if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2])
          return "column " + std::to_string(x) + " row " + std::to_string(y) + ": " +
                 std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) +
                 " on screen, " + std::to_string(want[0]) + " " + std::to_string(want[1]) + " " +
                 std::to_string(want[2]) + " drawn";
      }
    }
    return "";
  }

  // Waits for the whole picture of a run that drew `bands` bands, since the
  // program (and, under Wine, the area a closed box uncovers) is repainted
  // in its own time; fails with the last difference after ten seconds.
  void ExpectPicture(int bands) {
    std::string difference;
    ImageOnScreenWhen([&](const testing::Capture& image) {
      difference = Difference(image, bands);
      return difference.empty();
    });
    EXPECT_EQ(difference, "") << "the picture of " << bands
                              << " bands did not show within ten seconds";
  }

  TempDir dir;
  std::string program = dir / std::filesystem::path(PALETTES_EXECUTABLE).filename().string();
  std::string table = dir / kTableFileName;
  std::unique_ptr<testing::VirtualDisplay> display;
  std::unique_ptr<testing::Process> process;
  std::string window;
  testing::Geometry origin;
};

TEST_F(WindowTest, StartDrawsAllFourBandsPixelForPixel) {
  WriteFile(table, VariedTable(5));
  ASSERT_TRUE(Start());
  ExpectPicture(0);

  ClickStart();
  ExpectPicture(4);
}

TEST_F(WindowTest, WithoutATableAnErrorBoxAppearsAndTheWindowStaysOpen) {
  ASSERT_TRUE(Start());
  ClickStart();
  const auto box = testing::FindWindow("palettes", 10);
  ASSERT_TRUE(box) << "no error box captioned \"palettes\"";
  // Wide enough for title bars to show the caption beside their buttons:
  // at 159 px openbox cut it to "pal...tes".
  EXPECT_GE(testing::WindowGeometry(*box).width, 220);

  // Return on the box (keyboard focus follows the pointer without a window
  // manager) presses its OK button.
  testing::Output("xdotool mousemove --window " + *box + " 20 20 key Return");
  for (int i = 0; i < 50 && testing::FindWindow("palettes", 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(testing::FindWindow("palettes", 0)) << "the error box is still open";
  EXPECT_FALSE(process->Exited());
  EXPECT_TRUE(testing::FindWindow("PaletteForm", 2));

  // Bands 1 and 2, and white below them where the box was.
  ExpectPicture(2);
}

// The keyboard as X11 delivers it: Return on "Start", which has the focus
// when the window is given the keyboard, draws; Tab to "exit" and the
// keypad's Enter ends the program. There is no window manager to give it
// the keyboard, so xdotool does.
TEST_F(WindowTest, EnterOnTheFocusedStartDrawsAndOnExitEndsTheProgram) {
  WriteFile(table, VariedTable(5));
  ASSERT_TRUE(Start());
  testing::Output("xdotool windowfocus --sync " + window + " sleep 0.2 key Return");
  ExpectPicture(4);
  EXPECT_FALSE(process->Exited());

  testing::Output("xdotool key Tab sleep 0.2 key KP_Enter");
  for (int i = 0; i < 100 && !process->Exited(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(process->Exited()) << "still running 10 s after Enter on exit";
  EXPECT_EQ(process->ExitStatus(), 0);
}

TEST_F(WindowTest, TheTableIsDownloadedBeforeTheWindowShows) {
  testing::LoopbackServer server;
  const std::string served = VariedTable(3);
  server.handler = [&](const testing::http::Request&, testing::http::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    response.set_content(served, "text/plain");
  };
  ASSERT_TRUE(Start({{"PALETTE_TABLE_HOST", server.host()}, {"no_proxy", "*"}}));
  // Once the window is there, so is the table.
  EXPECT_EQ(server.requests, 1);
  EXPECT_EQ(ReadFile(table), served);

  ClickStart();
  ExpectPicture(4);
}

TEST_F(WindowTest, WithNothingListeningTheEarlierTableIsUsed) {
  const std::string earlier = VariedTable(7);
  WriteFile(table, earlier);
  int port;
  {
    testing::LoopbackServer closed;
    port = closed.port();
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      Start({{"PALETTE_TABLE_HOST", "127.0.0.1:" + std::to_string(port)}, {"no_proxy", "*"}}));
  // An emulator's own start-up (Wine takes 4 to 12 s here) comes on top; the
  // in-process download tests hold the transfer itself to its limits there.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(Launched() ? 60 : 10));
  EXPECT_EQ(ReadFile(table), earlier);

  ClickStart();
  ExpectPicture(4);
}

// The download gave up on a name that the resolver never answers (two
// search domains: the lookup goes on for half a minute); "exit" then ends
// the program at once, with status 0, the lookup still running. On Windows
// Qt's pool of name lookups waited for it as the program ended.
TEST_F(WindowTest, ExitWhileANameLookupIsStuckEndsAtOnce) {
#ifndef PALETTE_SILENT_RESOLVER_RUNNER
  GTEST_SKIP() << "no resolver that never answers here (Linux only)";
#else
  TempDir configuration;
  WriteFile(configuration / "resolv.conf",
            "nameserver 127.0.0.1\nsearch corp.example lan.example\n");
  WriteFile(configuration / "nsswitch.conf", "hosts: files dns\n");
  const std::vector<std::string> runner{PALETTE_SILENT_RESOLVER_RUNNER,
                                        "--run-with-silent-resolver", configuration.path(), "--"};
  std::vector<std::string> probe = runner;
  probe.push_back("true");
  {
    testing::Process trial(probe);
    for (int i = 0; i < 100 && !trial.Exited(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (trial.ExitStatus() == 77) GTEST_SKIP() << "no network namespace can be made here";
  }
  const std::string earlier = VariedTable(7);
  WriteFile(table, earlier);
  // In the namespace the desktop's message bus cannot be reached, and
  // libdbus leaks on that path: under LeakSanitizer its report would be the
  // exit status.
  ASSERT_TRUE(Start({{"PALETTE_TABLE_HOST", "tables.example"},
                     {"no_proxy", "*"},
                     {"LSAN_OPTIONS", "detect_leaks=0"}},
                    runner));
  EXPECT_EQ(ReadFile(table), earlier);

  testing::ClickAt(window, 78 + 33, 7 + 13);  // "exit"
  const auto clicked = std::chrono::steady_clock::now();
  while (!process->Exited() &&
         std::chrono::steady_clock::now() - clicked < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - clicked);
  ASSERT_TRUE(process->Exited()) << "still running 30 s after exit";
  EXPECT_LT(took, std::chrono::seconds(5)) << "ended " << took.count() << " ms after exit";
  EXPECT_EQ(process->ExitStatus(), 0);
  EXPECT_EQ(ReadFile(table), earlier);
#endif
}

}  // namespace
}  // namespace palettes
