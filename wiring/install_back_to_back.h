#pragma once
// The back-to-back test joined to the CAN monitor: the CAN-debug capture's
// flags, the monitor's trigger, save and gauges. The CANopen master panel's
// side (SendMsg, NodeId, the senders) is joined once the panel exists;
// until then those hooks stay empty and the test sends nothing.

void InstallBackToBack();
void UninstallBackToBack();
