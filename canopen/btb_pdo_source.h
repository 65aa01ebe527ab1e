#pragma once
// What the back-to-back endurance test offers the CANopen panel's senders:
// which of the four PDO slots it owns and the frame it wants sent in each.
// The test's window implements it in its own folder and the wiring hands it
// to the panel, so this folder needs nothing of the test. Called on the
// user-interface thread (the senders' events run there).

#include "core/can/can_types.h"

namespace canopen {

class BtbPdoSource {
 public:
  virtual ~BtbPdoSource() = default;
  // The test owns PDO slot 0-3.
  virtual bool BtbPdoActive(int slot) const = 0;
  // The frame for slot 0-3; false when there is none this time.
  virtual bool GetTxPdo(int slot, CanFrame& frame) = 0;
};

}  // namespace canopen
