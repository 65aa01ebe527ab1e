/*
 * Runs the Set Node dialog, which scans the bus for nodes and lets the user pick the node and
 * sub-node to connect to. Each tick of TSNode advances a scanner through NodeScan::Step, sends the
 * request that the step names and moves the progress bar until kScanEnd. Nodes that answer come in
 * through AddFoundNode, and the list itself lives in NodeScan. A five-row grid, with one LED per
 * row, shows a window of that list; the window is moved by the 1-based scroll bar or picked by a
 * click, and both copy the entry into the edits. OK parses the edits into SelectedNode and
 * SelectedSubNode and, when a connected controller's node or sub-node changed, drops the
 * connection.
 */
#include "core/windows/set_node_form.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>

#include "core/can/front_end.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/node_scan.h"
#include "core/engine/parameter_view.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "core/remote/remote_frames.h"
#include "core/windows/main_form.h"
#include "core/engine/main_globals.h"
#include "platform/ui/named_controls.h"
#include "foundation/config_file.h"
#include "foundation/name_tables.h"
#include "platform/os/ticks.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/led_indicator.h"
#include "platform/ui/first_input.h"

namespace {

// The grid rows, the LEDs and the 39-pixel row step all follow this count: five rows give a grid 5
// * 39 + 2 = 197 pixels high.
constexpr int kVisibleRows = 5;
// One scanner for the dialog. FormActivate resets it at each showing and TSNodeTimer advances it.
NodeScan::Scanner g_scanner;

// In CANopen mode an entry reads like "NODE  3". Otherwise the sub-node and the device type name
// indexed by the node number follow, as "NODE  3.1 " plus DeviceTypeNames[3].
std::string EntryText(const NodeScan::Entry& e) {
  std::string text = "NODE  " + std::to_string(e.node);
  if (Config.CanOpenMode) return text;
  return text + "." + std::to_string(e.subNode) + " " + DeviceTypeNames[e.node];
}

// Removes every blank, not only the leading ones: " 1 2" gives "12".
std::string WithoutBlanks(const QString& text) {
  std::string out;
  for (char c : ui::FromQString(text))
    if (c != ' ') out += c;
  return out;
}

}  // namespace

