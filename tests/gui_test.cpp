// The window on Qt's offscreen platform: layout, the drawing run, exit and
// the top-level error box.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "app/application.h"
#include "app/palette_form.h"
#include "palette/column_colour.h"
#include "palette/knot_colour.h"
#include "palette/wave_colour.h"

namespace palettes {
namespace {

// Drives the real window with simulated mouse clicks and judges it by its bitmap's bytes, its
// paint count and the message box that an escaped exception opens. FormTest gives each test a
// newly built form on show; Click sends the press and then runs pending events, after which Pixel,
// IsWhiteRow and ExpectBand read the finished drawing. DismissNextBox has to be started before the
// click that opens a box, because the box blocks the test until its button is pressed. main builds
// the application object before the tests run.
struct BoxSeen {
  bool shown = false;
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Waits for the modal error box that the next step opens, notes what it says
// and dismisses it with its button.
void DismissNextBox(BoxSeen& seen) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, &seen] {
    // The box runs an event loop of its own, so this timer still ticks while the test is blocked.
    // The cast gives null when no modal widget is up or it is of another class; the next tick
    // tries again.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // Copied before the click, which closes the box. seen is held by reference and must outlive
    // the wait.
    seen = {true, box->windowTitle(), box->text(), box->icon()};
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    // Deleted later, since a direct delete would destroy the timer in the middle of its own
    // signal.
    timer->deleteLater();
  });
  timer->start();
}

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }

  // A click as the user makes it; the handler runs from the event loop.
  void Click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
  }

  // Three bytes a pixel, so column 10 starts 30 bytes into its row. Asking for each row by number
  // keeps row padding out of the sum.
  const uchar* Pixel(int x, int y) const { return form.Image1->Bitmap().constScanLine(y) + 3 * x; }

  bool IsWhiteRow(int y) const {
    for (int x = 0; x < 800; ++x)
      for (int k = 0; k < 3; ++k)
        if (Pixel(x, y)[k] != 255) return false;
    return true;
  }

  // Every pixel of the band's rows holds the generator's colour as blue,
  // green, red; reports the first column that does not.
  void ExpectBand(int first_row, int last_row, ColumnColour generator) {
    for (int x = 0; x < 800; ++x) {
      std::uint8_t red, green, blue;
      generator(x, red, green, blue);
      for (int y = first_row; y <= last_row; ++y) {
        const uchar* p = Pixel(x, y);
        ASSERT_TRUE(p[0] == blue && p[1] == green && p[2] == red)
            << "column " << x << " row " << y;
      }
    }
  }

  TPaletteForm form;
};

TEST_F(FormTest, LayoutCaptionsAndTabOrder) {
  EXPECT_EQ(form.windowTitle(), "PaletteForm");
  EXPECT_EQ(form.Image1->geometry(), QRect(0, 39, 800, 200));
  EXPECT_EQ(form.Button1->geometry(), QRect(7, 7, 65, 26));
  EXPECT_EQ(form.Button2->geometry(), QRect(78, 7, 66, 26));
  EXPECT_EQ(form.StaticText4->geometry(), QRect(521, 7, 11, 15));
  EXPECT_EQ(form.StaticText5->geometry(), QRect(534, 7, 74, 15));
  EXPECT_EQ(form.Button1->text(), "Start");
  EXPECT_EQ(form.Button2->text(), "exit");
  EXPECT_EQ(form.Button1->nextInFocusChain(), form.Button2);
}

TEST_F(FormTest, TheImageIsAWhite24BitBitmapBeforeStart) {
  const QImage& bitmap = form.Image1->Bitmap();
  ASSERT_EQ(bitmap.size(), QSize(800, 200));
  ASSERT_EQ(bitmap.format(), QImage::Format_BGR888);
  for (int y = 0; y < 200; ++y) ASSERT_TRUE(IsWhiteRow(y)) << "row " << y;
}

