#pragma once
// Packages of the SDO dialect and simulated boot loaders that take them, for
// the download tests against the real flash library.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/burnex/boot_routines.h"
#include "tests/burnex/burnex_files.h"
#include "tests/support/boot_profiles.h"

namespace swdownload_test {

using burnex_test::At;
using burnex_test::Record;

// A package of the SDO dialect for `node` (two hexadecimal digits).
inline std::string Package(const std::string& node, const std::string& firmware) {
  return burnex_test::RoutinePackage({.requestId = "06" + node, .responseId = "05" + node, .node = node}, firmware);
}

inline sim::ControllerConfig BootNode(std::uint8_t node) {
  sim::ControllerConfig c;
  c.node = node;
  c.addressing = sim::Addressing::CanOpen;
  c.bootLoader = burnex_test::RoutineBootLoader(2, node, static_cast<std::uint16_t>(0x600 + node),
                                                static_cast<std::uint16_t>(0x580 + node));
  return c;
}

// Boot loaders at nodes 5 and 6 on `bus`, and a package for each in `dir`:
// "a.q47" for node 5, "b.q47" for node 6.
inline void StartTwoBootNodes(sim::Simulator& simulator, const std::string& bus, const burnex_test::ScratchDir& dir) {
  simulator.SetProfileData(test::WithBootPassword({}));
  std::string error;
  ASSERT_GE(simulator.AddController(BootNode(5), &error), 0) << error;
  ASSERT_GE(simulator.AddController(BootNode(6), &error), 0) << error;
  ASSERT_TRUE(simulator.Start(bus, &error)) << error;
  const std::string firmware = Record(0, 0x8000, burnex_test::Pattern(32, 3));
  burnex_test::WriteFile(dir / "a.q47", Package("05", firmware));
  burnex_test::WriteFile(dir / "b.q47", Package("06", firmware));
}

}  // namespace swdownload_test
