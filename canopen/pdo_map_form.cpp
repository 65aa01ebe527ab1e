/*
 * The configuration dialog for four TPDOs. The top grid shows what the device reports: a name row
 * and a value row per TPDO. The tester list holds items to map, and each tab holds a mapping grid
 * and the config boxes for one TPDO. The engine calls the hook methods in order: FormActivate asks
 * for the object list, ShowObjectList fills the tester list and asks for the TPDO table, and
 * RefreshDevicePdos shows it and enables editing. Edits change only model_ until a send button
 * hands the active tab's TPDO to RequestTpdoWrite. The tester list is read only inside
 * WithTesterItems, under RecordsLock.
 */
#include "canopen/pdo_map_form.h"

#include <QBoxLayout>
#include <QHideEvent>
#include <QShowEvent>
#include <QCheckBox>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "canopen/xml_project.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/pdo_model.h"
#include "core/engine/request_builder.h"
#include "core/engine/window_requests.h"
#include "foundation/numbers.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/form_timer.h"
#include "platform/ui/led_indicator.h"
#include "platform/ui/ui_handoff.h"

namespace {

// The title column plus eight byte columns. PdoGrid also has nine rows: one title row, then a name
// row and a value row for each of the four TPDOs (1 + 2*4 = 9).
constexpr int kColumns = 9;
constexpr int kByteColumnWidth = 108;
// Wide enough for "TPDO1 string".
constexpr int kTitleColumnWidth = 92;
// The delay between the SYNC and the frame 0x208 that follows it, in ms.
constexpr int kSyncFollowUpMs = 20;
// How often UpdateSendButtons checks again while a TPDO transfer is asked for, so the send buttons
// come back within this time after it ends.
constexpr int kTransferWatchMs = 100;

const QColor kSelectedCell(0xFF, 0x91, 0x5B);

// Selected cells in orange, their text 2 px in from the top left corner.
class SelectionDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Unselected cells are left to the base delegate. Selected cells honour the FontRole that
  // SetCell stores when it shrinks a name, so a shrunk name keeps its size when selected.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!(option.state & QStyle::State_Selected)) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // The save and restore keep the pen and font changes from reaching the next cell painted with
    // this painter.
    painter->save();
    painter->fillRect(option.rect, kSelectedCell);
    painter->setPen(Qt::black);
    const QVariant font = index.data(Qt::FontRole);
    painter->setFont(font.isValid() ? font.value<QFont>() : option.font);
    painter->drawText(option.rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
  }
};

// Shared set-up for the byte grids: read-only, no headers, single selection. Each grid starts
// disabled; EnableGrids and ShowDevicePdos enable it once device data is shown.
QTableWidget* Grid(QWidget* parent, const char* name, int rows, int columns) {
  auto* grid = new QTableWidget(rows, columns, parent);
  grid->setObjectName(name);
  grid->horizontalHeader()->hide();
  grid->verticalHeader()->hide();
  grid->setFrameShape(QFrame::NoFrame);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The delegate is parented to the grid, so it is deleted with it.
  grid->setItemDelegate(new SelectionDelegate(grid));
  grid->setEnabled(false);
  return grid;
}

// Row 0 and column 0 are titles: grey and not selectable.
void MarkTitles(QTableWidget* grid) {
  // Only title cells get items here; other cells get theirs on first use in SetCell. Flagging the
  // items as enabled without selectable keeps clicks from selecting a title.
  for (int r = 0; r < grid->rowCount(); ++r)
    for (int c = 0; c < grid->columnCount(); ++c) {
      if (r != 0 && c != 0) continue;
      auto* item = new QTableWidgetItem;
      item->setFlags(Qt::ItemIsEnabled);
      item->setBackground(QColor(0xF0, 0xF0, 0xF0));
      grid->setItem(r, c, item);
    }
  // Writes "Byte0" to "Byte7" into columns 1..8. Both callers build their grids with kColumns
  // columns, so item(0, c) exists.
  for (int c = 1; c < kColumns; ++c) grid->item(0, c)->setText(QStringLiteral("Byte%1").arg(c - 1));
}

// Each grid gets a fixed height equal to the sum of its rows plus 2, so all rows show without a
// scroll bar. It must run after the font and titles are set, because the row heights come from the
// content.
void FitRows(QTableWidget* grid) {
  grid->resizeRowsToContents();
  int height = 0;
  for (int r = 0; r < grid->rowCount(); ++r) height += grid->rowHeight(r);
  grid->setFixedHeight(height + 2);
}

QLineEdit* Edit(QWidget* parent, const QString& name, const QString& text, const char* pattern) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(name);
  // The validator is parented to the edit. Patterns such as "[0-9]*" also accept an empty box, so
  // the click handlers check for empty text themselves.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(pattern)), edit));
  return edit;
}

std::string Text(const QLineEdit* edit) { return ui::FromQString(edit->text()); }

// The tester list under RecordsLock, for the length of `use`.
template <typename Use>
void WithTesterItems(Use use) {
  // The lock is held for the whole call of `use`. items.list points at TesterList, so `use` must
  // not keep it past the call. The generation is read under the same lock, so it matches the list
  // that `use` sees.
  auto lock = RecordsLock();
  pdomap::TesterItems items;
  items.list = &TesterList;
  items.count = TesterItemCount;
  items.generation = TesterListGeneration.load();
  use(items);
}

}  // namespace

