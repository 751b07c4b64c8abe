#pragma once

namespace palettes {

// Qt ends the program with abort() when no platform plugin starts, most
// often because there is no display to connect to, and its message advises
// reinstalling the program. While this lives (from before the application
// object is made until it is), Qt's messages are held back; if Qt gives up,
// the program prints one line saying what it tried and what to set, and
// exits with status 1. Once Started() is called the held messages go out as
// usual.
class PlatformStartReport {
 public:
  PlatformStartReport();
  ~PlatformStartReport() { Started(); }
  PlatformStartReport(const PlatformStartReport&) = delete;
  PlatformStartReport& operator=(const PlatformStartReport&) = delete;

  void Started();

 private:
  bool active_ = true;
};

}  // namespace palettes
