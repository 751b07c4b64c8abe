#include "app/application.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QMessageBox>
#include <QSpacerItem>

#include "app/accessibility.h"
#include "palette_config.h"
#include "palette/error_box_text.h"

namespace palettes {

QString TitleFromFileName(const QString& path) {
  QString name = QFileInfo(path).fileName();
  name.truncate(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.')));
  if (name.isEmpty()) return name;
  return name.left(1) + name.mid(1).toLower();
}

QString ErrorBoxText(const QString& message) {
  // The shared rule decides on the UTF-8 form; the message itself stays as
  // it was given.
  const std::string utf8 = message.toStdString();
  return ErrorBoxText(utf8).size() > utf8.size() ? message + QLatin1Char('.') : message;
}

namespace {

// The least width of an error box, so that title bars show its caption
// whole beside their buttons.
int ErrorBoxMinimumWidth(const QString& caption) {
  // Title bars draw the caption in a bold font, often larger than the
  // window's; beside it they put the window's icon and up to three buttons.
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  if (font.pointSizeF() > 0)
    font.setPointSizeF(font.pointSizeF() * 1.25);
  else
    font.setPixelSize(font.pixelSize() * 5 / 4);
  constexpr int kIconAndButtons = 4 * 32;
  constexpr int kMargins = 32;
  return QFontMetrics(font).horizontalAdvance(caption) + kIconAndButtons + kMargins;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), title_(TitleFromFileName(applicationFilePath())) {
  // The desktop matches windows to the menu entry by these: the Wayland
  // app_id is the desktop file's name, the X11 WM_CLASS class is the
  // application's name. Neither shows in a caption.
  setApplicationName(QString::fromLatin1(config::kAppId));
  setDesktopFileName(QString::fromLatin1(config::kAppId));
  InstallAccessibility();
  // The icon the build drew from the generators, in every size it made, for
  // the title bar and the task switcher. On Windows the program file carries
  // it instead, and Qt gives it to every window from there.
  QIcon icon;
  const QDir icons(QStringLiteral(":/palettes/icons"));
  for (const QFileInfo& file : icons.entryInfoList(QDir::Files)) icon.addFile(file.filePath());
  if (!icon.isNull()) setWindowIcon(icon);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(QString::fromUtf8(error.what()));
  } catch (...) {
    ShowException(QStringLiteral("Unknown error"));
  }
  return false;
}

void TApplication::ShowException(const QString& message) {
  QMessageBox box(QMessageBox::Critical, title_, ErrorBoxText(message), QMessageBox::Ok,
                  activeWindow());
  // The box sizes itself to its text, and a short message left title bars
  // too little room for the caption. A spacer across its grid widens it.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(ErrorBoxMinimumWidth(title_), 0), grid->rowCount(), 0, 1,
                  grid->columnCount());
  box.exec();
}

}  // namespace palettes
