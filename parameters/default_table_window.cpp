/*
 * Drives the download of the default table. Ask requests the layout from the controller; otherwise
 * the user types the six layout values, and Start stores them with SetTableItem and starts the
 * download. Save writes the table's rows to a text file, and Stop and Clear resets it. The engine
 * reaches the window only through the DefaultTableViewHooks callbacks, set in the constructor and
 * cleared in the destructor. Every read of the model takes DefaultTableLock and copies what it
 * needs before releasing it.
 */
#include "parameters/default_table_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "core/engine/default_table_ops.h"
#include "core/engine/engine_state.h"
#include "core/engine/main_globals.h"
#include "foundation/default_table_model.h"
#include "foundation/text_file.h"
#include "parameters/main_window_link.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"
#include "platform/ui/ui_handoff.h"

namespace {

// Edits start disabled. EnableInputs turns on only the six value edits, so the five count edits
// only ever show numbers.
QLineEdit* Edit(QWidget* parent, const char* name, const char* text = "") {
  auto* edit = new QLineEdit(QString::fromLatin1(text), parent);
  edit->setObjectName(name);
  edit->setEnabled(false);
  return edit;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(name);
  return button;
}

QString Number(std::int64_t value) { return QString::number(value); }

}  // namespace

// The test looks for ".txt" anywhere in the name, not only at its end: "table" becomes
// "table.txt", while "table.txt.old" comes back unchanged.
std::filesystem::path DefaultTableFileName(const std::filesystem::path& chosen) {
  const std::string name = chosen.filename().string();
  if (name.find(".txt") != std::string::npos) return chosen;
  std::filesystem::path withExtension = chosen;
  withExtension += ".txt";
  return withExtension;
}

TFrmDefault::TFrmDefault(QWidget* parent) : QDialog(parent) {
  setObjectName("FrmDefault");
  setWindowTitle("Download Default");
  auto* grid = new QGridLayout(this);
  txtStartAddress = Edit(this, "txtStartAddress");
  txtNumParWord = Edit(this, "txtNumParWord");
  txtNumPar4 = Edit(this, "txtNumPar4");
  txtNumPar2 = Edit(this, "txtNumPar2");
  txtNumParW = Edit(this, "txtNumParW");
  txtNumParP2 = Edit(this, "txtNumParP2");
  txtQuantiParWord = Edit(this, "txtQuantiParWord", "0");
  // Hidden, yet still laid out and filled by ShowItem with a quarter of the word value.
  txtQuantiParWord->hide();
  txtQuantiPar4 = Edit(this, "txtQuantiPar4", "0");
  txtQuantiPar2 = Edit(this, "txtQuantiPar2", "0");
  txtQuantiParW = Edit(this, "txtQuantiParW", "0");
  txtQuantiParP2 = Edit(this, "txtQuantiParP2", "0");
  // Each row holds a caption, its value edit and, except for the start address, its count edit.
  // The loop puts row r into grid row r, so the buttons begin at grid row 6.
  const struct {
    const char* caption;
    QLineEdit* value;
    QLineEdit* count;
  } rows[] = {{"startAdress", txtStartAddress, nullptr}, {"numParWord", txtNumParWord, txtQuantiParWord},
              {"Par4", txtNumPar4, txtQuantiPar4},       {"Par2", txtNumPar2, txtQuantiPar2},
              {"ParW", txtNumParW, txtQuantiParW},       {"ParP2", txtNumParP2, txtQuantiParP2}};
  int r = 0;
  for (const auto& row : rows) {
    grid->addWidget(new QLabel(QString::fromLatin1(row.caption), this), r, 0);
    grid->addWidget(row.value, r, 1);
    if (row.count) grid->addWidget(row.count, r, 2);
    ++r;
  }
  cmdAsk = Button(this, "cmdAsk", "Ask");
  cmdStart = Button(this, "cmdStart", "Start");
  cmdStart->setEnabled(false);
  cmdSave = Button(this, "cmdSave", "Save");
  cmdSave->setEnabled(false);
  Button1 = Button(this, "Button1", "Stop && Clear");
  // Enter never clears the table: Start is the window's default, and Stop
  // and Clear is pressed only by a click or Space.
  cmdStart->setDefault(true);
  Button1->setAutoDefault(false);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  grid->addWidget(cmdAsk, r, 0);
  grid->addWidget(cmdStart, r, 1);
  grid->addWidget(cmdSave, r, 2);
  grid->addWidget(Button1, r + 1, 0, 1, 3);
  grid->addWidget(ProgressBar1, r + 2, 0, 1, 3);
  connect(cmdAsk, &QPushButton::clicked, this, &TFrmDefault::cmdAskClick);
  connect(cmdStart, &QPushButton::clicked, this, &TFrmDefault::cmdStartClick);
  connect(cmdSave, &QPushButton::clicked, this, &TFrmDefault::cmdSaveClick);
  connect(Button1, &QPushButton::clicked, this, &TFrmDefault::Button1Click);

  // Each hook is cleared again in the destructor, so the engine stops calling into a destroyed
  // window.
  DefaultTableView& view = DefaultTableViewHooks();
  // After a reset only Ask is left to press; Start and Save are disabled without the keyboard
  // leaving the window.
  view.TableReset = [this] {
    EmptyEdits();
    cmdAsk->setEnabled(true);
    DisableKeepingTheKeyboard(cmdStart);
    DisableKeepingTheKeyboard(cmdSave);
  };
  // The receive thread stores the item; the edits follow on this thread.
  view.LayoutItemStored = [window = QPointer<TFrmDefault>(this)](std::uint8_t item) {
    ui::PostToUi([window, item] {
      if (window) window->ShowItem(item);
    });
  };
  view.EnableInputs = [this](bool enable) { EnableInputs(enable); };
  view.EnableStart = [this](bool enable) { cmdStart->setEnabled(enable); };
  view.EnableSave = [this](bool enable) { cmdSave->setEnabled(enable); };
  // The maximum is kept at 1 or more, because a QProgressBar with the range 0 to 0 shows a busy
  // indicator instead of a position. Example: (5, 0) gives the range 0..1 and, clamped, the value
  // 1.
  view.SetProgress = [this](int position, int maximum) {
    ProgressBar1->setMaximum(std::max(maximum, 1));
    SetProgress(position);
  };
}

