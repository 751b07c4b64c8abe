#include "app/application.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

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

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), title_(TitleFromFileName(applicationFilePath())) {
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
  box.exec();
}

}  // namespace palettes
