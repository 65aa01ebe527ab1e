#pragma once
// Diagnostics and service windows that are still empty shells (class, global form pointer,
// caption). When a window is built for real, delete its line here and include
// the window's header at the end (keep its global pointer an inline variable).

#include "platform/ui/shell_placeholders.h"

CORVAN_SHELL_WINDOW_WITH(TAlarmForm, AlarmForm, " Corvan - ALARM LOGBOOK -", {"ClrButton", "C&lear"})
CORVAN_SHELL_WINDOW(TPVaccForm, PVaccForm, " Corvan - Program Vacc -")
CORVAN_SHELL_WINDOW(TRamForm, RamForm, " Corvan - RAM Function -")
CORVAN_SHELL_WINDOW_WITH(TE2pForm, E2pForm, " Corvan - EEPROM Function -", {"EepromRngBtn", "&EEp Range"})
CORVAN_SHELL_WINDOW(TMDataForm, MDataForm, " Corvan - Motor Data -")
CORVAN_SHELL_WINDOW(TSetHmForm, SetHmForm, " Corvan - Set 2nd Hour Meter -")
CORVAN_SHELL_DIALOG(TFViewtrbForm, FViewtrbForm, "Trouble Shooting")
CORVAN_SHELL_WINDOW(TMonitorCanbus, MonitorCanbus, "Monitor Canbus")
CORVAN_SHELL_WINDOW(TFrmRMenu, FrmRMenu, "RMenu")
CORVAN_SHELL_DIALOG(TFSWDownload, FSWDownload, "Software Download")
CORVAN_SHELL_WINDOW(TEEpSaveR, EEpSaveR, "EEPROM Range")
CORVAN_SHELL_WINDOW(TFReplyTrace, FReplyTrace, "Replay trace")
CORVAN_SHELL_WINDOW(TFCanOpenFreeMsg, FCanOpenFreeMsg, "Transmit Free Messages")
CORVAN_SHELL_WINDOW(TFCheckUpdates, FCheckUpdates, "Update Tool")
CORVAN_SHELL_WINDOW(TFRemoteConnection, FRemoteConnection, "RARAdudovUrezara v1.0")
CORVAN_SHELL_WINDOW(TFMirror, FMirror, "Mirror")

// Headers of diagnostics windows that replaced their shells go here.
#include "diagnostics/graph_form.h"
#include "diagnostics/tester_advanced.h"
#include "diagnostics/tester_form.h"