TFrmDefault::~TFrmDefault() {
  DefaultTableView& view = DefaultTableViewHooks();
  view.TableReset = nullptr;
  view.LayoutItemStored = nullptr;
  view.EnableInputs = nullptr;
  view.EnableStart = nullptr;
  view.EnableSave = nullptr;
  view.SetProgress = nullptr;
}

void TFrmDefault::EnableInputs(bool enable) {
  // Start gives up the focus before it is disabled; for false, the setEnabled that follows changes
  // nothing.
  if (!enable) DisableKeepingTheKeyboard(cmdStart);
  cmdStart->setEnabled(enable);
  for (QLineEdit* e : {txtStartAddress, txtNumParWord, txtNumPar4, txtNumPar2, txtNumParW, txtNumParP2})
    e->setEnabled(enable);
  // The layout is to be typed: the first value goes where it belongs.
  if (enable && isVisible()) ui::GiveFirstInput(txtStartAddress);
}

void TFrmDefault::DisableKeepingTheKeyboard(QPushButton* button) {
  // A disabled control hands the keyboard to the next one in the chain, which
  // here is Stop and Clear once the others are disabled.
  if (button->hasFocus()) setFocus(Qt::OtherFocusReason);
  button->setEnabled(false);
}

// With maximum 200, -3 shows 0 and 250 shows 200.
void TFrmDefault::SetProgress(int position) { ProgressBar1->setValue(std::clamp(position, 0, ProgressBar1->maximum())); }

// All eleven edits are emptied, counts included, so their initial "0" stays gone until ShowItem
// fills them again.
void TFrmDefault::EmptyEdits() {
  for (QLineEdit* e : {txtStartAddress, txtNumParWord, txtNumPar4, txtNumPar2, txtNumParW, txtNumParP2,
                       txtQuantiParWord, txtQuantiPar4, txtQuantiPar2, txtQuantiParW, txtQuantiParP2})
    e->clear();
}

// The whole model is copied under the lock and the copy is read afterwards, so the edits are
// filled without holding it. Items 1 to 6 follow the edit order, and any other number changes
// nothing. An item with no stored value shows 0.
void TFrmDefault::ShowItem(std::uint8_t item) {
  DefaultTableModel m;
  {
    auto lock = DefaultTableLock();
    m = DefaultTableUnlocked();
  }
  const std::int64_t value = m.ItemValues[item].value_or(0);
  switch (item) {
    case 1: txtStartAddress->setText(Number(m.StartAddress)); break;
    case 2:
      txtNumParWord->setText(Number(value));
      // This uses integer division: a value of 42 shows 10.
      txtQuantiParWord->setText(Number(value / 4));
      break;
    case 3:
      txtNumPar4->setText(Number(value));
      txtQuantiPar4->setText(Number(m.Par4Count));
      break;
    case 4:
      txtNumPar2->setText(Number(value));
      txtQuantiPar2->setText(Number(m.Par2Count));
      break;
    case 5:
      txtNumParW->setText(Number(value));
      txtQuantiParW->setText(Number(m.ParWCount));
      break;
    case 6:
      txtNumParP2->setText(Number(value));
      txtQuantiParP2->setText(Number(m.ParP2Count));
      // A typed layout arrives here after its own download has started.
      if (!(DownloadActive.load() && CurrentOperation.load() == Op::DownloadDefaultTable)) cmdStart->setEnabled(true);
      break;
    default: break;
  }
}

