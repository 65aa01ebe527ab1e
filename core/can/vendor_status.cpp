/*
 * Maps each vendor's status numbers to CanResult codes through small tables searched by Lookup;
 * each mapper picks its own result for a status its table lacks.
 */
#include "core/can/vendor_status.h"

#include <algorithm>
#include <initializer_list>

namespace {

struct Mapping {
  std::initializer_list<std::int64_t> from;
  CanResult to;
};

// Rows are tried in order and the first listing the status gives the result; an unlisted status
// gives `otherwise`.
CanResult Lookup(std::int64_t status, std::initializer_list<Mapping> table, CanResult otherwise) {
  for (const Mapping& m : table)
    if (std::find(m.from.begin(), m.from.end(), status) != m.from.end()) return m.to;
  return otherwise;
}

}  // namespace

CanResult PeakMapResult(std::uint32_t status) {
  return Lookup(status,
                {{{0}, 0},
                 {{1}, 7},
                 {{2, 64, 128}, 11},
                 {{4, 8, 16}, 17},
                 {{32}, 8},
                 {{256, 5120}, 41},
                 {{512, 1024, 2048, 6144, 7168, 8192, 0x4000, 0x8000, 0x10000}, 4}},
                1);
}

CanResult KvaserMapResult(std::int32_t status) {
  // Gives 1 for any status outside -33 to 0; the table below lists every status inside that range.
  if (status > 0 || status < -33) return 1;
  return Lookup(status,
                {{{0}, 0},
                 {{-3, -5}, 2},
                 {{-12, -15, -23, -24, -25, -28, -30}, 3},
                 {{-1, -4, -6, -9, -10, -11, -14, -19, -20, -21, -22, -27, -32, -33}, 4},
                 {{-26}, 5},
                 {{-7}, 6},
                 {{-13}, 7},
                 {{-2}, 8},
                 {{-8}, 12},
                 {{-29}, 40},
                 {{-31}, 41},
                 {{-16, -17, -18}, 50}},
                1);
}

CanResult VectorMapResult(std::int32_t status) {
  // An unlisted status gives 20, where the other two mappers give 1.
  return Lookup(status,
                {{{0}, 0},
                 {{10}, 8},
                 {{11}, 7},
                 {{12}, 30},
                 {{14}, 40},
                 {{101, 111, 202}, 4},
                 {{112}, 41},
                 {{113}, 5},
                 {{118}, 1},
                 {{121}, 6},
                 {{129}, 2},
                 {{201}, 3}},
                20);
}
