#pragma once
// The holder of the E2E profile 2 operations the module panel calls: a
// window without controls that is never shown.

#include <QWidget>
#include <cstdint>

#include "canopen/e2e_protection.h"

class TFcrc2E2 : public QWidget {
 public:
  explicit TFcrc2E2(QWidget* parent = nullptr) : QWidget(parent, Qt::Window) {
    setObjectName("Fcrc2E2");
    setWindowTitle("Fcrc2E2");
  }
  static void InitE2EConfig(E2EP02Record& record) { ::InitE2EConfig(record); }
  static std::uint8_t Protect(E2EP02Record& record, std::uint8_t* data) { return ::Protect(record, data); }
};

inline TFcrc2E2* Fcrc2E2 = nullptr;
