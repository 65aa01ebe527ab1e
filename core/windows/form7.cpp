#include "core/windows/form7.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <optional>
#include <utility>

#include "platform/ui/cp1252.h"
#include "platform/ui/keyboard_record.h"
#include "platform/ui/modal_window.h"
#include "platform/ui/screen_fit.h"
#include "platform/ui/ui_handoff.h"
#include "platform/ui/window_keys.h"
#include "platform/ui/withdrawal.h"

namespace {

// Room left between the message and what it keeps clear of.
constexpr int kGap = 8;
// Asks for the keyboard in one showing: the first and a few more (each
// waits for an answer up to ui::GiveKeyboardTo's bound), then the keyboard
// is left where the window manager keeps it.
constexpr int kAsks = 4;

// The top-level window of ours whose native window is `handle`, when it is
// one a message can stand above (not a menu, a tool tip or a pop-up).
QWidget* FramedWindowOf(const QWindow* handle) {
  if (handle == nullptr) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowHandle() == handle)
      return w->windowType() == Qt::Window || w->windowType() == Qt::Dialog ? w : nullptr;
  return nullptr;
}

// What the technician is using of `control`, in screen coordinates: a
// grid's current cell, else the whole control.
QRect InUse(const QWidget* control) {
  if (const auto* view = qobject_cast<const QAbstractItemView*>(control)) {
    const QWidget* port = view->viewport();
    const QRect cell = view->visualRect(view->currentIndex()).intersected(port->rect());
    if (!cell.isEmpty()) return {port->mapToGlobal(cell.topLeft()), cell.size()};
  }
  return {control->mapToGlobal(QPoint(0, 0)), control->size()};
}

// The frame `frame` moved beside `kept` (below, above, right or left of it)
// inside `area` and clear of `band`, the least distance from where it is;
// nothing where no such place is free. A place over the band would be moved
// below it, onto what it keeps clear of perhaps.
std::optional<QRect> Beside(const QRect& frame, const QRect& kept, const QRect& area, const QRect& band) {
  const QRect start = ui::PlaceInArea(frame, area, false);
  QRect candidates[4] = {start, start, start, start};
  candidates[0].moveTop(kept.bottom() + 1 + kGap);
  candidates[1].moveBottom(kept.top() - 1 - kGap);
  candidates[2].moveLeft(kept.right() + 1 + kGap);
  candidates[3].moveRight(kept.left() - 1 - kGap);
  std::optional<QRect> best;
  int bestDistance = 0;
  for (const QRect& candidate : candidates) {
    if (!area.contains(candidate) || candidate.intersects(kept) || candidate.intersects(band)) continue;
    const int distance = (candidate.topLeft() - frame.topLeft()).manhattanLength();
    if (!best || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

// Where `frame` goes, starting from `frame`'s place: where it is when clear
// of the whole window in use (its buttons too), else beside that window
// where the screen has room, else clear of the control in use, else beside
// it; over the control only where no place is free.
QRect ClearOf(const QRect& frame, const QWidget* keys, const QWidget* control, const QRect& area, const QRect& band) {
  if (keys == nullptr) return frame;
  const QRect window = ui::FrameOf(keys);
  if (!frame.intersects(window)) return frame;
  if (const std::optional<QRect> beside = Beside(frame, window, area, band)) return *beside;
  if (control == nullptr) return frame;
  const QRect used = InUse(control);
  if (!frame.intersects(used)) return frame;
  return Beside(frame, used, area, band).value_or(frame);
}

}  // namespace

TForm7::TForm7(QWidget* parent) : QDialog(parent) {
  setObjectName("Form7");
  setWindowTitle("Form7");
  resize(400, 242);
  // Shown beside the other windows: it blocks none of them.
  setModal(false);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // It holds the keyboard only to give it back: never the window in use.
  ui::PassKeyboardThrough(this);
  // Hidden and shown again in one pass (a status and the error that ends
  // it), or minimised with the window it stands above, it must still come
  // on the screen; a message that cannot leaves a trace at least.
  ui::KeepShowingsOnScreen(this, [this] {
    ui::WriteUnshownMessage("message not shown: " + ui::FromQString(windowTitle()) + ": " + shown_);
  });
  // Keys held down from before it appeared are seen here first.
  installEventFilter(this);

  lblErrorre = new QLabel(this);
  lblErrorre->setObjectName("lblErrorre");
  // Larger than the other windows' text, yet an abort text with its place
  // and the repeat count fits without filling the window edge to edge.
  QFont big = lblErrorre->font();
  big.setPointSize(12);
  lblErrorre->setFont(big);
  lblErrorre->setWordWrap(true);
  lblErrorre->setAlignment(Qt::AlignCenter);

  cmdOK = new QPushButton("OK", this);
  cmdOK->setObjectName("cmdOK");
  // Return dismisses the message whenever it holds the keyboard.
  cmdOK->setDefault(true);
  cmdOK->installEventFilter(this);
  connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOKClick(); });
  // Wherever the keyboard goes, the message stays above that window; it
  // never takes the keyboard back from it.
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
    // A platform that gives every window it shows the keyboard gave it to
    // the message that did not take it: the window in use takes it back.
    // Only the first change after the message appeared can be that.
    const bool unasked = std::exchange(shownWithoutKeys_, false);
    if (focus != nullptr && focus == windowHandle()) {
      if (unasked && !takenFrom_)
        if (QWidget* keys = ui::WindowInUse()) GiveTo(keys, nullptr);
      return;
    }
    QWidget* window = FramedWindowOf(focus);
    if (window == nullptr) return;
    KeyboardMovedTo(window);
    if (isVisible())
      if (QWidget* keys = ui::WindowInUse()) StayInSight(keys);
  });
  // The keyboard moved within the window in use: the control it went to is
  // kept in sight.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now == nullptr) return;
    // Qt told by the keyboard record where the keyboard is after all
    // reports no change of the focus window.
    if (QWidget* window = FramedWindowOf(now->window()->windowHandle()); window != nullptr && window != this)
      KeyboardMovedTo(window);
    if (isVisible() && now->window() != this && now->window() == ui::WindowInUse()) MoveOffControl(now);
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);
  layout->addWidget(lblErrorre, 1);
  layout->addWidget(cmdOK, 0, Qt::AlignHCenter);
}

