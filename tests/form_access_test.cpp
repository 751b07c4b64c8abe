// The window as a keyboard and a screen reader meet it, on Qt's offscreen
// platform: the accessible tree through Qt's own QAccessible interfaces (the
// ones that AT-SPI and UI Automation present), the picture's state
// announcements, Enter on the buttons, and the error box's room for its
// caption.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/palette_form.h"
#include "palette/knot_colour.h"
#include "table/table_path.h"
#include "tests/support/offscreen_qt.h"
#include "tests/support/test_support.h"

namespace palettes {
namespace {

// The picture's accessible state as each repaint of a run and the end of
// it find it, each change noted once. (Qt hands accessibility events only
// to a platform's screen reader bridge, which the offscreen platform lacks:
// the events themselves are seen over AT-SPI, tests/window_atspi_test.py.)
class StateLog : public QObject {
 public:
  explicit StateLog(QWidget* image) : image_(image) { image->installEventFilter(this); }
  void Note() {
    QAccessibleInterface* image = QAccessible::queryAccessibleInterface(image_);
    const std::string now = image->text(QAccessible::Description).toStdString();
    if (noted.empty() || noted.back() != now) noted.push_back(now);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) Note();
    return false;
  }
  std::vector<std::string> noted;

 private:
  QWidget* image_;
};

using testing::BoxSeen;
using testing::DismissNextBox;

class AccessTest : public testing::ShownForm {
 protected:
  QAccessibleInterface* Image() const { return QAccessible::queryAccessibleInterface(form.Image1); }
  bool Drawn() const {
    const uchar* p = Pixel(0, 0);
    std::uint8_t red, green, blue;
    KnotColour(0, red, green, blue);
    return p[0] == blue && p[1] == green && p[2] == red;
  }
};

TEST_F(AccessTest, TheWindowIsAFrameAndEveryControlIsNamedWithItsRole) {
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), "PaletteForm");

  struct Expected {
    QWidget* widget;
    QAccessible::Role role;
    QString name;  // empty: any name but an empty one
  };
  const Expected expected[] = {
      {form.Image1, QAccessible::Graphic, ""},
      {form.Button1, QAccessible::Button, "Start"},
      {form.Button2, QAccessible::Button, "exit"},
      {form.StaticText4, QAccessible::StaticText, form.StaticText4->text()},
      {form.StaticText5, QAccessible::StaticText, form.StaticText5->text()},
  };
  ASSERT_EQ(window->childCount(), static_cast<int>(std::size(expected)));
  for (const Expected& want : expected) {
    QAccessibleInterface* child = QAccessible::queryAccessibleInterface(want.widget);
    ASSERT_TRUE(child);
    EXPECT_EQ(window->indexOfChild(child) >= 0, true)
        << child->text(QAccessible::Name).toStdString();
    EXPECT_EQ(child->role(), want.role) << child->text(QAccessible::Name).toStdString();
    EXPECT_FALSE(child->text(QAccessible::Name).isEmpty()) << "a child of role " << child->role();
    if (!want.name.isEmpty()) {
      EXPECT_EQ(child->text(QAccessible::Name), want.name);
    }
  }
  EXPECT_TRUE(Image()->text(QAccessible::Description).contains("palette bands"));
  EXPECT_TRUE(Image()->text(QAccessible::Description).contains("not drawn yet"));
  // The order Tab walks stays Start, exit.
  EXPECT_EQ(form.Button1->nextInFocusChain(), form.Button2);
}

TEST_F(AccessTest, ThePictureIsBeingDrawnDuringARunAndDrawnAfterIt) {
  StateLog log(form.Image1);
  log.Note();
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCoreApplication::processEvents();
  log.Note();
  ASSERT_TRUE(Drawn());

  ASSERT_EQ(log.noted.size(), 3u);
  EXPECT_NE(log.noted[0].find("not drawn yet"), std::string::npos);
  EXPECT_NE(log.noted[1].find("being drawn"), std::string::npos);
  EXPECT_NE(log.noted[2].find("drawn:"), std::string::npos) << log.noted[2];
}

TEST_F(AccessTest, ARunStoppedByAnErrorSaysSoAndTheBoxHasRoomForItsCaption) {
  std::remove(TablePath().c_str());
  StateLog log(form.Image1);
  BoxSeen box;
  DismissNextBox(box);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCoreApplication::processEvents();
  log.Note();

  ASSERT_FALSE(log.noted.empty());
  EXPECT_NE(log.noted.back().find("stopped by an error"), std::string::npos) << log.noted.back();

  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.title, "palettes");
  // The caption in a bold title font, with the window's icon and three
  // buttons of 24 px beside it (openbox's and KDE's at their usual sizes;
  // openbox cut "palettes" at 159 px), with room to spare.
  QFont title_font = QApplication::font("QMdiSubWindowTitleBar");
  title_font.setBold(true);
  const int caption = QFontMetrics(title_font).horizontalAdvance(box.title);
  EXPECT_GE(box.width, caption + 4 * 24 + 16) << "caption " << caption << " px";
  EXPECT_GE(box.width, 200);
}

// Enter, the keypad's Enter and Space on the focused "Start" each draw.
TEST_F(AccessTest, EnterAndSpaceOnTheFocusedStartDraw) {
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* name;
  };
  for (const Key& key : {Key{Qt::Key_Return, Qt::NoModifier, "Return"},
                         Key{Qt::Key_Enter, Qt::KeypadModifier, "keypad Enter"},
                         Key{Qt::Key_Space, Qt::NoModifier, "Space"}}) {
    form.Image1->SetBitmapSize(form.Image1->width(), form.Image1->height());
    form.Button1->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), form.Button1);
    QTest::keyClick(QApplication::focusWidget(), key.key, key.modifiers);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Drawn()) << key.name << " on Start drew nothing";
  }
  // With Control, Return is not a press.
  form.Image1->SetBitmapSize(form.Image1->width(), form.Image1->height());
  QTest::keyClick(form.Button1, Qt::Key_Return, Qt::ControlModifier);
  QCoreApplication::processEvents();
  EXPECT_FALSE(Drawn());
}

TEST_F(AccessTest, EnterOnTheFocusedExitEndsTheEventLoop) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    form.Button2->setFocus();
    const int status = testing::EventLoopStatusAfter([key] {
      QTest::keyClick(QApplication::focusWidget(), key,
                      key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    });
    EXPECT_EQ(status, 0) << (key == Qt::Key_Enter ? "keypad Enter" : "Return");
  }
}

}  // namespace
}  // namespace palettes

int main(int argc, char** argv) { return palettes::testing::RunFormTests(argc, argv); }
