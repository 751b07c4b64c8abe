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
  // The start-up download may have left the platform's proxy detection or a
  // name lookup running on threads of their own (they cannot be stopped).
  // Qt is linked in, and its global objects would be destroyed under them:
  // the WinHTTP session and lock of the proxy lookup (a crash), the pool of
  // name lookups (which waits for them, for as long as the lookup takes).
  // So the program ends here, without running destructors. Nothing is left
  // to write: the table was closed and renamed before the window showed.
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
  return code;
}
