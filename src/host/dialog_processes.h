#pragma once
// The processes behind file dialogs that have not answered. The window library runs zenity as
// a child of this process and never ends it itself (a portal's dialog ends with the program's
// connection to the portal), so the program ends them before the library stops.

namespace qorn::host {

// Around each dialog: before it is shown (the library may answer within the call) and last
// thing once it has answered (the library may stop once no dialog is left to answer).
void note_file_dialog_shown();
void note_file_dialog_answered();

// Ends the dialogs that have not answered, so that none stays on the screen without its
// program, and waits up to two seconds for the library to hand on what the ended dialogs
// answered, so that its thread is done with them before the library stops.
void end_open_file_dialogs();

} // namespace qorn::host