PdoMapHooks& PdoMapWindowHooks() {
  // One hooks object for the life of the program, built on first use. ShowError falls back to the
  // message window while its hook is empty.
  static PdoMapHooks hooks;
  return hooks;
}

TFrmPDOMap::TFrmPDOMap(QWidget* parent) : QDialog(parent) {
  setObjectName("FrmPDOMap");
  setWindowTitle("KOVO Corvan - PDO Configuration -");

  // 9 x 9: the title row and column plus a name row and a value row for each TPDO.
  PdoGrid = Grid(this, "PdoGrid", kColumns, kColumns);
  PdoGrid->setFont(QFont("Courier New", 8));
  // The live table only displays; selection happens in the tab grids.
  PdoGrid->setSelectionMode(QAbstractItemView::NoSelection);
  MarkTitles(PdoGrid);
  PdoGrid->setColumnWidth(0, kTitleColumnWidth);
  for (int c = 1; c < kColumns; ++c) PdoGrid->setColumnWidth(c, kByteColumnWidth);
  // 92 + 8 * 108 + 2 = 958 px, so all nine columns fit without a horizontal scroll bar.
  PdoGrid->setFixedWidth(kTitleColumnWidth + 8 * kByteColumnWidth + 2);
  FitRows(PdoGrid);

  pdoProp = new QTabWidget(this);
  pdoProp->setObjectName("pdoProp");
  // Tab index n is TPDO n+1; ActiveTpdo reads this index to choose the TPDO that the add, remove
  // and send buttons act on.
  for (int n = 0; n < 4; ++n) pdoProp->addTab(BuildTab(n), QStringLiteral("TPDO%1").arg(n + 1));
  pdoProp->setEnabled(false);

  // Each handler is connected with the dialog as context, so the connection ends when the dialog
  // is destroyed.
  auto makeButton = [this](const char* name, const char* caption, auto handler) {
    auto* button = new QPushButton(QString::fromLatin1(caption), this);
    button->setObjectName(name);
    connect(button, &QPushButton::clicked, this, handler);
    return button;
  };
  cmdRemove = makeButton("cmdRemove", "Remove Selected", [this] { cmdRemoveClick(); });
  // False marks a user click; the engine's undo passes true so that the next FormActivate keeps
  // the grids.
  cmdUndo = makeButton("cmdUndo", "Undo", [this] { cmdUndoClick(false); });
  cmdSetMapping = makeButton("cmdSetMapping", "SendMapping", [this] { cmdSetMappingClick(); });
  cmdSendConfig = makeButton("cmdSendConfig", "SendConfig", [this] { cmdSendConfigClick(); });
  cmdStoreMap = makeButton("cmdStoreMap", "&Store", [this] { cmdStoreMapClick(); });
  cmdLoadMap = makeButton("cmdLoadMap", "&Load", [this] { cmdLoadMapClick(); });
  TestClose = makeButton("TestClose", "&Close", [this] { TestCloseClick(); });
  Button1 = makeButton("Button1", "test XML", [this] { Button1Click(); });
  Button1->hide();

  GroupBox1 = new QGroupBox("Tester", this);
  GroupBox1->setObjectName("GroupBox1");
  TestGrid = new QTableWidget(0, 1, GroupBox1);
  TestGrid->setObjectName("TestGrid");
  TestGrid->setHorizontalHeaderLabels({QStringLiteral("Tester items")});
  TestGrid->verticalHeader()->hide();
  TestGrid->setFrameShape(QFrame::NoFrame);
  TestGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TestGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  TestGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  TestGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  TestGrid->setItemDelegate(new SelectionDelegate(TestGrid));
  TestGrid->setColumnWidth(0, 155);
  TestGrid->setFixedWidth(155 + 20);
  TestGrid->setEnabled(false);
  // currentCellChanged follows both mouse and keyboard moves. A double click selects the row and
  // adds it in one step.
  connect(TestGrid, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) { TestGridSelected(row); });
  connect(TestGrid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    TestGridSelected(row);
    cmdAddClick();
  });
  cmdAdd = new QPushButton("Add Selected", GroupBox1);
  cmdAdd->setObjectName("cmdAdd");
  connect(cmdAdd, &QPushButton::clicked, this, [this] { cmdAddClick(); });
  auto* testerColumn = new QVBoxLayout(GroupBox1);
  testerColumn->addWidget(TestGrid, 1);
  testerColumn->addWidget(cmdAdd);

  gbRAM = new QGroupBox("RAM mapping", this);
  gbRAM->setObjectName("gbRAM");
  auto* hexLabel = new QLabel("Hex Address", gbRAM);
  hexLabel->setObjectName("lblHexAddress");
  Edit1 = new QLineEdit("0000", gbRAM);
  Edit1->setObjectName("Edit1");
  Edit1->setMaxLength(4);
  // textEdited fires only on user input, not on setText, so the setText in Edit1Edited does not
  // call it again.
  connect(Edit1, &QLineEdit::textEdited, this, [this](const QString& text) { Edit1Edited(text); });
  // The three radio buttons share gbRAM as parent, which makes them exclusive; 8 bit is the
  // default.
  rbOneByte = new QRadioButton("8 bit mapping", gbRAM);
  rbOneByte->setObjectName("rbOneByte");
  rbOneByte->setChecked(true);
  rbTwoByte = new QRadioButton("16 bit mapping", gbRAM);
  rbTwoByte->setObjectName("rbTwoByte");
  rbTriByte = new QRadioButton("32 bit mapping", gbRAM);
  rbTriByte->setObjectName("rbTriByte");
  cmdAddram = new QPushButton("Add RAM cell", gbRAM);
  cmdAddram->setObjectName("cmdAddram");
  connect(cmdAddram, &QPushButton::clicked, this, [this] { cmdAddramClick(); });
  auto* ram = new QGridLayout(gbRAM);
  ram->addWidget(hexLabel, 0, 0);
  ram->addWidget(Edit1, 0, 1);
  ram->addWidget(rbOneByte, 1, 0, 1, 2);
  ram->addWidget(rbTwoByte, 2, 0, 1, 2);
  ram->addWidget(rbTriByte, 3, 0, 1, 2);
  ram->addWidget(cmdAddram, 4, 0, 1, 2);

  cmdStartSync = makeButton("cmdStartSync", "Sync Start", [this] { cmdStartSyncClick(); });
  txtTimerSync = Edit(this, "txtTimerSync", "0", "[0-9]*");
  txtTimerSync->setFixedWidth(60);
  LedSync = new ui::LedIndicator(this, Qt::red);
  LedSync->setObjectName("LedSync");
  LedSync->setFixedSize(18, 18);
  // The interval is replaced in cmdStartSyncClick before the timer is enabled.
  tmrSync = new FormTimer(this, "tmrSync", 200, false);
  connect(tmrSync, &QTimer::timeout, this, [this] { tmrSyncTimer(); });
  // Single shot: each SYNC tick starts one follow-up telegram kSyncFollowUpMs later.
  syncFollow_ = new QTimer(this);
  syncFollow_->setSingleShot(true);
  syncFollow_->setInterval(kSyncFollowUpMs);
  connect(syncFollow_, &QTimer::timeout, this, [this] { SendSyncFollowUp(); });
  // Repeating; only UpdateSendButtons starts and stops it.
  transferWatch_ = new QTimer(this);
  transferWatch_->setInterval(kTransferWatchMs);
  connect(transferWatch_, &QTimer::timeout, this, [this] { UpdateSendButtons(); });

  ProgressPdoBar = new QProgressBar(this);
  ProgressPdoBar->setObjectName("ProgressPdo");
  // The range 0..100 holds until the engine's first ProgressPdo call sets its own maximum.
  ProgressPdoBar->setRange(0, 100);
  ProgressPdoBar->setValue(0);
  ProgressPdoBar->setTextVisible(false);

  // Live table and tester list on top, the tabs with the buttons below.
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {cmdRemove, cmdUndo, cmdSetMapping, cmdSendConfig, cmdStoreMap, cmdLoadMap}) buttons->addWidget(b);
  buttons->addSpacing(12);
  buttons->addWidget(gbRAM);
  auto* sync = new QHBoxLayout;
  sync->addWidget(cmdStartSync);
  sync->addWidget(txtTimerSync);
  sync->addWidget(LedSync);
  buttons->addLayout(sync);
  buttons->addStretch(1);
  buttons->addWidget(TestClose);

  auto* left = new QVBoxLayout;
  left->addWidget(PdoGrid);
  left->addWidget(pdoProp, 1);
  auto* top = new QHBoxLayout;
  top->addLayout(left);
  top->addWidget(GroupBox1);
  top->addLayout(buttons);
  auto* column = new QVBoxLayout(this);
  column->addLayout(top, 1);
  column->addWidget(ProgressPdoBar);

  resize(1382, 795);
  // The dialog is fixed at 1382 x 795 and centred on the primary screen when there is one.
  setFixedSize(size());
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  // This must come after every button and transferWatch_ exist, because EnableEditing and
  // UpdateSendButtons touch them.
  EnableEditing(false);
  cmdStoreMap->setEnabled(false);
  // The window becomes the engine's PDO-map port; the destructor clears it before stopping the
  // timers.
  ports::SetPdoMapPort(this);
}

