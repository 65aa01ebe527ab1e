#include "core/windows/form7.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

#include "platform/ui/cp1252.h"
#include "platform/ui/modal_window.h"
#include "platform/ui/ui_handoff.h"

namespace {

// The top-level window of ours whose native window is `handle`, when it is
// one a message can stand above (not a menu, a tool tip or a pop-up).
QWidget* FramedWindowOf(const QWindow* handle) {
  if (handle == nullptr) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowHandle() == handle)
      return w->windowType() == Qt::Window || w->windowType() == Qt::Dialog ? w : nullptr;
  return nullptr;
}

// Whether `window` is kept above `below` (transient for it, or for a window
// that is), as a dialog opened over `below` is.
bool KeptAbove(const QWidget* window, const QWidget* below) {
  const QWindow* target = below->windowHandle();
  const QWindow* w = window->windowHandle();
  // Bounded: a chain of transient windows is short, and must not loop.
  for (int depth = 0; w != nullptr && target != nullptr && depth < 32; ++depth) {
    w = w->transientParent();
    if (w == target) return true;
  }
  return false;
}

}  // namespace

TForm7::TForm7(QWidget* parent) : QDialog(parent) {
  setObjectName("Form7");
  setWindowTitle("Form7");
  resize(400, 242);
  // Shown beside the other windows: it blocks none of them.
  setModal(false);
  setAttribute(Qt::WA_ShowWithoutActivating);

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
  connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOKClick(); });
  // The window that comes back when a dialog closes is activated over the
  // message: the message follows the keyboard to it.
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
    if (isVisible()) KeepInSight(FramedWindowOf(focus));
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
  ShowInSight();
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
  NoClose = withoutOk;
  ShowInSight();
  return 0;
}

bool TForm7::HideStatus() {
  hide();
  NoClose = 0;
  return true;
}

void TForm7::SetShownText(const std::string& text) {
  shown_ = text;
  // The label breaks lines at "\n"; the "\r" of "\r\n" would show as a box.
  std::string shown;
  for (char c : text)
    if (c != '\r') shown += c;
  lblErrorre->setText(ui::ToQString(shown));
}

void TForm7::ShowInSight() {
  QWidget* keys = QApplication::activeWindow();
  const bool wasShown = isVisible();
  if (!wasShown) show();
  raise();
  // Where it should leave the keyboard and a platform gave it to the newly
  // shown message anyway, the window that held it takes it back.
  if (!KeepInSight(keys) && !wasShown && keys != nullptr && keys != this && keys->isVisible()) keys->activateWindow();
}

bool TForm7::KeepInSight(QWidget* keys) {
  if (!isVisible() || NoClose != 0) return false;
  // Itself, or a window opened over it (a dialog it stands under already),
  // is no window to follow.
  if (keys == nullptr || keys == this || !keys->isVisible() || KeptAbove(keys, this)) return false;
  keyboardWindow_ = keys;
  // Transient for it: the window manager keeps the message above it, and a
  // modal window does not block it.
  ui::KeepAbove(this, keys);
  raise();
  if (!frameGeometry().intersects(keys->frameGeometry())) return false;
  activateWindow();
  cmdOK->setFocus(Qt::ActiveWindowFocusReason);
  return true;
}

void TForm7::setVisible(bool visible) {
  // Judged before the hide: by its end the window has let go of the keyboard.
  const bool hiding = !visible && isVisible();
  const bool hadKeyboard = hiding && isActiveWindow();
  QDialog::setVisible(visible);
  if (!hiding) return;
  const QPointer<QWidget> back = std::exchange(keyboardWindow_, nullptr);
  if (hadKeyboard && back && back->isVisible()) back->activateWindow();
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
