#pragma once

#include <QApplication>
#include <QString>
#include <exception>

namespace palettes {

// The application object. It is the program's one top-level error handler:
// an exception that escapes any event handler ends up in an error box, after
// which the event loop goes on.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // The caption of error boxes: the executable's name, see TitleFromFileName.
  const QString& Title() const { return title_; }

 private:
  void ShowException(const QString& message);

  QString title_;
};

// The executable's file name cut at its first full stop, every letter after
// the first in lower case: "/opt/PALETTES.bin" gives "Palettes".
QString TitleFromFileName(const QString& path);

// The error box text: the message, with a full stop added when its last
// character sorts after '.' (the rule of palette/error_box_text.h, which the
// browser page shares).
QString ErrorBoxText(const QString& message);

}  // namespace palettes
