#pragma once
// The tester, its settings, the graph and the limit dialog created as the
// program creates them, under their global pointers, and taken away again.

#include "diagnostics/tester/graph_form.h"
#include "diagnostics/tester/tester_advanced.h"
#include "diagnostics/tester/tester_form.h"

namespace test {

class TesterWindowSet {
 public:
  TesterWindowSet() {
    TestForm = new TTestForm();
    TestAdvanced = new TTestAdvanced();
    GraphForm = new TGraphForm();
    ChangeValueForm = new TChangeValueForm();  // no parent, as the program makes it
  }
  ~TesterWindowSet() {
    delete ChangeValueForm;
    ChangeValueForm = nullptr;
    delete GraphForm;
    GraphForm = nullptr;
    delete TestAdvanced;
    TestAdvanced = nullptr;
    delete TestForm;
    TestForm = nullptr;
  }
  TesterWindowSet(const TesterWindowSet&) = delete;
  TesterWindowSet& operator=(const TesterWindowSet&) = delete;
};

}  // namespace test
