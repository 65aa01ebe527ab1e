#pragma once
// The parameter window's extended commands: "Receive PAR EXT" and "Receive
// ALL EXT" ask the remote protocol for the extended descriptions and the
// alarm-code table; "Save PAR EXT" and "Save ALL EXT" write them as lists.
// Boxes and dialogs go through the dialog service. User-interface thread.

class TParamForm;

void Receive_extendedClick(TParamForm* form);
void Receive_allextClick(TParamForm* form);
void Save_extendedClick(TParamForm* form);
void Save_allextClick(TParamForm* form);
