#include "app/application.h"
#include "app/palette_form.h"

int main(int argc, char** argv) {
  palettes::TApplication application(argc, argv);
  palettes::TPaletteForm form;
  form.show();
  return application.exec();
}
