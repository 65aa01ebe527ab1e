/*
 * Gives the PC link window one hook, which turns on the main window's connection controls when it
 * exists.
 */
#include "wiring/install_remote_link.h"

#include "core/windows/main_form.h"
#include "diagnostics/pc_link/remote_link_form.h"

void InstallRemoteLink() {
  RemoteLinkWindowHooks().Abilita_oggetti_comunicazioni = [] {
    if (MainForm) MainForm->Abilita_oggetti_comunicazioni();
  };
}

void UninstallRemoteLink() { RemoteLinkWindowHooks() = RemoteLinkHooks{}; }