TFrmPDOMap::~TFrmPDOMap() {
  ports::SetPdoMapPort(nullptr);
  // Stopping both timers keeps a pending tick from calling PrepareTelegram while the dialog is
  // torn down.
  tmrSync->SetEnabled(false);
  syncFollow_->stop();
}

QWidget* TFrmPDOMap::BuildTab(int n) {
  // Fills slot n of TabSheet, gridPdo, pnlPdo and the per-TPDO boxes; the constructor calls this
  // for n = 0..3, so all four slots are set.
  const QString no = QString::number(n + 1);
  auto* sheet = new QWidget;
  sheet->setObjectName("TabSheet" + no);
  TabSheet[static_cast<std::size_t>(n)] = sheet;

  // Three rows: the Byte titles, "Name" and "Index". The object names run "gridPdo1" to
  // "gridPdo4".
  QTableWidget* grid = Grid(sheet, ("gridPdo" + no).toLatin1().constData(), 3, kColumns);
  MarkTitles(grid);
  grid->item(1, 0)->setText("Name");
  grid->item(2, 0)->setText("Index");
  grid->setColumnWidth(0, kTitleColumnWidth);
  for (int c = 1; c < kColumns; ++c) grid->setColumnWidth(c, kByteColumnWidth);
  grid->setFixedWidth(kTitleColumnWidth + 8 * kByteColumnWidth + 2);
  FitRows(grid);
  // n is captured, so SelectMappingCell knows which TPDO's mapping the pressed cell belongs to.
  connect(grid, &QTableWidget::cellPressed, this, [this, n](int row, int column) { SelectMappingCell(n, row, column); });
  gridPdo[static_cast<std::size_t>(n)] = grid;

  auto* panel = new QWidget(sheet);
  panel->setObjectName("pnlPdo" + no);
  pnlPdo[static_cast<std::size_t>(n)] = panel;
  auto label = [panel](const char* text) {
    auto* l = new QLabel(QString::fromLatin1(text), panel);
    // Label names join "lbl", the text without spaces and the panel name: "Trans Type" on tab 1
    // becomes "lblTransTypepnlPdo1". The panel is named before this lambda runs.
    l->setObjectName(QString::fromLatin1("lbl") + QString::fromLatin1(text).remove(' ') + panel->objectName());
    return l;
  };
  const auto i = static_cast<std::size_t>(n);
  // These three boxes accept only decimal digits; ConfigToWrite checks their values when
  // SendConfig is clicked.
  txtTransTypePdo[i] = Edit(panel, "txtTransTypePdo" + no, "0", "[0-9]*");
  txtInhibPdo[i] = Edit(panel, "txtInhibPdo" + no, "0", "[0-9]*");
  txtEventPdo[i] = Edit(panel, "txtEventPdo" + no, "0", "[0-9]*");
  // The identifier is hexadecimal ("181" is 0x181); above 7FF it is refused at send.
  IdPdo[i] = Edit(panel, "IdPdo" + no, "0000", "[0-9A-Fa-f]{0,4}");
  isValidPdo[i] = new QCheckBox("Valid", panel);
  isValidPdo[i]->setObjectName("isValidPdo" + no);
  isRtrPdo[i] = new QCheckBox("RTR", panel);
  isRtrPdo[i]->setObjectName("isRtrPdo" + no);
  auto* boxes = new QGridLayout(panel);
  boxes->addWidget(label("Trans Type"), 0, 0);
  boxes->addWidget(txtTransTypePdo[i], 0, 1);
  boxes->addWidget(label("Inhibit time"), 1, 0);
  boxes->addWidget(txtInhibPdo[i], 1, 1);
  boxes->addWidget(label("Event Timer"), 2, 0);
  boxes->addWidget(txtEventPdo[i], 2, 1);
  boxes->addWidget(label("ID (hex)"), 0, 2);
  boxes->addWidget(IdPdo[i], 0, 3);
  boxes->addWidget(isValidPdo[i], 1, 3);
  boxes->addWidget(isRtrPdo[i], 2, 3);
  boxes->setColumnStretch(4, 1);
  for (QLineEdit* e : {txtTransTypePdo[i], txtInhibPdo[i], txtEventPdo[i], IdPdo[i]}) e->setFixedWidth(90);

  auto* column = new QVBoxLayout(sheet);
  column->addWidget(grid);
  column->addWidget(panel);
  column->addStretch(1);
  return sheet;
}