std::int32_t TForm7::ShowError(const std::string& text, const std::string& caption) {
  // Not a window's own message: it must not close with the window the last
  // one belonged to.
  LetGoOfOwner();
  return ShowErrorText(text, caption);
}

std::int32_t TForm7::ShowErrorText(const std::string& text, const std::string& caption) {
  cmdOK->setVisible(true);
  cmdOK->setEnabled(true);
  NoClose = 0;
  // A repeat: the text shown begins with the new one (an empty text never does).
  if (!text.empty() && shown_.compare(0, text.size(), text) == 0) {
    ++RepeatCount;
    SetShownText(text + "\r\nCounter: " + std::to_string(RepeatCount));
  } else {
    SetShownText(text);
    setWindowTitle(ui::ToQString(caption));
    RepeatCount = 0;
  }
  ShowInSight(true);
  return 0;
}

std::int32_t TForm7::ShowErrorFor(QWidget* owner, const std::string& text, const std::string& caption) {
  if (owner == nullptr) return ShowError(text, caption);
  SetOwner(owner->window());
  return ShowErrorText(text, caption);
}

void TForm7::SetOwner(QWidget* owner) {
  if (owner == owner_) return;
  LetGoOfOwner();
  owner_ = owner;
  owner->installEventFilter(this);
  ui::KeepAbove(this, owner);
}

void TForm7::LetGoOfOwner() {
  if (!owner_) return;
  owner_->removeEventFilter(this);
  owner_ = nullptr;
  ui::ReleaseFromOwner(this);
}

