#pragma once
// The three tuning windows created as the program creates them, and taken
// away again with the hooks and answers they used.

#include <QWidget>
#include <memory>

#include "tests/support/window_test.h"
#include "tuning/motor_acq_form.h"
#include "tuning/sensor_acq_form.h"
#include "tuning/torque_map_form.h"
#include "tuning/tuning_frame.h"

namespace test {

struct TuningWindows {
  TuningWindows() : savedHooks(TuningHooks()) {
    TuningHooks() = TuningWindowHooks{};
    FMotorAcq = new TFMotorAcq();
    FSensAcq = new TFSensAcq();
    FTorqueMap = new TFTorqueMap();
  }
  ~TuningWindows() {
    delete FTorqueMap;
    FTorqueMap = nullptr;
    delete FSensAcq;
    FSensAcq = nullptr;
    delete FMotorAcq;
    FMotorAcq = nullptr;
    TuningHooks() = savedHooks;
    Responder().Clear();
  }
  TuningWindows(const TuningWindows&) = delete;
  TuningWindows& operator=(const TuningWindows&) = delete;

  TuningWindowHooks savedHooks;
};

}  // namespace test