// The answer comes back item by item through LayoutItemStored, and item 6 enables Start again.
void TFrmDefault::cmdAskClick() {
  DisableKeepingTheKeyboard(cmdAsk);
  DisableKeepingTheKeyboard(cmdSave);
  CurrentOperation.store(Op::ReadDefaultTableLayout);
  DefaultAskedByUser = 1;
}

// A layout not from the controller (LayoutFromController 0) is read from the six edits. All six
// must pass before any is stored, so one bad value leaves the table as it was. Example: Par4
// "70000" is above 0xFFFF and ends the click, with the error shown only when a handler is set.
void TFrmDefault::cmdStartClick() {
  bool typed = false;
  {
    auto lock = DefaultTableLock();
    typed = DefaultTableUnlocked().LayoutFromController == 0;
  }
  if (typed) {
    QLineEdit* edits[] = {txtStartAddress, txtNumParWord, txtNumPar4, txtNumPar2, txtNumParW, txtNumParP2};
    std::int32_t values[6] = {};
    for (int i = 0; i < 6; ++i) {
      const auto number = TextToInt(ui::FromQString(edits[i]->text()));
      // Counts and ends are 16-bit words; the address any non-negative number.
      const bool inRange = number && *number >= 0 && (i == 0 || *number <= 0xFFFF);
      if (!inRange) {
        if (const auto& error = MainWindowLinks().ShowErrorFor) error(this, "There are errors ", "Input error");
        return;
      }
      values[i] = *number;
    }
    for (int i = 0; i < 6; ++i) SetTableItem(static_cast<std::uint8_t>(i + 1), values[i]);
  }
  PrepareDownload();
  std::uint16_t total = 0;
  {
    auto lock = DefaultTableLock();
    total = DefaultTableUnlocked().TotalWords;
  }
  CurrentOperation.store(Op::DownloadDefaultTable);
  // The release store makes the earlier writes visible to a thread that reads DownloadActive with
  // acquire and sees 1.
  DownloadActive.store(1, std::memory_order_release);
  DisableKeepingTheKeyboard(cmdStart);
  DisableKeepingTheKeyboard(cmdSave);
  ProgressBar1->setRange(0, std::max<int>(total, 1));
  ProgressBar1->setValue(0);
}

// TotalWords is first made equal to the sum of the four counts, capped at 0xFFFF, and written
// back; counts 10, 20, 0 and 5 give 35. The data is copied under the lock, so the modal file
// dialog and the writing run with the lock released.
void TFrmDefault::cmdSaveClick() {
  DefaultTableData data;
  {
    auto lock = DefaultTableLock();
    DefaultTableModel& m = DefaultTableUnlocked();
    const int end = m.Par4Count + m.Par2Count + m.ParWCount + m.ParP2Count;
    if (m.TotalWords != end) m.TotalWords = static_cast<std::uint16_t>(std::min(end, 0xFFFF));
    data.Counts = {m.Par4Count, m.Par2Count, m.ParWCount, m.ParP2Count};
    data.TotalWords = m.TotalWords;
    data.Words = m.DefaultWords;
  }
  const auto chosen = ui::AskSaveFile("Default Param", "TextFile|*.txt");
  if (!chosen) return;
  const std::filesystem::path path = DefaultTableFileName(*chosen);
  // A failed open and a failed close end in the same error message; "File Saved" shows only when
  // both succeed.
  if (OpenOutFileAt(path)) {
    for (const std::string& row : DefaultTableRows(data, "\t,")) ScriviFrase(row);
    if (CloseOutFile()) {
      ui::MessageDlg("File Saved", ui::MsgIcon::Information, ui::Ok);
      return;
    }
  }
  ui::MessageDlg("The file " + path.string() + " could not be written: " + OutFileError(), ui::MsgIcon::Error,
                 ui::Ok);
}

void TFrmDefault::Button1Click() {
  DownloadActive.store(0, std::memory_order_release);
  ResetTable();
  GoIdle();
}

void TFrmDefault::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The keyboard starts where the work does: on a layout still to be typed,
  // else on Ask.
  if (txtStartAddress->isEnabled())
    ui::GiveFirstInput(txtStartAddress);
  else if (cmdAsk->isEnabled())
    cmdAsk->setFocus(Qt::OtherFocusReason);
}

void TFrmDefault::done(int result) {
  // However it closes (title bar, Escape): the table stays, for files and
  // the cache keep writing it while it is valid; storing stops.
  DownloadActive.store(0, std::memory_order_release);
  // The main window is shown only when the link provides a function and that function returns a
  // widget.
  if (QWidget* main = MainWindowLinks().MainWindow ? MainWindowLinks().MainWindow() : nullptr) main->show();
  QDialog::done(result);
}
