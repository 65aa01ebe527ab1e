#pragma once
// What a simulated controller's own tuning procedures are, as the [tuning]
// section of its description file gives them:
//
//   [tuning]
//   release = 70                 ; reported in 0x3110 sub 33 and 0x3111 sub 7
//   motor = yes                  ; 0x3110 (autotuning) answers, else aborts
//   sensor = yes                 ; 0x3111 (sensor teaching) answers, else aborts
//   torque = yes                 ; 0x3110 modes 9/17 and subs 100-106 answer
//   states = 2, 10, 14, 24, 32   ; the motor procedure's steps, in order (0-255)
//   step_ms = 300                ; how long a step (or a sensor phase) works
//   pid_samples = 200            ; N of sub 48: the PID test's trace length
//   channels = 3                 ; 0x3111 sub 13: angle trace channels
//   two_byte_replies = no        ; every tuning upload answered 0x4B (2 bytes)
//   result = 4 125 85            ; sub A B: a motor result in place of the built-in one
//
// Silence, late and aborted replies of single objects or sub-indices are the
// [faults] switches (silent=0x3110, late=0x3111:300, abort=0x3110.48:CODE).
// Qt-free.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/window_objects_config.h"

namespace sim {

struct TuningSim {
  std::uint16_t release = 70;
  bool motor = true;
  bool sensor = true;
  bool torque = true;
  std::vector<std::uint8_t> states{2, 10, 14, 24, 32, 37, 40, 59};
  std::uint32_t stepMs = 300;
  std::uint16_t pidSamples = 200;
  std::uint8_t channels = 3;
  bool twoByteReplies = false;
  std::map<std::uint8_t, std::pair<std::uint16_t, std::uint16_t>> results;  // sub -> A, B
};

// Reads the section: "" when fine, else the reason, with the row's line in *line.
std::string ReadTuningSection(const std::vector<ConfigRow>& rows, TuningSim& into, int* line);

}  // namespace sim
