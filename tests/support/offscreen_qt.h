#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/application.h"
#include "app/palette_form.h"
#include "table/program_dir.h"
#include "table/table_path.h"
#include "tests/support/test_support.h"

namespace palettes::testing {

// Before the application object: Qt's offscreen platform unless the caller
// chose another, and on Windows its fonts from the one folder the build
// puts beside the test (the offscreen platform there reads no other).
inline void PrepareOffscreenQt() {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef _WIN32
  if (qgetenv("QT_QPA_FONTDIR").isEmpty()) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path fonts =
        std::filesystem::path(std::wstring(self, length)).parent_path() / "fonts";
    qputenv("QT_QPA_FONTDIR", QString::fromStdWString(fonts.wstring()).toUtf8());
  }
#endif
}

// Runs the event loop with `action` as its first step and gives the loop's
// status: 99 when it had not ended after 10 s.
inline int EventLoopStatusAfter(const std::function<void()>& action) {
  QTimer::singleShot(0, action);
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(10000);
  return QApplication::exec();
}

// Pressing the button (by the mouse) ends the event loop with status 0.
inline void ExpectClickEndsTheEventLoop(QPushButton* button) {
  EXPECT_EQ(EventLoopStatusAfter([button] { QTest::mouseClick(button, Qt::LeftButton); }), 0);
}

// What the modal box that a test waited for showed.
struct BoxSeen {
  bool shown = false;
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int width = 0;
};

// The waits of DismissNextBox that have not met their box yet.
inline std::vector<QTimer*> box_waits;

// Waits for the modal box that the next step opens, notes what it shows and
// dismisses it with its OK button.
inline void DismissNextBox(BoxSeen& seen) {
  auto* timer = new QTimer;
  box_waits.push_back(timer);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, &seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    box_waits.erase(std::find(box_waits.begin(), box_waits.end(), timer));
    seen = {true, box->windowTitle(), box->text(), box->icon(), box->width()};
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    timer->deleteLater();
  });
  timer->start();
}

// At the end of a test: a wait whose box never came would otherwise note
// the next test's box in a variable that is gone.
inline void EndBoxWaits() {
  if (!box_waits.empty()) ADD_FAILURE() << box_waits.size() << " expected box(es) never appeared";
  for (QTimer* timer : box_waits) delete timer;
  box_waits.clear();
}

// A modal box that no test waits for would keep its exec() and with it the
// whole test binary waiting for a click that never comes. Called by a
// watchdog timer, it fails the running test with the box's text instead and
// closes the box, so the test goes on to its own checks and the binary to
// the next test.
inline void CloseUnexpectedBox() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || !box_waits.empty()) return;
  const auto* box = qobject_cast<QMessageBox*>(modal);
  const QString text = box ? box->text() : QString();
  ADD_FAILURE() << "unexpected modal " << (box ? "message box" : "window") << " \""
                << modal->windowTitle().toStdString() << "\": " << text.toStdString();
  if (auto* dialog = qobject_cast<QDialog*>(modal))
    dialog->done(QDialog::Rejected);
  else
    modal->close();
}

// A shown form whose table is a counting table in a directory of the test's
// own (the form found the program's directory when it was made), and no box
// still awaited at the end.
class ShownForm : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramDir(dir.path());
    WriteFile(TablePath(), CountingTable(81));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  void TearDown() override { EndBoxWaits(); }

  // The picture's bytes at (x, y): blue, green, red.
  const uchar* Pixel(int x, int y) const { return form.Image1->Bitmap().constScanLine(y) + 3 * x; }

  TPaletteForm form;
  TempDir dir;
};

// The main of a test program of the form: GoogleTest, no download, Qt's
// offscreen platform, the application object and a watchdog for boxes no
// test waits for.
inline int RunFormTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  SetEnv("PALETTE_TABLE_HOST", "");  // whatever was built in: no download here
  PrepareOffscreenQt();
  TApplication app(argc, argv);
  QTimer watchdog;
  QObject::connect(&watchdog, &QTimer::timeout, CloseUnexpectedBox);
  watchdog.start(50);
  return RUN_ALL_TESTS();
}

}  // namespace palettes::testing