// ---- Engine hooks -------------------------------------------------------------

bool TFrmPDOMap::Visible() { return isVisible(); }

void TFrmPDOMap::ProgressPdo(int position, int maximum) {
  // A maximum of 0 or less falls back to 100. The position is capped at the maximum, so 120 of 100
  // shows a full bar.
  ProgressPdoBar->setMaximum(maximum > 0 ? maximum : 100);
  ProgressPdoBar->setValue(std::min(position, ProgressPdoBar->maximum()));
}

void TFrmPDOMap::ShowObjectList() {
  std::vector<std::string> names;
  // The names are copied under the lock and shown after it is released. The loop stops at the
  // smaller of the item count and the list size.
  WithTesterItems([&](const pdomap::TesterItems& items) {
    for (int i = 0; i < items.count && static_cast<std::size_t>(i) < items.list->size(); ++i)
      names.push_back((*items.list)[static_cast<std::size_t>(i)].Name);
  });
  TestGrid->clearContents();
  TestGrid->setRowCount(static_cast<int>(names.size()));
  for (std::size_t r = 0; r < names.size(); ++r) SetCell(TestGrid, static_cast<int>(r), 0, names[r]);
  // The old selection index may not fit the new list, so it is cleared. The TPDO table read that
  // follows is the next step of the activation sequence.
  model_.SelectedTesterItem = -1;
  TestGrid->setEnabled(true);
  RequestPdoRead();
}

void TFrmPDOMap::RefreshDevicePdos() { ShowDevicePdos(); }

void TFrmPDOMap::CommitWrittenPdo(int pdo) {
  // The engine has stored PdoToWrite into the device table already.
  ShowDevicePdoNames(pdo);
  UpdateSendButtons();
}

void TFrmPDOMap::cmdUndoClick(bool byEngine) {
  // The flag makes the next FormActivate return early and keep the grids. The edits are dropped by
  // giving the model the device list again, and rows 1 and 2 are cleared first, so cells that the
  // shorter device mapping does not cover end up blank.
  if (byEngine) undoByEngine_ = true;
  model_.TakeDevice(DevicePdoSnapshot());
  for (QTableWidget* grid : gridPdo) {
    ClearGridRow(grid, 1);
    ClearGridRow(grid, 2);
  }
  ShowDevicePdos();
  UpdateSendButtons();
}

void TFrmPDOMap::ReloadPdos() {
  ClearPdoTables();
  RequestPdoRead();
}

void TFrmPDOMap::ShowPdoValues(int n) {
  // TPDO n's values go into PdoGrid row 2n+2: TPDO 3 (n = 2) fills row 6, below its name row 5.
  if (n < 0 || n > 3) return;
  const std::vector<SdoPdo> device = DevicePdoSnapshot();
  const auto row = pdomap::ValueRow(device[static_cast<std::size_t>(n)]);
  for (int c = 0; c < pdomap::kByteColumns; ++c) SetCell(PdoGrid, 2 * n + 2, c + 1, row[static_cast<std::size_t>(c)]);
}

