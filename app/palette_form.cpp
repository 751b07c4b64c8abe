#include "app/palette_form.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <exception>

#include "download/curl_transport.h"
#include "download/download.h"
#include "palette/drawing_run.h"
#include "palette/palette_band.h"
#include "table/program_dir.h"

namespace palettes {

namespace {

QFont PixelFont(const char* family, int pixel_size) {
  // A family this platform lacks falls back to a similar one without fuss.
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixel_size);
  return font;
}

}  // namespace

TPaletteForm::TPaletteForm()
    : Image1(new TImage(this)), Button1(new QPushButton(QStringLiteral("Start"), this)),
      Button2(new QPushButton(QStringLiteral("exit"), this)),
      StaticText4(new QLabel(QString(QChar(0x00A9)), this)),
      StaticText5(new QLabel(QStringLiteral("palettes 2026"), this)) {
  setWindowTitle(QStringLiteral("PaletteForm"));
  setFont(PixelFont("MS Sans Serif", 10));
  // Laid out for an outer size of 812 x 272 with the usual frame.
  move(108, 44);
  resize(804, 245);

  Image1->setGeometry(0, 39, kImageWidth, kImageHeight);
  Button1->setGeometry(7, 7, 65, 26);
  Button2->setGeometry(78, 7, 66, 26);
  StaticText4->setGeometry(521, 7, 11, 15);
  // Not the "Symbol" family: on X11 that font is symbol-encoded, and the
  // copyright sign would come out as a heart.
  StaticText4->setFont(PixelFont("MS Sans Serif", 9));
  StaticText5->setGeometry(534, 7, 74, 15);
  StaticText5->setFont(PixelFont("Small Fonts", 9));
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, StaticText4);
  setTabOrder(StaticText4, StaticText5);
  // Enter presses the focused button, as Space does.
  Button1->installEventFilter(this);
  Button2->installEventFilter(this);

  // Queued, so that an error in a run leaves the click handling of the button
  // itself complete before it travels to the application's error handler.
  connect(Button1, &QPushButton::clicked, this, &TPaletteForm::ContructOfPalettes,
          Qt::QueuedConnection);
  connect(Button2, &QPushButton::clicked, this, &TPaletteForm::Finish, Qt::QueuedConnection);

  SetImage();
}

void TPaletteForm::SetImage() {
  Image1->resize(kImageWidth, kImageHeight);
  Image1->SetBitmapSize(Image1->width(), Image1->height());
  EstablishProgramDir(QCoreApplication::applicationDirPath().toStdString());
  // Blocks, within its time limits, before the window is shown. Its outcome
  // is not shown: the run reports a missing or broken table when it reads it.
  FetchSensitivityTable(TableUrlHost(), ProgramDir(), CurlTransport());
}

namespace {

// The picture is being drawn while this lives; then it is drawn, or stopped
// by an error. When an error ends a run, the columns written since the last
// repaint (at least the previous band's last nine) would stay off screen
// until something else repainted the image. This asks for an ordinary update
// instead, once the event loop runs again. The error itself goes on to the
// error box.
class RunOnImage {
 public:
  explicit RunOnImage(TImage* image) : image_(image), errors_(std::uncaught_exceptions()) {
    image_->SetState(TImage::State::kDrawing);
  }
  ~RunOnImage() {
    if (std::uncaught_exceptions() > errors_) {
      image_->SetState(TImage::State::kStopped);
      image_->update();
    } else {
      image_->SetState(TImage::State::kDrawn);
    }
  }

 private:
  TImage* image_;
  int errors_;
};

// The run's canvas: the image's bitmap.
class ImageCanvas : public Canvas {
 public:
  explicit ImageCanvas(TImage& image) : image_(image) {}
  int Width() const override { return image_.width(); }
  void WriteColumn(int x, int first_row, int last_row, std::uint8_t red, std::uint8_t green,
                   std::uint8_t blue) override {
    image_.WriteColumn(x, first_row, last_row, red, green, blue);
  }

 private:
  TImage& image_;
};

}  // namespace

void TPaletteForm::ContructOfPalettes() { DrawBands(kPaletteBands, kPaletteBandCount); }

void TPaletteForm::DrawBands(const PaletteBand* bands, int count) {
  const RunOnImage guard(Image1);
  ImageCanvas canvas(*Image1);
  DrawingRun run(canvas, bands, count);
  // Synchronous, so the band grows on screen while the run keeps the event
  // loop waiting.
  while (run.Step()) Image1->repaint();
}

void TPaletteForm::Finish() { QCoreApplication::exit(0); }

bool TPaletteForm::eventFilter(QObject* watched, QEvent* event) {
  // Qt's buttons take Return and the keypad's Enter only in dialogs; people
  // press them on any focused button. A held key clicks once, as Space does.
  if (event->type() == QEvent::KeyPress && (watched == Button1 || watched == Button2)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        modifiers == Qt::NoModifier) {
      if (!key->isAutoRepeat()) static_cast<QPushButton*>(watched)->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace palettes
