/*
 * A small tool window for two limits of the tester's recorder: the minimum time step in
 * milliseconds and the maximum time in seconds. Each limit has a line edit paired with a vertical
 * scroll bar that acts as an up-down control. Showing the window applies the optional text hook,
 * disables three of the tester form's buttons and enables the up-downs. Ok copies the up-down
 * positions into the recorder. Ok, Cancel and closing the window all bring back the tester form's
 * buttons.
 */
#include "diagnostics/tester/tester_advanced.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>

#include "diagnostics/tester/tester_form.h"
#include "diagnostics/tester/tester_hooks.h"

namespace {

// Stays within the int16 range of the recorder fields that Ok_ButtonClick writes to.
constexpr int kUpDownMax = 30000;

// An up-down control tied to its edit: the buttons step the edit's number,
// a typed number moves the position.
QScrollBar* UpDownFor(QWidget* parent, const char* name, QLineEdit* edit) {
  auto* upDown = new QScrollBar(Qt::Vertical, parent);
  upDown->setObjectName(name);
  upDown->setRange(0, kUpDownMax);
  // Inverted so that the top arrow raises the number, as on an up-down control.
  upDown->setInvertedAppearance(true);
  upDown->setInvertedControls(true);
  // Enabled only while the window is active, by FormActivate.
  upDown->setEnabled(false);
  QObject::connect(upDown, &QScrollBar::valueChanged, edit,
                   [edit](int value) { edit->setText(QString::number(value)); });
  // textEdited fires only for the user's typing, not for setText, so the two connections do not
  // loop. The blocker keeps the scroll bar from rewriting the typed text, for example "007" into
  // "7". Text that is not a number leaves the position unchanged, and setValue limits the position
  // to 0..30000.
  QObject::connect(edit, &QLineEdit::textEdited, upDown, [upDown](const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (ok) {
      const QSignalBlocker block(upDown);
      upDown->setValue(value);
    }
  });
  return upDown;
}

}  // namespace

TTestAdvanced::TTestAdvanced(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("TestAdvanced");
  setWindowTitle("Kovo Corvan - Tester Advanced -");
  TimeSteps = new QLineEdit("0", this);
  TimeSteps->setObjectName("TimeSteps");
  UpDown1 = UpDownFor(this, "UpDown1", TimeSteps);
  Steps_label = new QLabel("Min Time Steps (msec)", this);
  Steps_label->setObjectName("Steps_label");
  Samples = new QLineEdit("0", this);
  Samples->setObjectName("Samples");
  UpDown2 = UpDownFor(this, "UpDown2", Samples);
  Samples_label = new QLabel("Max. Time (sec)", this);
  Samples_label->setObjectName("Samples_label");
  Ok_Button = new QPushButton("&Ok", this);
  Ok_Button->setObjectName("Ok_Button");
  Cancel_Button = new QPushButton("&Cancel", this);
  Cancel_Button->setObjectName("Cancel_Button");
  connect(Ok_Button, &QPushButton::clicked, this, [this] { Ok_ButtonClick(); });
  connect(Cancel_Button, &QPushButton::clicked, this, [this] { Cancel_ButtonClick(); });

  Steps_label->setGeometry(24, 24, 200, 22);
  TimeSteps->setGeometry(240, 22, 120, 25);
  UpDown1->setGeometry(360, 22, 17, 25);
  Samples_label->setGeometry(24, 68, 200, 22);
  Samples->setGeometry(240, 66, 120, 25);
  UpDown2->setGeometry(360, 66, 17, 25);
  Ok_Button->setGeometry(120, 136, 90, 27);
  Cancel_Button->setGeometry(246, 136, 90, 27);
  setFixedSize(456, 185);
  // Centres the window on the available area of its screen.
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

void TTestAdvanced::EnableTesterButtons(bool enabled) {
  // A no-op while no tester form is set.
  if (TestForm == nullptr) return;
  TestForm->TestPrn->setEnabled(enabled);
  TestForm->TestClose->setEnabled(enabled);
  TestForm->Button1->setEnabled(enabled);
}

void TTestAdvanced::FormActivate() {
  // The hook is optional and runs only when one is set.
  if (const auto& texts = TesterWindowHooks().SetTextsTestAdvanced) texts(this);
  EnableTesterButtons(false);
  UpDown1->setEnabled(true);
  UpDown2->setEnabled(true);
}

void TTestAdvanced::Ok_ButtonClick() {
  if (TestForm != nullptr) {
    TesterRecorder& recorder = TestForm->Recorder();
    // The values come from the up-down positions, not from the edits' text.
    recorder.MaximumTimeS = static_cast<std::int16_t>(UpDown2->value());
    recorder.MinimumStepMs = static_cast<std::int16_t>(UpDown1->value());
  }
  UpDown1->setEnabled(false);
  UpDown2->setEnabled(false);
  EnableTesterButtons(true);
  close();
}

void TTestAdvanced::Cancel_ButtonClick() {
  UpDown1->setEnabled(false);
  UpDown2->setEnabled(false);
  EnableTesterButtons(true);
  close();
}

void TTestAdvanced::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormActivate();
}

// Closing by any route, including the title bar, brings back the tester buttons.
void TTestAdvanced::closeEvent(QCloseEvent* event) {
  EnableTesterButtons(true);
  QWidget::closeEvent(event);
}
