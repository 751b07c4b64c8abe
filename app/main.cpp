#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#endif

#include "app/application.h"
#include "app/palette_form.h"
#include "app/platform_start.h"

int main(int argc, char** argv) {
  palettes::PlatformStartReport report;
  palettes::TApplication application(argc, argv);
  report.Started();
  palettes::TPaletteForm form;
  form.show();
  const int code = application.exec();
#ifdef _WIN32
  // The start-up download may have left the proxy's detection (WinHTTP) or
  // libcurl's name lookup running on threads of their own (they cannot be
  // stopped), and the global objects and libraries they use would be torn
  // down under them as the process ends normally. So the program ends here,
  // without running destructors. Nothing is left to write: the table was
  // closed and renamed before the window showed.
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
  return code;
}