void TFrmPDOMap::ClearPdoWindow() {
  // Also resets PdoListRead through DisablePdoEditing, so the next activation reads the object
  // list again.
  ClearPdoTables();
  TestGrid->clearContents();
  TestGrid->setRowCount(0);
  model_.SelectedTesterItem = -1;
  DisablePdoEditing();
}

// ---- Tables ---------------------------------------------------------------------

void TFrmPDOMap::ClearPdoTables() {
  // Rows 1..8 are cleared in every column, including the COB-ID titles in column 0, which
  // ShowDevicePdos or FormActivate write again. Row 0 keeps its Byte titles.
  ResetDevicePdoList();
  PdoToWrite = SdoPdo{};
  for (int r = 1; r < kColumns; ++r)
    for (int c = 0; c < kColumns; ++c) SetCell(PdoGrid, r, c, {});
  for (QTableWidget* grid : gridPdo) {
    ClearGridRow(grid, 1);
    ClearGridRow(grid, 2);
  }
}

void TFrmPDOMap::DisablePdoEditing() {
  EnableGrids(false);
  EnableEditing(false);
  // Zero makes FormActivate run its full read sequence again, instead of returning early.
  PdoListRead.store(0);
}

void TFrmPDOMap::RequestPdoRead() {
  // The live table stays disabled until ShowDevicePdos enables it.
  PdoGrid->setEnabled(false);
  const OperationCode current = CurrentOperation.load();
  // If nothing else is running, or the same read is running, the read is asked for now; otherwise
  // its bit is left in PendingRequests.
  if (current == Op::None || current == Op::ReadTpdoTable)
    AskOperation(Op::ReadTpdoTable);
  else
    PendingRequests.fetch_or(Req::ReadTpdoTable);
  UpdateSendButtons();
}

void TFrmPDOMap::ShowDevicePdos() {
  std::vector<SdoPdo> device;
  WithTesterItems([&](const pdomap::TesterItems& items) {
    // The entries name their tester items from now on (Store writes them).
    {
      // PdoLock is taken inside RecordsLock and held only while the records are attached and the
      // list is copied. The grids are then filled from the copy.
      auto lock = PdoLock();
      for (SdoPdo& pdo : DevicePdoList) pdomap::AttachRecords(pdo, items);
      device = DevicePdoList;
    }
    for (int n = 0; n < 4; ++n) {
      const SdoPdo& pdo = device[static_cast<std::size_t>(n)];
      const auto i = static_cast<std::size_t>(n);
      // Each TPDO's rows in the live table are titled with its COB-ID in hex: 2n+1 holds the
      // names, 2n+2 the values.
      const std::string cob = "0x" + foundation::WordToHex4(pdo.CobId);
      SetCell(PdoGrid, 2 * n + 1, 0, cob + " str");
      SetCell(PdoGrid, 2 * n + 2, 0, cob + " val");
      txtTransTypePdo[i]->setText(QString::number(pdo.TransType));
      txtInhibPdo[i]->setText(QString::number(pdo.InhibitTime));
      txtEventPdo[i]->setText(QString::number(pdo.EventTimer));
      // InvalidBit 0 shows as Valid checked; RtrBit 1 shows as RTR checked.
      isValidPdo[i]->setChecked(pdo.InvalidBit == 0);
      IdPdo[i]->setText(ui::ToQString(foundation::WordToHex4(pdo.CobId)));
      isRtrPdo[i]->setChecked(pdo.RtrBit == 1);
      const pdomap::GridRows rows = pdomap::MappingRows(pdo, items, true);
      for (int c = 0; c < pdomap::kByteColumns; ++c) {
        const auto k = static_cast<std::size_t>(c);
        SetCell(PdoGrid, 2 * n + 1, c + 1, rows.names[k]);
        SetCell(gridPdo[i], 1, c + 1, rows.names[k]);
        SetCell(gridPdo[i], 2, c + 1, rows.indexes[k]);
      }
    }
  });
  // The model starts from the same copy that is shown, so edits begin from what the grids display.
  model_.TakeDevice(device);
  PdoGrid->setEnabled(true);
  EnableEditing(true);
  EnableGrids(true);
}

void TFrmPDOMap::ShowEditMapping(int n) {
  // Draws the model's edit copy of TPDO n into its own tab grid only; the live table keeps showing
  // the device.
  if (n < 0 || n > 3) return;
  QTableWidget* grid = gridPdo[static_cast<std::size_t>(n)];
  WithTesterItems([&](const pdomap::TesterItems& items) {
    const pdomap::GridRows rows = pdomap::MappingRows(model_.EditPdoList[static_cast<std::size_t>(n)], items, false);
    for (int c = 0; c < pdomap::kByteColumns; ++c) {
      SetCell(grid, 1, c + 1, rows.names[static_cast<std::size_t>(c)]);
      SetCell(grid, 2, c + 1, rows.indexes[static_cast<std::size_t>(c)]);
    }
  });
}

void TFrmPDOMap::ShowDevicePdoNames(int n) {
  // Redraws only the name row of TPDO n in the live table, from a fresh device copy.
  if (n < 0 || n > 3) return;
  const std::vector<SdoPdo> device = DevicePdoSnapshot();
  WithTesterItems([&](const pdomap::TesterItems& items) {
    const pdomap::GridRows rows = pdomap::MappingRows(device[static_cast<std::size_t>(n)], items, false);
    for (int c = 0; c < pdomap::kByteColumns; ++c)
      SetCell(PdoGrid, 2 * n + 1, c + 1, rows.names[static_cast<std::size_t>(c)]);
  });
}

