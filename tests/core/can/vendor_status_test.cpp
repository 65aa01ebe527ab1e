/*
 * Checks that each vendor's native status code is turned into the shared result number, using one
 * table of status and expected result per vendor.
 */
#include "core/can/vendor_status.h"

#include <gtest/gtest.h>

namespace {

TEST(VendorStatus, Peak) {
  const std::pair<std::uint32_t, int> cases[] = {
      {0, 0},    {1, 7},     {2, 11},    {64, 11},    {128, 11},   {4, 17},     {8, 17},     {16, 17},
      {32, 8},   {256, 41},  {5120, 41}, {512, 4},    {1024, 4},   {2048, 4},   {6144, 4},   {7168, 4},
      {8192, 4}, {0x4000, 4}, {0x8000, 4}, {0x10000, 4}, {3, 1},     {0x20000, 1}};
  // Different Peak values can share a result; 3 expects 1, while 1 and 2 alone expect 7 and 11.
  for (auto [status, expected] : cases) EXPECT_EQ(PeakMapResult(status), expected) << status;
}

TEST(VendorStatus, Kvaser) {
  const std::pair<std::int32_t, int> cases[] = {
      {0, 0},   {1, 1},   {-34, 1}, {-3, 2},  {-5, 2},  {-12, 3}, {-30, 3}, {-1, 4},  {-33, 4},
      {-26, 5}, {-7, 6},  {-13, 7}, {-2, 8},  {-8, 12}, {-29, 40}, {-31, 41}, {-16, 50}, {-18, 50}};
  // Kvaser codes are signed, and distinct negative codes can share a result, as -16 and -18 both
  // give 50.
  for (auto [status, expected] : cases) EXPECT_EQ(KvaserMapResult(status), expected) << status;
}

TEST(VendorStatus, Vector) {
  const std::pair<std::int32_t, int> cases[] = {{0, 0},   {10, 8},  {11, 7},  {12, 30},  {14, 40}, {101, 4},
                                                {111, 4}, {202, 4}, {112, 41}, {113, 5}, {118, 1}, {121, 6},
                                                {129, 2}, {201, 3}, {255, 20}, {-1, 20}};
  // Values without a row of their own here, such as 255 and -1, both expect 20.
  for (auto [status, expected] : cases) EXPECT_EQ(VectorMapResult(status), expected) << status;
}

}  // namespace
