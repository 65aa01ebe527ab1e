#include "core/windows/form7.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/cp1252.h"
#include "platform/ui/modal_window.h"
#include "platform/ui/ui_handoff.h"

TForm7::TForm7(QWidget* parent) : QDialog(parent) {
  setObjectName("Form7");
  setWindowTitle("Form7");
  resize(400, 242);
  // Shown beside the other windows: it never takes the input away from them.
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
  connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOKClick(); });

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
  ShowWithoutFocus();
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
  ShowWithoutFocus();
  cmdOK->setVisible(withoutOk == 0);
  NoClose = withoutOk;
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

void TForm7::ShowWithoutFocus() {
  if (!isVisible()) show();
  raise();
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
