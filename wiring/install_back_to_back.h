#pragma once
// The back-to-back test joined to the CAN monitor: the CAN-debug capture's
// flags, the monitor's trigger, save and gauges. Towards the CANopen master
// panel: BackToBackSource is what its senders take from the test; the
// test's own panel hooks (SendMsg, NodeId, the senders) stay empty until the
// panel fills them, and the test then sends nothing.

#include "canopen/canopen_master.h"

void InstallBackToBack();
void UninstallBackToBack();

// What the CANopen panel's senders take from the test at a send: the slots
// the test owns now and its frame builder. Empty without the test window.
canopen_master::BtbSource BackToBackSource();