void TFrmPDOMap::EnableEditing(bool on) {
  // editing_ is kept so that UpdateSendButtons can combine it with the transfer state.
  editing_ = on;
  for (QPushButton* b : {cmdRemove, cmdAdd, cmdUndo, cmdStoreMap}) b->setEnabled(on);
  UpdateSendButtons();
}

void TFrmPDOMap::EnableGrids(bool on) {
  TestGrid->setEnabled(on);
  pdoProp->setEnabled(on);
  for (QTableWidget* grid : gridPdo) grid->setEnabled(on);
}

void TFrmPDOMap::UpdateSendButtons() {
  // Both send buttons need editing on and no TPDO transfer asked for. While one is, transferWatch_
  // calls this again every 100 ms and stops itself on the first idle call, turning the buttons
  // back on.
  const bool busy = TpdoTransferAsked();
  cmdSetMapping->setEnabled(editing_ && !busy);
  cmdSendConfig->setEnabled(editing_ && !busy);
  // The engine calls the window from inside its sequences: look again until they end.
  if (!busy)
    transferWatch_->stop();
  else if (!transferWatch_->isActive())
    transferWatch_->start();
}

// ---- Activation and closing -----------------------------------------------------------

void TFrmPDOMap::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs on every show, including a restore after minimising; its early return keeps data already
  // read.
  FormActivate();
}

void TFrmPDOMap::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (event->spontaneous()) return;  // minimised, not closed
  // Closing stops the SYNC telegrams and a pending follow-up.
  tmrSync->SetEnabled(false);
  syncFollow_->stop();
  // The window's reads end with it; a write already sent runs to its end.
  EndOperation(Op::ReadPdoObjectList);
  EndOperation(Op::ReadTpdoTable);
}

void TFrmPDOMap::FormActivate() {
  // After an engine undo, or once the object list has been read, the grids are kept as they are.
  // Otherwise everything is disabled and retitled, and the read sequence restarts.
  if (undoByEngine_ || PdoListRead.load()) {
    undoByEngine_ = false;
    UpdateSendButtons();
    return;
  }
  model_.SelectedByteColumn = 0;
  TestGrid->setEnabled(false);
  PdoGrid->setEnabled(false);
  EnableEditing(false);
  EnableGrids(false);
  for (int n = 0; n < 4; ++n) {
    const std::string no = std::to_string(n + 1);
    // "TPDO1 string" is the widest title; kTitleColumnWidth is sized for it.
    SetCell(PdoGrid, 2 * n + 1, 0, "TPDO" + no + " string");
    SetCell(PdoGrid, 2 * n + 2, 0, "TPDO" + no + " value");
  }
  for (int c = 1; c < kColumns; ++c) SetCell(PdoGrid, 0, c, "Byte" + std::to_string(c - 1));
  // With no controller connected, the window stays disabled and nothing is asked for.
  if (!ControllerConnected.load()) return;
  const OperationCode current = CurrentOperation.load();
  if (current == Op::None || current == Op::ReadPdoObjectList) {
    AskOperation(Op::ReadPdoObjectList);
    ProgressPdoBar->setValue(0);
  } else {
    PendingRequests.fetch_or(Req::ReadPdoObjectList);
  }
}

void TFrmPDOMap::TestCloseClick() {
  // Only when idle is the current operation cleared. close() then hides the dialog, and hideEvent
  // ends the window's reads.
  if (ConnectionState.load() == kStateIdle) {
    const OperationCode current = CurrentOperation.load();
    // A write asked for but not yet started is left to run.
    if (current != Op::WriteTpdoMapping && current != Op::WriteTpdoConfig) CurrentOperation.store(Op::None);
  }
  close();
}

// ---- Editing ---------------------------------------------------------------------

int TFrmPDOMap::ActiveTpdo() const { return std::clamp(pdoProp->currentIndex(), 0, 3); }

void TFrmPDOMap::TestGridSelected(int row) {
  // Calls while the list is disabled, or with row -1 (no current cell), leave the selection alone.
  // The list generation is stored with the selection.
  if (!TestGrid->isEnabled() || row < 0) return;
  model_.SelectedTesterItem = row;
  model_.SelectedGeneration = TesterListGeneration.load();
}

void TFrmPDOMap::SelectMappingCell(int n, int row, int column) {
  // When the model refuses the cell, the selection goes back to the name row at the previously
  // selected byte column: SelectedByteColumn 2 selects cell (1, 3).
  if (model_.SelectCell(n, row, column)) return;
  // Row 2 and empty cells cannot be selected: the selection stays where it was.
  QTableWidget* grid = gridPdo[static_cast<std::size_t>(n)];
  grid->clearSelection();
  grid->setCurrentCell(1, model_.SelectedByteColumn + 1);
}

void TFrmPDOMap::cmdAddClick() {
  const int t = ActiveTpdo();
  pdomap::AddResult result = pdomap::AddResult::Ignored;
  // The item is added to the active tab's TPDO; the grid is redrawn only when the model reports
  // Added.
  WithTesterItems([&](const pdomap::TesterItems& items) { result = model_.AddSelected(t, items, Sdo20Protocol.load() != 0); });
  if (result == pdomap::AddResult::Added) ShowEditMapping(t);
}