TEST_F(FormTest, StartDrawsTheFormulaBandsWithWhiteGapsAndRepaintsEveryTenColumns) {
  const int paints_before = form.Image1->PaintCount();
  Click(form.Button1);

  // 800 columns in tens make 80 paints a band; two bands give 160, and one further paint makes
  // 161.
  EXPECT_EQ(form.Image1->PaintCount() - paints_before, 2 * 80 + 1);
  const uchar* origin = Pixel(0, 0);
  EXPECT_EQ(origin[0], 230);
  EXPECT_EQ(origin[1], 25);
  EXPECT_EQ(origin[2], 0);
  ExpectBand(0, 40, KnotColour);
  ExpectBand(50, 90, WaveColour);
  for (int y : {41, 45, 49, 91, 95, 99}) EXPECT_TRUE(IsWhiteRow(y)) << "row " << y;

  const QImage first = form.Image1->Bitmap().copy();
  // A second run over the finished drawing must give the same picture.
  Click(form.Button1);
  EXPECT_EQ(form.Image1->Bitmap(), first);
}

TEST_F(FormTest, TheScreenShowsTheBitmap) {
  Click(form.Button1);
  // Images of different formats do not compare equal, so both sides become RGB888 first.
  const QImage screen = form.Image1->grab().toImage().convertToFormat(QImage::Format_RGB888);
  EXPECT_EQ(screen, form.Image1->Bitmap().convertToFormat(QImage::Format_RGB888));
}

TEST_F(FormTest, ExitEndsTheEventLoop) {
  // Fires once exec is running; a request to quit made before that would have no effect.
  QTimer::singleShot(0, [this] { QTest::mouseClick(form.Button2, Qt::LeftButton); });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // Without this a dead exit button would hang the test; after ten seconds code 99 fails it
  // instead.
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(10000);
  EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(FormTest, AnErrorInAClickHandlerIsShownAndTheWindowStaysUsable) {
  auto* app = static_cast<TApplication*>(QCoreApplication::instance());
  // The queued call throws from event delivery, not from within the clicked signal.
  const auto failure = QObject::connect(
      form.Button1, &QPushButton::clicked, &form,
      [] { throw std::runtime_error("Something broke"); }, Qt::QueuedConnection);
  BoxSeen seen;
  DismissNextBox(seen);
  Click(form.Button1);

  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.title, "palettes");
  EXPECT_EQ(seen.title, app->Title());
  EXPECT_EQ(seen.text, "Something broke.");
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  ExpectBand(0, 40, KnotColour);  // the run before the failing handler stays

  // With the handler left connected, the next click would open a box that nobody dismisses.
  QObject::disconnect(failure);
  const int paints_before = form.Image1->PaintCount();
  Click(form.Button1);
  EXPECT_EQ(form.Image1->PaintCount() - paints_before, 2 * 80 + 1);
}

// The directory goes first, then the cut; the first letter keeps its case and the rest become
// small, so PALETTES gives Palettes.
TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstFullStop) {
  EXPECT_EQ(TitleFromFileName("/usr/bin/palettes"), "palettes");
  EXPECT_EQ(TitleFromFileName("/opt/PALETTES.bin"), "Palettes");
  EXPECT_EQ(TitleFromFileName("my.Tool.exe"), "my");
  EXPECT_EQ(TitleFromFileName("/srv/pAlEtTeS"), "palettes");
}

// The last character decides by its code: '5' (0x35) is above '.' (0x2E) and gets a full stop, '!'
// (0x21) and '-' (0x2D) are below it and do not.
TEST(ErrorBoxText, AddsAFullStopOnlyAfterCharactersThatSortAfterIt) {
  EXPECT_EQ(ErrorBoxText("File not found"), "File not found.");
  EXPECT_EQ(ErrorBoxText("I/O error 5"), "I/O error 5.");
  EXPECT_EQ(ErrorBoxText("Done."), "Done.");
  EXPECT_EQ(ErrorBoxText("Stop!"), "Stop!");
  EXPECT_EQ(ErrorBoxText("a-"), "a-");
  EXPECT_EQ(ErrorBoxText(""), "");
}

}  // namespace
}  // namespace palettes

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Qt chooses its platform when the application object is built, so this comes first. A value
  // already set wins.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                               : qgetenv("QT_QPA_PLATFORM"));
  palettes::TApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
