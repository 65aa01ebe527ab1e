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
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/ui/cp1252.h"
#include "platform/ui/first_input.h"
#include "platform/ui/modal_window.h"
#include "platform/ui/screen_fit.h"
#include "platform/ui/ui_handoff.h"
#include "platform/ui/withdrawal.h"

namespace {

// Room left between the message and the control it keeps clear of.
constexpr int kGap = 8;
// How long a showing waits at most for the window manager to let go of the
// window hidden before; it answers within milliseconds.
constexpr std::chrono::milliseconds kWithdrawalDeadline{1000};
// When a shown message must be on the screen, and how often it is shown anew
// where a window manager lost it.
constexpr std::chrono::milliseconds kExposureCheck{300};
constexpr int kMaxRemaps = 3;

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

// The frame `frame` moved beside `control` (below, above, right or left of
// it) inside `area` and clear of `band`, the least distance from where it
// is; nothing where no such place is free. A place over the band would be
// moved below it, onto the control perhaps.
std::optional<QRect> Beside(const QRect& frame, const QRect& control, const QRect& area, const QRect& band) {
  const QRect start = ui::PlaceInArea(frame, area, false);
  QRect candidates[4] = {start, start, start, start};
  candidates[0].moveTop(control.bottom() + 1 + kGap);
  candidates[1].moveBottom(control.top() - 1 - kGap);
  candidates[2].moveLeft(control.right() + 1 + kGap);
  candidates[3].moveRight(control.left() - 1 - kGap);
  std::optional<QRect> best;
  int bestDistance = 0;
  for (const QRect& candidate : candidates) {
    if (!area.contains(candidate) || candidate.intersects(control) || candidate.intersects(band)) continue;
    const int distance = (candidate.topLeft() - frame.topLeft()).manhattanLength();
    if (!best || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

// The part of `area` below `band`; the whole area where nothing is left.
QRect BelowBand(const QRect& area, const QRect& band) {
  QRect below = area;
  below.setTop(std::max(area.top(), band.bottom() + 1));
  return below.isEmpty() ? area : below;
}

// The window's frame: until the window manager has framed a window just
// shown, Qt reports the window alone.
QRect FrameOf(const QWidget* window) {
  return {window->frameGeometry().topLeft(), window->size().grownBy(ui::FrameMarginsEstimate(window))};
}

}  // namespace

TForm7::TForm7(QWidget* parent) : QDialog(parent) {
  setObjectName("Form7");
  setWindowTitle("Form7");
  resize(400, 242);
  // Shown beside the other windows: it blocks none of them.
  setModal(false);
  setAttribute(Qt::WA_ShowWithoutActivating);
  exposure_.setSingleShot(true);
  exposure_.setInterval(kExposureCheck);
  connect(&exposure_, &QTimer::timeout, this, [this] { CheckExposed(); });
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
    // the message that did not take it: the window that held it takes it
    // back. Only the first change after the message appeared can be that.
    const bool unasked = std::exchange(shownWithoutKeys_, false);
    if (focus != nullptr && focus == windowHandle()) {
      if (unasked && !takenFrom_ && lastKeys_ && lastKeys_->isVisible()) GiveTo(lastKeys_);
      return;
    }
    QWidget* keys = FramedWindowOf(focus);
    if (keys == nullptr || keys == this) return;
    takenFrom_ = nullptr;
    lastKeys_ = keys;
    if (isVisible()) StayInSight(keys);
  });
  // The keyboard moved within a window: the control it went to is kept in sight.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (isVisible() && now != nullptr && now->window() != this && now->window() == QApplication::activeWindow())
      MoveOffControl(now);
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
      static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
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
  // Nothing typed could dismiss it: the keyboard it holds goes back.
  if (NoClose && (takenFrom_ || isActiveWindow())) GiveKeyboardBack();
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
  QWidget* keys = QApplication::activeWindow();
  if (keys == this) keys = nullptr;
  // No window of ours holds the keyboard for a moment while the window
  // system moves it between two of them (given back by a message dismissed,
  // say): the program still has it, and the message is judged against the
  // window that held it last.
  if (keys == nullptr && QGuiApplication::applicationState() == Qt::ApplicationActive && lastKeys_ &&
      lastKeys_->isVisible())
    keys = lastKeys_;
  if (isVisible()) {
    // A new text in the open window: it takes nothing.
    if (keys != nullptr) StayInSight(keys);
    raise();
    return;
  }
  QWidget* control = keys != nullptr ? keys->focusWidget() : nullptr;
  // Centred (below a band kept clear, as the screen fitter would centre
  // it), unless that covers the control in use.
  const QRect area = ui::ScreenArea(keys != nullptr ? keys : this);
  const QRect band = ui::ReservedBand(this);
  QRect frame(QPoint(0, 0), size().grownBy(ui::FrameMarginsEstimate(this)));
  frame = ui::PlaceInArea(frame, area, true);
  if (frame.intersects(band)) frame = ui::PlaceInArea(frame, BelowBand(area, band), true);
  if (control != nullptr && frame.intersects(InUse(control)))
    if (const std::optional<QRect> beside = Beside(frame, InUse(control), area, band)) frame = *beside;
  move(frame.topLeft());
  if (keys != nullptr) {
    ui::KeepAbove(this, keys);
    lastKeys_ = keys;
  }
  shownWithoutKeys_ = true;
  show();
  raise();
  // Where it still lies over the control in use, what is typed there would
  // go in blind: only then the message takes the keyboard.
  if (mayTake && control != nullptr && FrameOf(this).intersects(InUse(control))) {
    shownWithoutKeys_ = false;
    takenFrom_ = control;
    activateWindow();
    cmdOK->setFocus(Qt::ActiveWindowFocusReason);
  }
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
  const QRect frame = FrameOf(this);
  if (!frame.intersects(used)) return true;
  const std::optional<QRect> beside = Beside(frame, used, ui::ScreenArea(this), ui::ReservedBand(this));
  if (!beside) return false;
  move(beside->topLeft());
  return true;
}

void TForm7::GiveKeyboardBack() {
  const QPointer<QWidget> control = std::exchange(takenFrom_, nullptr);
  QWidget* window = control ? control->window() : lastKeys_.data();
  if (window == nullptr || window == this || !window->isVisible()) return;
  GiveTo(window);
  // Selected, so that what is typed next replaces it.
  if (control && control->isVisible() && control->isEnabled()) ui::GiveFirstInput(control);
}

void TForm7::GiveTo(QWidget* window) {
  QWindow* handle = windowHandle();
  QWindow* above = handle != nullptr ? handle->transientParent() : nullptr;
  // While a window transient for it holds the keyboard, Qt counts `window`
  // as active and asks nothing, or sets the keyboard itself, which the
  // window manager's own choice as the message hides can undo. Let go for
  // the moment, the request goes through the window manager.
  if (above != nullptr) handle->setTransientParent(nullptr);
  if (QWindow* target = window->windowHandle()) target->requestActivate();
  if (above != nullptr && isVisible()) handle->setTransientParent(above);
}

void TForm7::setVisible(bool visible) {
  // Shown again at once after a hide (a status hidden and an error shown in
  // one pass), it waits for the window manager's answer to the hide: mapped
  // before, it can be dropped and never come on the screen.
  if (visible && !isVisible()) ui::AwaitWithdrawn(this, kWithdrawalDeadline);
  // Judged before the hide: by its end the window has let go of the keyboard.
  const bool hiding = !visible && isVisible();
  const bool hadKeyboard = hiding && (takenFrom_ || isActiveWindow());
  const bool showing = visible && !isVisible();
  QDialog::setVisible(visible);
  if (hadKeyboard) GiveKeyboardBack();
  if (hiding) takenFrom_ = nullptr;
  if (showing) {
    remaps_ = 0;
    exposure_.start();
  }
}

void TForm7::CheckExposed() {
  // A window manager still letting go of the window hidden before can take
  // the new showing for part of that hide and leave the window unmapped
  // while Qt counts it shown: the message would never be seen. Shown anew,
  // a few times at most, it comes on the screen.
  QWindow* handle = windowHandle();
  if (!isVisible() || handle == nullptr || handle->isExposed() || remaps_ >= kMaxRemaps) return;
  ++remaps_;
  const bool hadKeyboard = isActiveWindow() || takenFrom_ != nullptr;
  handle->setVisible(false);
  ui::AwaitWithdrawn(this, kWithdrawalDeadline);
  handle->setVisible(true);
  if (hadKeyboard) handle->requestActivate();
  exposure_.start();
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
    if (Form7) Form7->ShowError(text, "Error");
  });
}