void TFrmPDOMap::cmdAddramClick() {
  const int t = ActiveTpdo();
  // An address that does not parse, for example an empty box, is refused with a message before the
  // model is touched.
  const std::optional<std::uint16_t> address = pdomap::ParseRamAddress(Text(Edit1));
  if (!address) {
    ShowError("Enter the RAM address in hexadecimal digits", "Error");
    return;
  }
  // 32 if the 32-bit button is checked, else 16 if the 16-bit one is, else 8.
  const std::uint8_t bits = rbTriByte->isChecked() ? 32 : rbTwoByte->isChecked() ? 16 : 8;
  switch (model_.AddRamCell(t, *address, bits)) {
    case pdomap::AddResult::Added: ShowEditMapping(t); break;
    case pdomap::AddResult::TooBig: ShowError("Size too big", "Error"); break;
    case pdomap::AddResult::Ignored: break;
  }
}

void TFrmPDOMap::Edit1Edited(const QString& text) {
  // Hexadecimal digits only, upper case, at most four (a paste goes through the same filter).
  std::string kept;
  // Backspace characters are dropped, and every other character passes through
  // AcceptRamAddressKey, which sees what has been kept so far.
  for (char c : ui::FromQString(text)) {
    char accepted = 0;
    if (c != '\b' && pdomap::AcceptRamAddressKey(kept, c, &accepted)) kept += accepted;
  }
  const QString shown = ui::ToQString(kept);
  // The text is replaced only when the filter changed it, and the cursor keeps its place but never
  // goes past the new end.
  if (shown != text) {
    const int cursor = std::min<int>(Edit1->cursorPosition(), static_cast<int>(shown.size()));
    Edit1->setText(shown);
    Edit1->setCursorPosition(cursor);
  }
}

void TFrmPDOMap::cmdRemoveClick() {
  const int t = ActiveTpdo();
  // An empty mapping, or a removal the model refuses, leaves the grid untouched.
  if (model_.EditPdoList[static_cast<std::size_t>(t)].Mapping.empty()) return;
  int selectColumn = -1;
  if (!model_.RemoveSelected(t, &selectColumn)) return;
  QTableWidget* grid = gridPdo[static_cast<std::size_t>(t)];
  // The rows are cleared before the redraw, since the shorter mapping no longer covers its last
  // cell; selectColumn, when the model gives one, is selected again.
  ClearGridRow(grid, 1);
  ClearGridRow(grid, 2);
  ShowEditMapping(t);
  if (selectColumn >= 0) grid->setCurrentCell(1, selectColumn);
}

// ---- Writing ---------------------------------------------------------------------

void TFrmPDOMap::SendTpdo(OperationCode code, const SdoPdo& pdo) {
  // The write targets the active tab's TPDO. When it cannot be asked for, the message depends on
  // whether a controller is connected.
  if (!RequestTpdoWrite(code, ActiveTpdo(), pdo)) {
    ShowError(ControllerConnected.load() ? "The controller is busy: the TPDO was not written"
                                         : "No controller connected: the TPDO was not written",
              "Error");
    return;
  }
  UpdateSendButtons();
}

void TFrmPDOMap::cmdSetMappingClick() {
  // The busy check is repeated here, because the button state can lag up to kTransferWatchMs
  // behind the transfer.
  if (TpdoTransferAsked()) return;
  SendTpdo(Op::WriteTpdoMapping, model_.MappingToWrite(ActiveTpdo()));
}

void TFrmPDOMap::cmdSendConfigClick() {
  if (TpdoTransferAsked()) return;
  const auto t = static_cast<std::size_t>(ActiveTpdo());
  // The active tab's boxes go in as text. ConfigToWrite checks them against the device's current
  // entry and, when it refuses, fills `error` for the message box.
  const pdomap::ConfigBoxes boxes{Text(txtTransTypePdo[t]), Text(txtInhibPdo[t]), Text(txtEventPdo[t]), Text(IdPdo[t])};
  std::string error;
  const std::optional<SdoPdo> pdo = model_.ConfigToWrite(DevicePdoSnapshot()[t], boxes, &error);
  if (!pdo) {
    ShowError(error, "Error");
    return;
  }
  SendTpdo(Op::WriteTpdoConfig, *pdo);
}

// ---- Project file ---------------------------------------------------------------------

void TFrmPDOMap::cmdStoreMapClick() {
  // Saves the device list as last read, not the unsent edits in model_. A cancelled dialog shows
  // "File not saved!".
  ui::FileRequest request;
  request.kind = ui::FileRequest::Kind::Save;
  request.filter = "xml (*.xml)|*.xml";
  request.defaultExt = "xml";
  const std::optional<std::filesystem::path> file = ui::AskFile(request);
  if (!file) {
    ShowError("File not saved!", "XML");
    return;
  }
  xmlproject::Document doc;
  const std::vector<SdoPdo> device = DevicePdoSnapshot();
  WithTesterItems([&](const pdomap::TesterItems& items) {
    for (const SdoPdo& pdo : device) xmlproject::AddPdo(doc, pdo, items);
  });
  std::string error;
  // A non-zero result from SaveXml is a failure; its text is appended when there is one.
  if (xmlproject::SaveXml(doc, *file, &error) != 0) {
    ShowError(error.empty() ? "File not saved!" : "File not saved!\r\n" + error, "XML");
    return;
  }
  ShowError("Save succesful", "XML");
}

