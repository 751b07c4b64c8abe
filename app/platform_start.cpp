/*
 * Queues Qt's messages in one shared list between construction and Started(), so that a failed
 * start can be explained from them. The constructor installs Hold, which stores ordinary messages
 * but on a fatal one prints Explanation's line and exits. Started(), also run by the destructor,
 * puts the earlier handler back and replays the list in order.
 */
#include "app/platform_start.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace palettes {

namespace {

// Owns copies of the strings, since the context's pointers need not outlive the handler call.
struct HeldMessage {
  QtMsgType type;
  std::string file, function, category;
  int line;
  QString text;
};

std::vector<HeldMessage> held;
QtMessageHandler previous = nullptr;

// Null means unset; a variable set to nothing is still shown, as NAME="".
std::string Setting(const char* name) {
  const QByteArray value = qgetenv(name);
  if (value.isNull()) return std::string(name) + " is not set";
  return std::string(name) + "=\"" + value.toStdString() + "\"";
}

// "what was tried; what to set", from the environment Qt chose by.
std::string Explanation() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  for (const HeldMessage& message : held)
    if (message.text.contains(QLatin1String("Could not find the Qt platform plugin")))
      return "Qt's platform plugin for QT_QPA_PLATFORM=\"" + platform.toStdString() +
             "\" is not installed; install it, or set QT_QPA_PLATFORM to one that is (xcb for "
             "X11, wayland)";
  // Unset counts as both, so both display variables are reported; "wayland-egl" reports
  // WAYLAND_DISPLAY alone.
  const bool x11 = platform.isEmpty() || platform.contains("xcb");
  const bool wayland = platform.isEmpty() || platform.contains("wayland");
  std::string tried = platform.isEmpty() ? "QT_QPA_PLATFORM is not set"
                                         : "QT_QPA_PLATFORM=\"" + platform.toStdString() + "\"";
  if (x11) tried += ", " + Setting("DISPLAY");
  if (wayland) tried += ", " + Setting("WAYLAND_DISPLAY");
  return "no display could be opened (" + tried +
         "); start it in a desktop session, or set DISPLAY to a running X server, or "
         "WAYLAND_DISPLAY to a Wayland compositor's socket with QT_QPA_PLATFORM=wayland";
}

void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // Qt's own messages would only repeat this with less to go on.
    std::fprintf(stderr, "palettes: cannot show its window: %s\n", Explanation().c_str());
    // _Exit runs no destructors or atexit handlers and need not flush streams; leaving here also
    // forestalls Qt's abort().
    std::fflush(stderr);
    std::_Exit(1);
  }
  held.push_back({type, context.file ? context.file : "", context.function ? context.function : "",
                  context.category ? context.category : "", context.line, text});
}

}  // namespace

PlatformStartReport::PlatformStartReport() { previous = qInstallMessageHandler(Hold); }

void PlatformStartReport::Started() {
  // The destructor calls this again after an explicit call; the second must do nothing.
  if (!active_) return;
  active_ = false;
  // Restored before the replay, or messages passed on below could land in the list again.
  qInstallMessageHandler(previous);
  std::vector<HeldMessage> messages;
  messages.swap(held);
  for (const HeldMessage& message : messages) {
    const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                     message.category.c_str());
    previous(message.type, context, message.text);  // Qt's own handler where none was set
  }
}

}  // namespace palettes
