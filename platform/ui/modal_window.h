#pragma once
// Showing a window modally without leaving the application blocked.
//
// Qt applies a window's modality only when it is shown or hidden: a
// modality changed while the window is visible never takes effect, so a
// window that drops its modality in its own close handler stays on the
// modal list after it hides and every other window ignores input from then
// on. ShowModal therefore sets the modality while the window is hidden and
// lifts it only once the window has hidden.

class QDialog;
class QWidget;

namespace ui {

// Shows `window` modal to the whole application and kept above `owner`
// (the active window when `owner` is null). Returns at once; the block
// lifts when the window hides, whichever way it is closed. A window already
// shown is only brought to the front: its modality cannot change now.
void ShowModal(QWidget* window, QWidget* owner = nullptr);

// Shows `window` modal to the whole application, as ShowModal does, and
// above every window of the program rather than one: the window manager keeps
// it over them (a window modal to the program's window group), whichever of
// them is clicked or brought forward. Other programs' windows can come over
// it, except while the program shows an on-top window (the main window's
// strip), whose layer it then shares.
void ShowModalOverTheProgram(QWidget* window);

// Runs `dialog` to its end (QDialog::exec) kept above `owner` (the active
// window when null), so a click on the owner cannot bury it.
int ExecModal(QDialog* dialog, QWidget* owner = nullptr);

// Keeps the top-level `window` above `owner`'s window (the active window when
// null; nothing when there is none): the window manager stacks it over the
// owner, also once the owner's native window is made anew (a shown window's
// flags changed), and a modal owner does not block it. Null `window`, or an owner kept
// above `window` itself: nothing.
void KeepAbove(QWidget* window, QWidget* owner);
// Lets `window` go from the owner KeepAbove gave it.
void ReleaseFromOwner(QWidget* window);

// Whether the top-level `window` is kept above `below`'s window: transient
// for it, or for a window that is (a dialog opened over a dialog over it).
// A window is not kept above itself; null or unshown windows never are.
bool IsKeptAbove(const QWidget* window, const QWidget* below);

}  // namespace ui
