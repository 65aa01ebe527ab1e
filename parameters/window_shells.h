#pragma once
// Parameter windows that are still empty shells (class, global form pointer,
// caption). When a window is built for real, delete its line here and include
// the window's header at the end (keep its global pointer an inline variable).

#include "core/windows/shell_placeholders.h"

// The controls the access rules and the language texts set.
CORVAN_SHELL_WINDOW_WITH(TParamForm, ParamForm, " Corvan - Parameters -", {"ChPc", "&Receive"},
                         {"ButtonReceiveCache", "&Receive Cache"}, {"FreezeButton", "&Freeze"}, {"Canc", "&Close"},
                         {"PcCh", "&Store"}, {"File", "File", true}, {"File_Open", "Open", true},
                         {"File_Save", "Save", true}, {"File_Print", "Print", true},
                         {"File_Txfromfile", "Tx from File", true}, {"Receive_extended", "Receive PAR EXT", true},
                         {"Save_extended", "Save PAR EXT", true}, {"Receive_allext", "Receive ALL EXT", true},
                         {"SaveALLEXT", "Save ALL EXT", true}, {"Memory_Receive", "Receive", true},
                         {"Memory_Store", "Store", true}, {"Memory_Restore", "Restore", true},
                         {"RestoreParameters1", "Restore Default Parameters", true})
CORVAN_SHELL_WINDOW(TEepForm, EepForm, " Corvan - Save to Eeprom -")
CORVAN_SHELL_WINDOW(TAcqform, Acqform, "Acquisition")
CORVAN_SHELL_WINDOW(TAcqBattform, AcqBattform, "Acquisition Volatge Battery")
CORVAN_SHELL_WINDOW(TFSaveExtended, FSaveExtended, "FSaveExtended")
CORVAN_SHELL_DIALOG(TFormChangeNumValue, FormChangeNumValue, "Change Numerical Value")
CORVAN_SHELL_WINDOW(TPTabForm, PTabForm, "Table")
CORVAN_SHELL_DIALOG(TInsertValue, InsertValue, "InsertValue")

// Headers of parameter windows that replaced their shells go here.
#include "parameters/customer_defaults_window.h"
#include "parameters/default_table_window.h"
#include "parameters/description_cache_form.h"
#include "parameters/file_window.h"
