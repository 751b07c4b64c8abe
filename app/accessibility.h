#pragma once

namespace palettes {

// The accessible interfaces of the window and the picture, which Qt would
// otherwise present as anonymous panes (neither class is a Qt class of its
// own): the window as a frame named by its caption, the picture as a
// graphic, with the widget's own name and description. Screen readers
// reach them through AT-SPI on Linux and UI Automation on Windows.
// Installed once, before the first widget (TApplication does).
void InstallAccessibility();

}  // namespace palettes
