// corvan: the service tool's program.

#include <cstdio>
#include <string>

#include "app/project_entry.h"
#include "platform/os/affinity.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
  // The whole process runs on one processor; threads inherit the mask only
  // when it is set before they exist, so this comes first.
  std::string error;
  if (!os::PinToFirstProcessor(&error)) std::fprintf(stderr, "corvan: %s\n", error.c_str());

  ui::Application application(argc, argv);
  application.SetFitWindowsToScreen(true);
  return app::ProjectEntry();
}