void TFrmPDOMap::cmdLoadMapClick() {
  ui::FileRequest request;
  request.kind = ui::FileRequest::Kind::Open;
  request.filter = "*.xml|*.xml";
  request.defaultExt = "xml";
  const std::optional<std::filesystem::path> file = ui::AskFile(request);
  // A cancelled dialog does nothing. A failed load leaves the model as it was.
  if (!file) return;
  std::vector<SdoPdo> loaded;
  const xmlproject::LoadResult result = xmlproject::LoadXml(*file, loaded);
  if (result.code != 0) {
    ShowError(result.reason.empty() ? "Unable to load!" : "Unable to load!\r\n" + result.reason, "XML");
    return;
  }
  // Loaded PDOs become the edit copy only; nothing is sent until a send button is clicked. At most
  // four tabs are redrawn.
  model_.TakeLoaded(loaded, Sdo20Protocol.load() != 0);
  for (std::size_t i = 0; i < loaded.size() && i < 4; ++i) ShowEditMapping(static_cast<int>(i));
  // A file of more than four PDOs loads its first four: the user is told.
  ShowError(result.reason.empty() ? "Load succesful!" : "Load succesful!\r\n" + result.reason, "XML");
}

void TFrmPDOMap::Button1Click() {
  // Builds the same document as Store and writes it to a fixed relative file name without asking.
  xmlproject::Document doc;
  const std::vector<SdoPdo> device = DevicePdoSnapshot();
  WithTesterItems([&](const pdomap::TesterItems& items) {
    for (const SdoPdo& pdo : device) xmlproject::AddPdo(doc, pdo, items);
  });
  xmlproject::SaveXml(doc, "ciao.xml");
}

// ---- SYNC ---------------------------------------------------------------------

void TFrmPDOMap::cmdStartSyncClick() {
  const std::string interval = Text(txtTimerSync);
  // This check comes before the stop branch, so a running SYNC can be stopped only while the box
  // holds non-zero text.
  if (interval.empty() || interval == "0") {
    ui::MessageRequest box;
    box.text = "Wrong sync time";
    box.icon = ui::MsgIcon::Warning;
    box.buttons = ui::Ok;
    ui::Ask(box);
    return;
  }
  if (syncRunning_) {
    syncRunning_ = false;
    cmdStartSync->setText("Sync Start");
    tmrSync->SetEnabled(false);
    syncFollow_->stop();
    LedSync->setColor(Qt::red);
    return;
  }
  syncRunning_ = true;
  cmdStartSync->setText("Sync Stop");
  // "00" is an interval of 0: the timer does not run, nothing is sent.
  const std::optional<std::uint32_t> ms = pdomap::ParseDecimalBox(interval);
  // The parsed milliseconds are capped at 0x7FFFFFFF so the cast to int stays positive.
  tmrSync->SetInterval(static_cast<int>(std::min<std::uint32_t>(ms.value_or(0), 0x7FFFFFFF)));
  tmrSync->SetEnabled(true);
  LedSync->setColor(Qt::green);
}

void TFrmPDOMap::tmrSyncTimer() {
  // A SYNC interval shorter than the follow-up delay: the previous 0x208 goes first.
  if (syncFollow_->isActive()) {
    syncFollow_->stop();
    SendSyncFollowUp();
  }
  PrepareTelegram(0, 49, 0);
  syncFollow_->start();
}

void TFrmPDOMap::SendSyncFollowUp() { PrepareTelegram(0, 50, 0); }

// ---- Helpers ---------------------------------------------------------------------

void TFrmPDOMap::ShowError(const std::string& text, const std::string& caption) {
  // Without the hook the text goes to the message window with the caption in front, for example
  // "XML: Save succesful".
  if (const auto& show = PdoMapWindowHooks().ShowError)
    show(text, caption);
  else
    ui::ShowInMessageWindow(caption + ": " + text);
}

void TFrmPDOMap::SetCell(QTableWidget* grid, int row, int column, const std::string& text) {
  // Items are made on first use, so any cell can be written without setting up the grid first.
  QTableWidgetItem* item = grid->item(row, column);
  if (!item) {
    item = new QTableWidgetItem;
    grid->setItem(row, column, item);
  }
  // The byte columns keep their widths: a name longer than its column is
  // drawn smaller, down to 6 points, and cut with an ellipsis only below
  // that; the tooltip then shows it whole.
  const QString whole = ui::ToQString(text);
  // The room is the column width minus the focus margins and one pixel. The loop lowers the size
  // one point at a time: the 8 pt PdoGrid font tries 7, then 6.
  const int room = grid->columnWidth(column) - 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) - 1;
  QFont font = grid->font();
  for (int size = QFontInfo(font).pointSize(); size > 6 && QFontMetrics(font).horizontalAdvance(whole) > room;)
    font.setPointSize(--size);
  // A fitted text clears the FontRole and tooltip. Cells are reused, so a shrink from earlier text
  // would otherwise stay. Empty text always fits.
  const bool fitted = font == grid->font();
  item->setText(fitted ? whole : QFontMetrics(font).elidedText(whole, Qt::ElideRight, room));
  item->setData(Qt::FontRole, fitted ? QVariant() : QVariant(font));
  item->setToolTip(fitted ? QString() : whole);
}

void TFrmPDOMap::ClearGridRow(QTableWidget* grid, int row) {
  // Columns 1..8 only; the title in column 0 stays.
  for (int c = 1; c < kColumns; ++c) SetCell(grid, row, c, {});
}
