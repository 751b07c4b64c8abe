#include "app/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "app/image.h"
#include "app/palette_form.h"

namespace palettes {

namespace {

QAccessibleInterface* Interface(const QString&, QObject* object) {
  if (auto* image = dynamic_cast<TImage*>(object))
    return new QAccessibleWidget(image, QAccessible::Graphic);
  if (auto* form = dynamic_cast<TPaletteForm*>(object))
    return new QAccessibleWidget(form, QAccessible::Window);
  return nullptr;
}

}  // namespace

// Qt keeps a factory once, however often it is installed.
void InstallAccessibility() { QAccessible::installFactory(Interface); }

}  // namespace palettes
