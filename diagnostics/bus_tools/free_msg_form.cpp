/*
 * Builds the free-message window: a ten-row grid whose first ten columns hold edited text and
 * whose last column holds each row's checkable power button. A click reads the row into the
 * FreeMessages slots, and the first successful one starts the timer thread. That thread's callback
 * runs SendMsg_10ms, which sends due frames through the Transmit hook (or else the CAN front end)
 * and turns off the buttons of once-only rows. FormClose and the destructor take the timer thread
 * down.
 */
#include "diagnostics/bus_tools/free_msg_form.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <string>

#include "core/can/front_end.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"

namespace {

// Right always steps to the next column, also out of an open cell editor
// (which would otherwise move its text cursor); the typed text is kept.
class RightLeavesTheCell : public QStyledItemDelegate {
 public:
  explicit RightLeavesTheCell(QTableWidget* grid) : QStyledItemDelegate(grid), grid_(grid) {}

 protected:
  // Returning true keeps the key away from the editor. commitData comes before closeEditor so the
  // typed text is stored in the item. On the last column the editor just closes and the cell stays
  // where it is.
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor != nullptr && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Right) {
      Q_EMIT commitData(editor);
      Q_EMIT closeEditor(editor, QAbstractItemDelegate::NoHint);
      const int row = grid_->currentRow(), column = grid_->currentColumn();
      if (column + 1 < grid_->columnCount()) grid_->setCurrentCell(row, column + 1);
      return true;
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  QTableWidget* grid_;
};

}  // namespace

FreeMsgHooks& FreeMsgWindowHooks() {
  static FreeMsgHooks hooks;
  return hooks;
}

TFCanOpenFreeMsg::TFCanOpenFreeMsg(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FCanOpenFreeMsg");
  setWindowTitle("Transmit Free Messages");
  GridFreeMsg = new QTableWidget(kFreeMsgSlots, 11, this);
  GridFreeMsg->setObjectName("GridFreeMsg");
  QStringList header{"ID"};
  for (int i = 0; i < 8; ++i) header << QString("Data%1").arg(i);
  header << "Time(ms)" << "";
  GridFreeMsg->setHorizontalHeaderLabels(header);
  GridFreeMsg->horizontalHeader()->setStyleSheet("QHeaderView::section { background-color: #FF915B; }");
  GridFreeMsg->verticalHeader()->hide();
  GridFreeMsg->setItemDelegate(new RightLeavesTheCell(GridFreeMsg));
  GridFreeMsg->verticalHeader()->setDefaultSectionSize(24);
  GridFreeMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GridFreeMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  int width = 2 * GridFreeMsg->frameWidth();
  for (int c = 0; c < 11; ++c) {
    // Column 0 gets at least 88 px and the others at least 50; each is widened to its header text
    // plus 12. The button column's empty header leaves it at 50.
    const int w = std::max(c == 0 ? 88 : 50, GridFreeMsg->fontMetrics().horizontalAdvance(header[c]) + 12);
    GridFreeMsg->setColumnWidth(c, w);
    width += w;
  }
  for (int r = 0; r < kFreeMsgSlots; ++r) {
    for (int c = 0; c < 10; ++c) {
      // Period cells start at "0", so a row switched on without editing its period is a once-only
      // send.
      auto* item = new QTableWidgetItem(c == 9 ? "0" : "");
      item->setTextAlignment(Qt::AlignCenter);
      GridFreeMsg->setItem(r, c, item);
    }
    InsertButton(r);
  }
  // The grid is fixed to exactly ten 24 px rows plus header and frame, which matches the hidden
  // scroll bars.
  GridFreeMsg->setFixedSize(width, GridFreeMsg->horizontalHeader()->sizeHint().height() + kFreeMsgSlots * 24 +
                                       2 * GridFreeMsg->frameWidth());
  auto* column = new QVBoxLayout(this);
  column->addWidget(GridFreeMsg);
  column->addStretch(1);
  adjustSize();

  const auto& latency = FreeMsgWindowHooks().LatencySetting;
  timer_ = std::make_unique<os::TimerThread>(true);
  // The latency setting is scaled by a tenth: the default 100 gives 10, and a setting of 250 gives
  // 25.
  timer_->Interval = (latency ? latency() : 100) * 10 / 100;
  timer_->SetOnTimer([this](os::TimerThread*) { SendMsg_10ms(); });
}

// The timer thread is reset in the body, before the base destructor deletes the grid and buttons
// that its callback reaches.
TFCanOpenFreeMsg::~TFCanOpenFreeMsg() { timer_.reset(); }

void TFCanOpenFreeMsg::InsertButton(int row) {
  auto* button = new QPushButton("OFF");
  button->setObjectName(QString("FreeMsgButton%1").arg(row + 1));
  button->setCheckable(true);
  button->setStyleSheet("QPushButton { background-color: #006400; color: white; }"
                        " QPushButton:checked { background-color: lime; color: black; }");
  GridFreeMsg->setCellWidget(row, 10, button);
  RowButtons[static_cast<std::size_t>(row)] = button;
  connect(button, &QPushButton::clicked, this, [this, row] { ButtonClick(row); });
}

void TFCanOpenFreeMsg::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each opening types into row 1's identifier; left to itself the window
  // would give the keyboard to a row's power button, where Space or Return
  // switches a frame on.
  GridFreeMsg->setCurrentCell(0, 0);
  ui::GiveFirstInput(GridFreeMsg);
}

void TFCanOpenFreeMsg::ButtonClick(int row) {
  QPushButton* button = RowButtons[static_cast<std::size_t>(row)];
  if (!button->isChecked()) {
    messages_.SwitchOff(row);
    button->setText("OFF");
    return;
  }
  std::array<std::string, 10> cells;
  // Cells are upper-cased before reading, so hexadecimal text reaches the reader in one case.
  for (int c = 0; c < 10; ++c)
    cells[static_cast<std::size_t>(c)] = ui::FromQString(GridFreeMsg->item(row, c)->text().toUpper());
  if (!messages_.SwitchOn(row, cells)) {
    ui::Ask({"", "Frame Error", ui::MsgIcon::Error});
    // setChecked emits toggled, not clicked, so unchecking here does not re-enter ButtonClick.
    button->setChecked(false);
    button->setText("OFF");
    return;
  }
  button->setText("ON");
  // The thread starts with the first row switched on and is then left running; SwitchOff only
  // disables the slot.
  if (timer_ && timer_->Running.load() == 0) timer_->SetRunning(1);
}

void TFCanOpenFreeMsg::SendMsg_10ms() {
  const auto& transmit = FreeMsgWindowHooks().Transmit;
  messages_.SendMsg10ms(
      [&transmit](const CanFrame& frame) {
        if (transmit) transmit(frame);
        else CanFrontEnd::Transmit(1, frame);
      },
      [this](int row) {
        // Unchecking updates the button on screen. SwitchOff repeats the disable that the tick
        // already made.
        QPushButton* button = RowButtons[static_cast<std::size_t>(row)];
        button->setChecked(false);
        button->setText("OFF");
        messages_.SwitchOff(row);
      });
}

void TFCanOpenFreeMsg::FormClose(QObject* sender) {
  // A null sender, or the window itself as sender, does nothing. Once timer_ is gone, later calls
  // return here, and ButtonClick no longer restarts a thread.
  if (!sender || sender == this || !timer_) return;
  timer_->SetRunning(0);
  // Gives the thread time after SetRunning(0) before its object is destroyed.
  os::BusyWait(10);
  timer_.reset();
}