TSetNodeForm::TSetNodeForm(QWidget* parent) : QDialog(parent) {
  setObjectName("SetNodeForm");
  setWindowTitle("Set Node");
  resize(260, 300);

  WrapGrid1 = new QTableWidget(kVisibleRows, 1, this);
  WrapGrid1->setObjectName("WrapGrid1");
  WrapGrid1->horizontalHeader()->hide();
  WrapGrid1->verticalHeader()->hide();
  WrapGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  WrapGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  WrapGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  WrapGrid1->setGeometry(40, 10, 170, kVisibleRows * 39 + 2);
  // The one column fills the grid, so an entry's text stays on one line.
  WrapGrid1->horizontalHeader()->setStretchLastSection(true);
  WrapGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (int row = 0; row < kVisibleRows; ++row) {
    WrapGrid1->setRowHeight(row, 39);
    WrapGrid1->setItem(row, 0, new QTableWidgetItem);
    // The LEDs are children of the dialog, not of the grid, so they are placed beside each row at
    // the same 39-pixel step (row 2 at y = 98). They start yellow and disabled, as for an empty
    // row.
    auto* led = new ui::LedIndicator(this, Qt::yellow);
    led->setObjectName(QString("LedIsKovo%1").arg(row + 1));
    led->setGeometry(12, 20 + row * 39, 18, 18);
    led->setEnabled(false);
    LedIsKovo[static_cast<std::size_t>(row)] = led;
  }
  ScrollBar1 = new QScrollBar(Qt::Vertical, this);
  ScrollBar1->setObjectName("ScrollBar1");
  ScrollBar1->setGeometry(212, 10, 16, kVisibleRows * 39 + 2);
  // Scroll positions are 1-based entry numbers. The bar starts at the range 1..1, disabled, and
  // TSNodeTimer enables it once more than five entries exist.
  ScrollBar1->setRange(1, 1);
  ScrollBar1->setValue(1);
  ScrollBar1->setEnabled(false);

  StaticText1 = new QLabel("Select node:", this);
  StaticText1->setObjectName("StaticText1");
  StaticText1->setGeometry(10, 215, 80, 20);
  Edit1Node = new QLineEdit(this);
  Edit1Node->setObjectName("Edit1Node");
  Edit1Node->setMaxLength(3);
  Edit1Node->setGeometry(90, 215, 40, 20);
  StaticText2 = new QLabel("Sub-node:", this);
  StaticText2->setObjectName("StaticText2");
  StaticText2->setGeometry(134, 215, 66, 20);
  Edit1SubNode = new QComboBox(this);
  Edit1SubNode->setObjectName("Edit1SubNode");
  Edit1SubNode->setEditable(true);
  // An editable box. Edit1SubNodeChange turns any text outside 0 to 3 back into "0".
  Edit1SubNode->addItems({"0", "1", "2", "3"});
  Edit1SubNode->setEditText("0");
  Edit1SubNode->setGeometry(200, 215, 45, 20);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  // The bar ends at the same kScanEnd at which TSNodeTimer stops the scan.
  ProgressBar1->setRange(0, NodeScan::kScanEnd);
  ProgressBar1->setGeometry(10, 245, 240, 12);
  ProgressBar1->hide();
  BitBtn1 = new QPushButton("&OK", this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setGeometry(90, 265, 80, 26);
  TSNode = new FormTimer(this, "TSNode", 30, false);

  connect(TSNode, &QTimer::timeout, this, [this] { TSNodeTimer(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(ScrollBar1, &QScrollBar::valueChanged, this, [this](int position) { ScrollBar1Change(position); });
  connect(WrapGrid1, &QTableWidget::cellClicked, this, [this](int row, int) { WrapGrid1Click(row); });
  connect(Edit1SubNode, &QComboBox::currentTextChanged, this, [this] { Edit1SubNodeChange(); });
}

// The base show runs first, then FormActivate, so every showing starts a fresh scan. Hiding stops
// it through FormClose.
void TSetNodeForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormActivate();
}

void TSetNodeForm::hideEvent(QHideEvent* event) {
  FormClose();
  QDialog::hideEvent(event);
}

// The scan counts as running exactly while its timer is active.
bool TSetNodeForm::ScanRunning() const { return TSNode->isActive(); }

void TSetNodeForm::FormActivate() {
  ProgressBar1->setValue(0);
  ProgressBar1->show();
  // The scanner is reset at each showing, so the scan starts again from position 0.
  g_scanner = {};
  const std::string typed = ui::FromQString(Edit1Node->text());
  // An empty or single-blank node edit gives node 0. Otherwise QString::toInt is used, which gives
  // 0 for text that is not a number.
  SelectedNode = (typed.empty() || typed == " ") ? 0 : static_cast<std::uint8_t>(Edit1Node->text().toInt());
  const bool canOpen = Config.CanOpenMode != 0;
  // CanOpenAddressing mirrors the configuration's mode. In CANopen mode the sub-node is forced to
  // 0 and its controls are hidden.
  CanOpenAddressing.store(canOpen ? 1 : 0);
  if (canOpen) SelectedSubNode = 0;
  Edit1SubNode->setVisible(!canOpen);
  StaticText2->setVisible(!canOpen);
  // Checks the sub-node text again now that the box may be visible again.
  Edit1SubNodeChange();
  ScrollBar1->show();
  TSNode->SetEnabled(true);
  ScanSelectedRow = 0;
  ScanSelectedIndex = 0;
  // The selection starts at the first entry, and scroll position 1 stands for entry index 0.
  ScanLastScrollPos = 1;
  SetScrollPosition(1);
  // The maximum follows the number of entries NodeScan holds, at least 1, so the range is never
  // empty.
  ScrollBar1->setMaximum(NodeScan::Count() > 0 ? NodeScan::Count() : 1);
  ShowWindowFrom(0);
  WrapGrid1->selectRow(0);
  // The node edit has the keyboard from the start (not the control used last
  // time), its number selected so that a typed node replaces it.
  ui::GiveFirstInput(Edit1Node);
  // The CAN front end is restarted when no adapter is open.
  if (!CanFrontEnd::AdapterOpen.load()) CanFrontEnd::Restart();
}

void TSetNodeForm::FormClose() {
  // On close the edit shows the last SelectedNode, so typing that OK did not confirm is discarded.
  // The timer stops and NodeScan is told that no scan runs.
  Edit1Node->setText(QString::number(SelectedNode));
  TSNode->SetEnabled(false);
  NodeScan::SetScanRunning(false);
}

void TSetNodeForm::TSNodeTimer() {
  // Each tick makes one scanner step. A newly added silent node refreshes the grid, and a nonzero
  // request code becomes a telegram with base 0x600 for the node the step names.
  const NodeScan::StepResult step = NodeScan::Step(g_scanner, Config.CanOpenMode != 0);
  if (step.addedSilentNode) Aggiorna_Griglia();
  ProgressBar1->setValue(g_scanner.position);
  if (step.requestCode) PrepareTelegram(0x600, step.requestCode, step.requestNode);
  // For the first ten positions the node edit is kept focused while the dialog is visible.
  if (g_scanner.position <= 10 && isVisible()) Edit1Node->setFocus();
  // At the end the progress bar is hidden and the timer stops. Before that, the scroll bar is
  // enabled once the entries outnumber the rows.
  if (g_scanner.position >= NodeScan::kScanEnd) {
    ProgressBar1->hide();
    TSNode->SetEnabled(false);
    if (isVisible()) Edit1Node->setFocus();
  } else if (NodeScan::Count() > kVisibleRows) {
    ScrollBar1->setEnabled(true);
  }
}

bool TSetNodeForm::IsNodeFound(std::uint8_t node, std::uint8_t subNode) { return NodeScan::IsNodeFound(node, subNode); }

void TSetNodeForm::AddFoundNode(std::uint8_t maker, std::uint8_t node, std::uint8_t subNode) {
  // The grid is refreshed only when NodeScan reports that the node was added.
  if (NodeScan::AddFoundNode(maker, node, subNode)) Aggiorna_Griglia();
}

void TSetNodeForm::ShowRow(int row, int entry) {
  auto* led = LedIsKovo[static_cast<std::size_t>(row)];
  // An index outside the list blanks the row and dims its LED. A listed entry shows its text, with
  // a green LED when it has a maker and a yellow one otherwise.
  if (entry < 0 || entry >= NodeScan::Count()) {
    WrapGrid1->item(row, 0)->setText({});
    led->setColor(Qt::yellow);
    led->setEnabled(false);
    return;
  }
  const NodeScan::Entry e = NodeScan::At(entry);
  WrapGrid1->item(row, 0)->setText(ui::ToQString(EntryText(e)));
  led->setColor(e.maker ? Qt::green : Qt::yellow);
  led->setEnabled(true);
}

void TSetNodeForm::ShowWindowFrom(int first) {
  // firstVisible_ is the index shown in row 0. ScrollBar1Change and WrapGrid1Click compute indexes
  // from it.
  firstVisible_ = first;
  for (int row = 0; row < kVisibleRows; ++row) ShowRow(row, first + row);
}

void TSetNodeForm::Aggiorna_Griglia() {
  const int count = NodeScan::Count();
  ScrollBar1->setMaximum(count > 0 ? count : 1);
  // The newest entry is drawn in its own row only while the list fits the five rows (count 3 draws
  // entry 2 in row 2). A longer list is left to the scroll bar. The very first entry is also
  // copied into the edits.
  if (count > kVisibleRows || count == 0) return;
  ShowRow(count - 1, count - 1);
  if (count == 1) ShowNode(NodeScan::At(0));
  WrapGrid1->selectRow(ScanSelectedRow);
}

void TSetNodeForm::Reset_Griglia() {
  // Clears the list, hides the scroll bar and blanks every row.
  NodeScan::Reset();
  ScrollBar1->setMaximum(1);
  ScrollBar1->hide();
  ShowWindowFrom(0);
}

void TSetNodeForm::SetScrollPosition(int position) {
  if (ScrollBar1->value() != position) {
    // setValue emits valueChanged. ScanIgnoreScroll makes ScrollBar1Change ignore this move from
    // code, and an unchanged value is not set at all.
    ScanIgnoreScroll = true;
    ScrollBar1->setValue(position);
    ScanIgnoreScroll = false;
  }
}

void TSetNodeForm::ShowNode(const NodeScan::Entry& e) {
  Edit1Node->setText(QString::number(e.node));
  // Selected, as when the dialog opened: a node typed now replaces it.
  Edit1Node->selectAll();
  Edit1SubNode->setEditText(QString::number(e.subNode));
}

void TSetNodeForm::ShowSelectedEntry() {
  ShowNode(NodeScan::At(ScanSelectedIndex));
  // Remembers the scroll position that belongs to the entry just copied into the edits.
  ScanLastScrollPos = ScrollBar1->value();
}

void TSetNodeForm::ScrollBar1Change(int position) {
  if (ScanIgnoreScroll) return;
  const int count = NodeScan::Count();
  if (count == 0) return;
  // Converts the 1-based position to a clamped index. With 8 entries and firstVisible_ 0, position
  // 7 gives index 6, which is past row 4, so the window starts at 2 and the selection is row 4.
  int index = position - 1;
  if (index < 0) index = 0;
  if (index >= count) index = count - 1;
  ScanSelectedIndex = index;
  if (index < firstVisible_)
    ShowWindowFrom(index);  // moving up: the selection is the first row
  else if (index >= firstVisible_ + kVisibleRows)
    ShowWindowFrom(index - kVisibleRows + 1);  // moving down: the last row
  ScanSelectedRow = index - firstVisible_;
  WrapGrid1->selectRow(ScanSelectedRow);
  ShowSelectedEntry();
}

void TSetNodeForm::WrapGrid1Click(int row) {
  const int index = firstVisible_ + row;
  // Clicks on blank rows past the end of the list are ignored.
  if (row < 0 || row >= kVisibleRows || index >= NodeScan::Count()) return;
  ScanSelectedIndex = index;
  ScanSelectedRow = row;
  // The scroll bar follows the click silently, so the visible window does not shift.
  SetScrollPosition(index + 1);
  ShowSelectedEntry();
}

void TSetNodeForm::Edit1SubNodeChange() {
  const std::string text = ui::FromQString(Edit1SubNode->currentText());
  // Valid only when the text is not empty and each character is a digit from 0 to 3.
  bool valid = !text.empty();
  for (char c : text)
    if (c < '0' || c > '3') valid = false;
  // A sub-node typed or picked in the box itself stays as chosen.
  if (!valid) {
    // Signals are blocked so that resetting the text does not re-enter this handler through
    // currentTextChanged.
    QSignalBlocker block(Edit1SubNode);
    Edit1SubNode->setEditText("0");
  }
}

// Tears the connection down in order. It clears the remote-frame flags, stops the engine and sets
// the start-connection state, then sends a goodbye frame while an adapter is open. Only after that
// are the panels, parameters, tester, alarm table and logbook cleared, OutTimer stopped and the
// engine run again.
void TSetNodeForm::DropConnection() {
  RemoteFrameReceived.store(0);
  RemoteFramePending.store(0);
  const EngineView& view = EngineViewHooks();
  if (view.SetEngineRunning) view.SetEngineRunning(false);
  ConnectionState.store(kStateStartConnection);
  if (CanFrontEnd::AdapterOpen.load()) {
    CanFrame goodbye;
    // The goodbye frame has three bytes: byte 0 is 1 and byte 2 is the controller address. Its
    // identifier is the engine's remote request id, or 0 without that hook. A busy wait follows
    // before the state is torn down.
    goodbye.identifier = view.RemoteRequestId ? view.RemoteRequestId() : 0;
    goodbye.length = 3;
    goodbye.data[0] = 1;
    goodbye.data[2] = ControllerAddress.load();
    SendRequestFrame(0, goodbye);
    os::BusyWait(16);
  }
  ControllerConnected.store(0);
  controls::SetVisible(controls::TopLevel("ParamForm"), "PanelChk", false);
  if (MainForm) MainForm->PanelSN->setVisible(false);
  // The parameter window's buttons and grids wait for the new connection.
  const ParameterView& params = ParameterViewHooks();
  if (params.KoPulsanti) params.KoPulsanti();
  if (params.KoGriglia) params.KoGriglia();
  CurrentOperation.store(Op::None);
  CancellaParametri();
  CancellaTester();
  ports::Alarm().AzzeraTabella();
  // The logbook read belonged to the old node: a parameter file saved now must not carry it.
  AlarmLogValid = 0;
  AlarmLogCount = 0;
  if (MainForm) MainForm->OutTimer->SetEnabled(false);
  // Running again at -12: the engine connects to the node just chosen.
  if (view.SetEngineRunning) view.SetEngineRunning(true);
}

void TSetNodeForm::BitBtn1Click() {
  // Blanks are stripped and written back to both edits. An empty node does nothing, and the dialog
  // stays open.
  const std::string node = WithoutBlanks(Edit1Node->text());
  const std::string sub = WithoutBlanks(Edit1SubNode->currentText());
  Edit1Node->setText(ui::ToQString(node));
  Edit1SubNode->setEditText(ui::ToQString(sub));
  if (node.empty()) return;
  const auto nodeNumber = CaptionNumber(node);
  // An empty sub-node means 0. When parsing fails, the message names the node text first, and
  // otherwise the sub-node text.
  const auto subNumber = sub.empty() ? std::optional<std::int32_t>(0) : CaptionNumber(sub);
  if (!nodeNumber || !subNumber) {
    ui::MessageDlg("'" + (nodeNumber ? sub : node) + "' is not a valid integer value", ui::MsgIcon::Error, ui::Ok);
    return;
  }
  const std::uint8_t oldNode = SelectedNode;
  const std::uint8_t oldSub = SelectedSubNode;
  SelectedNode = static_cast<std::uint8_t>(*nodeNumber);
  SelectedSubNode = static_cast<std::uint8_t>(*subNumber);
  // A node change counts only when a node was chosen before (an old node of 0 never counts). A
  // sub-node change counts only for values below 4.
  const bool nodeChanged = oldNode != 0 && SelectedNode != oldNode;
  const bool subChanged = SelectedSubNode != oldSub && SelectedSubNode < 4;
  // The connection is dropped only while a controller is connected, but the dialog is accepted
  // either way.
  if (ControllerConnected.load() && (nodeChanged || subChanged)) DropConnection();
  accept();
}
