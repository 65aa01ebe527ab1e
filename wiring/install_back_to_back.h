#pragma once
// The back-to-back test joined to the CAN monitor: the CAN-debug capture's
// flags, the monitor's trigger, save and gauges; and to the CANopen master
// panel both ways: the test sends through the panel (SendMsg, its node tag,
// its senders) and the panel's senders take the test's slots and frames.

#include "canopen/canopen_master.h"

void InstallBackToBack();
void UninstallBackToBack();

// What the CANopen panel's senders take from the test at a send: the slots
// the test owns now and its frame builder. Empty without the test window.
canopen_master::BtbSource BackToBackSource();