bool TForm7::eventFilter(QObject* watched, QEvent* event) {
  // A key held down repeats: its press came before the message had the
  // keyboard (or it dismissed the message already), so it dismisses nothing.
  if ((watched == this || watched == cmdOK) &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
      ui::IsRepeatedKey(static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  // The owner closing (not minimised) takes its message with it; a status
  // that may not be closed stays.
  if (watched == owner_ && event->type() == QEvent::Hide && !event->spontaneous()) {
    LetGoOfOwner();
    if (!NoClose) hide();
  }
  return QDialog::eventFilter(watched, event);
}

std::int32_t TForm7::ShowStatus(const std::string& text, const std::string& caption, std::uint8_t withoutOk) {
  LetGoOfOwner();
  SetShownText(text);
  setWindowTitle(ui::ToQString(caption));
  cmdOK->setVisible(withoutOk == 0);
  // Hidden, OK must not be pressed by a key either.
  cmdOK->setEnabled(withoutOk == 0);
  NoClose = withoutOk;
  // Nothing typed could dismiss it: the keyboard it holds goes back, and it
  // asks for none.
  if (NoClose) {
    if (HoldsKeyboard()) GiveKeyboardBack();
    takenFrom_ = nullptr;
  }
  ShowInSight(NoClose == 0);
  return 0;
}

bool TForm7::HideStatus() {
  hide();
  NoClose = 0;
  cmdOK->setEnabled(true);
  return true;
}

void TForm7::cmdOKClick() {
  if (!NoClose) HideStatus();
}

void TForm7::SetShownText(const std::string& text) {
  shown_ = text;
  // The label breaks lines at "\n"; the "\r" of "\r\n" would show as a box.
  std::string shown;
  for (char c : text)
    if (c != '\r') shown += c;
  lblErrorre->setText(ui::ToQString(shown));
}

void TForm7::ShowInSight(bool mayTake) {
  // Judged from the program's own record: while the window manager hands the
  // keyboard from one window to another, none may hold it.
  QWidget* keys = ui::WindowInUse();
  if (isVisible()) {
    // A new text in the open window: it takes nothing. Qt counts it shown
    // from its own request; where the window system lost that showing, or
    // the window went off the screen since, it is asked for again.
    if (keys != nullptr) StayInSight(keys);
    raise();
    if (!ui::IsOnScreen(this)) {
      // Coming back, it may be given the keyboard as a new window is.
      shownWithoutKeys_ = true;
      ui::BringBackOnScreen(this);
    }
    return;
  }
  QWidget* control = keys != nullptr ? keys->focusWidget() : nullptr;
  // Centred (below a band kept clear, as the screen fitter would centre
  // it), unless that covers the window or the control in use. Placed by the
  // frame it will have, title bar included, so that the frame the window
  // manager adds does not lie over the control.
  const QRect area = ui::ScreenArea(keys != nullptr ? keys : this);
  const QRect band = ui::ReservedBand(this);
  QRect frame(QPoint(0, 0), size().grownBy(ui::FrameMarginsEstimate(this)));
  frame = ui::PlaceInArea(frame, area, true);
  if (frame.intersects(band)) frame = ui::PlaceInArea(frame, ui::BelowReservedBand(this, area), true);
  frame = ClearOf(frame, keys, control, area, band);
  ui::MoveFrameTo(this, frame.topLeft());
  if (keys != nullptr) ui::KeepAbove(this, keys);
  shownWithoutKeys_ = true;
  show();
  raise();
  // Where it still lies over the control in use, what is typed there would
  // go in blind: only then the message takes the keyboard, and only from a
  // program that has it; where the keyboard is in another program, or the
  // window manager is handing it between windows, the message asks once it
  // comes back to the covered window.
  if (mayTake && control != nullptr && frame.intersects(InUse(control))) {
    shownWithoutKeys_ = false;
    takenFrom_ = control;
    asksLeft_ = kAsks;
    inputsAtAsk_ = ui::TechnicianInputs();
    if (ui::ProgramHasKeyboard()) TakeKeyboard();
  }
}

void TForm7::TakeKeyboard() {
  if (asksLeft_ <= 0) return;
  --asksLeft_;
  inputsAtAsk_ = ui::TechnicianInputs();
  cmdOK->setFocus(Qt::ActiveWindowFocusReason);
  ui::GiveKeyboardTo(this, [self = QPointer<TForm7>(this)] {
    if (self) self->KeyboardNotGiven();
  });
}

void TForm7::KeyboardMovedTo(const QWidget* window) {
  // While the message waits for the keyboard it asked for, a window that
  // gets it answers an earlier request: the technician did not turn to it.
  if (!takenFrom_ || ui::AwaitsKeyboard(this)) return;
  if (window != takenFrom_->window()) {
    takenFrom_ = nullptr;
    return;
  }
  // Back in the covered window: the window manager's doing, unless the
  // technician clicked or typed since the message asked, judged once the
  // events that came with it (a click comes just after the keyboard) have
  // been seen.
  QTimer::singleShot(0, this, [this] { TakeKeyboardAgain(); });
}

void TForm7::TakeKeyboardAgain() {
  if (!isVisible() || NoClose || !takenFrom_ || ui::AwaitsKeyboard(this)) return;
  if (ui::WindowWithKeyboard() != takenFrom_->window()) return;
  // The technician's click or key there: the keyboard stays.
  if (ui::TechnicianInputs() != inputsAtAsk_) {
    takenFrom_ = nullptr;
    return;
  }
  if (ui::FrameOf(this).intersects(InUse(takenFrom_))) TakeKeyboard();
}

void TForm7::KeyboardNotGiven() {
  if (!isVisible() || !takenFrom_) return;
  const QWidget* really = ui::WindowWithKeyboard();
  // Given after all (Qt's report of it late or lost), or in no window of
  // ours (another program's, or the window manager's between two windows),
  // where nothing is typed into the control: should it come back to the
  // covered window, the message asks then.
  if (really == this || really == nullptr) return;
  // The technician is in another window of ours: the keyboard stays there.
  if (really != takenFrom_->window()) {
    takenFrom_ = nullptr;
    return;
  }
  // Still in the covered window: what is typed would go in blind under the
  // message, which asks again.
  TakeKeyboardAgain();
}

void TForm7::StayInSight(QWidget* keys) {
  // A window opened over the message stands above it already.
  if (ui::IsKeptAbove(keys, this)) return;
  // Transient for it: the window manager keeps the message above it, and a
  // modal window does not block it.
  ui::KeepAbove(this, keys);
  raise();
  if (QWidget* control = keys->focusWidget()) MoveOffControl(control);
}

bool TForm7::MoveOffControl(const QWidget* control) {
  const QRect used = InUse(control);
  const QRect frame = ui::FrameOf(this);
  if (!frame.intersects(used)) return true;
  const QRect placed = ClearOf(frame, control->window(), control, ui::ScreenArea(this), ui::ReservedBand(this));
  if (placed.intersects(used)) return false;
  ui::MoveFrameTo(this, placed.topLeft());
  return true;
}

void TForm7::GiveKeyboardBack() {
  const QPointer<QWidget> control = std::exchange(takenFrom_, nullptr);
  if (control && control->isVisible() && control->isEnabled()) {
    // Selected, so that what is typed next replaces it.
    GiveTo(control->window(), control);
  } else if (QWidget* keys = ui::WindowInUse()) {
    GiveTo(keys, nullptr);
  }
}

void TForm7::GiveTo(QWidget* window, QWidget* control) {
  if (window == nullptr || window == this || !window->isVisible()) return;
  QWindow* handle = windowHandle();
  QWindow* above = handle != nullptr ? handle->transientParent() : nullptr;
  // While a window transient for it holds the keyboard, Qt counts `window`
  // as active and asks nothing, or sets the keyboard itself, which the
  // window manager's own choice as the message hides can undo. Let go for
  // the moment, the request goes through the window manager.
  if (above != nullptr) handle->setTransientParent(nullptr);
  if (control != nullptr)
    ui::GiveKeyboardBack(control);
  else
    ui::GiveKeyboardTo(window);
  if (above != nullptr && isVisible()) handle->setTransientParent(above);
}

bool TForm7::HoldsKeyboard() const {
  // Over the control only while the keyboard is the program's: it was never
  // taken from another program.
  return (takenFrom_ && ui::ProgramHasKeyboard()) || isActiveWindow() || ui::AwaitsKeyboard(this);
}

void TForm7::setVisible(bool visible) {
  // Judged before the hide: by its end the window has let go of the keyboard.
  const bool hiding = !visible && isVisible();
  const bool hadKeyboard = hiding && HoldsKeyboard();
  QDialog::setVisible(visible);
  if (hadKeyboard) GiveKeyboardBack();
  if (hiding) takenFrom_ = nullptr;
}

void TForm7::closeEvent(QCloseEvent* event) {
  if (NoClose)
    event->ignore();
  else
    QDialog::closeEvent(event);
}

void TForm7::reject() {
  // Escape closes the window like the close box, under the same rule.
  if (!NoClose) QDialog::reject();
}

void InstallMessageWindowSink() {
  ui::SetMessageWindowSink([](const std::string& text) {
    if (Form7)
      Form7->ShowError(text, "Error");
    else
      ui::WriteUnshownMessage(text);
  });
}
