#pragma once
// The application a benchmark runs in: offscreen unless the bench chose a
// platform, with a responder that answers any box the program would show
// (nothing may block a measurement), taken out again at the end.

#include <stdlib.h>

#include "platform/ui/application.h"
#include "platform/ui/dialog_service.h"

namespace bench {

class BenchApplication {
 public:
  BenchApplication(int& argc, char** argv) : app_(Offscreen(argc), argv) { ui::SetResponder(&responder_); }
  ~BenchApplication() { ui::SetResponder(nullptr); }
  BenchApplication(const BenchApplication&) = delete;
  BenchApplication& operator=(const BenchApplication&) = delete;

  ui::AutoResponder& Responder() { return responder_; }

 private:
  static int& Offscreen(int& argc) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return argc;
  }

  ui::Application app_;
  ui::AutoResponder responder_;
};

}  // namespace bench
