#pragma once
// Parameter windows that are still empty shells (class, global form pointer,
// caption). When a window is built for real, delete its line here and include
// the window's header at the end (keep its global pointer an inline variable).

#include "core/shell_window.h"

CORVAN_SHELL_WINDOW(TParamForm, ParamForm, " Corvan - Parameters -")
CORVAN_SHELL_WINDOW(TEepForm, EepForm, " Corvan - Save to Eeprom -")
CORVAN_SHELL_WINDOW(TAcqform, Acqform, "Acquisition")
CORVAN_SHELL_WINDOW(TAcqBattform, AcqBattform, "Acquisition Volatge Battery")
CORVAN_SHELL_WINDOW(TFOpenCsV, FOpenCsV, "Parameter File")
CORVAN_SHELL_WINDOW(TFSaveExtended, FSaveExtended, "FSaveExtended")
CORVAN_SHELL_DIALOG(TFormChangeNumValue, FormChangeNumValue, "Change Numerical Value")
CORVAN_SHELL_DIALOG(TFrmDefault, FrmDefault, "Download Default")
CORVAN_SHELL_WINDOW(TPTabForm, PTabForm, "Table")
CORVAN_SHELL_WINDOW(TFcache, Fcache, "Fcache")
CORVAN_SHELL_DIALOG(TInsertValue, InsertValue, "InsertValue")
CORVAN_SHELL_WINDOW(TCustDef, CustDef, "Customer Default")

// Headers of parameter windows that replaced their shells go here.
