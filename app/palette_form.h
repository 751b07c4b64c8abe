#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "app/image.h"
#include "palette/palette_band.h"

namespace palettes {

// The program's one window: the picture of the four palettes, "Start" to
// draw it and "exit" to leave.
// The window, its parts and its handlers carry the design's own names, kept
// as given (TPaletteForm, Image1, Button1, StaticText4, ContructOfPalettes,
// spelling included), so that each can be found under the name the design
// uses for it; TImage and TApplication follow them.
class TPaletteForm : public QWidget {
 public:
  TPaletteForm();

  TImage* const Image1;
  QPushButton* const Button1;
  QPushButton* const Button2;
  QLabel* const StaticText4;
  QLabel* const StaticText5;

  // Creation handler: the white image, the program's directory, the table.
  void SetImage();
  // "Start": draws the bands column by column, repainting every ten columns.
  void ContructOfPalettes();
  // The drawing run over a band table of the caller's (the benchmark draws
  // the same bands in the other arithmetic type).
  void DrawBands(const PaletteBand* bands, int count);
  // "exit": ends the event loop.
  void Finish();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace palettes
