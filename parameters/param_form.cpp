/*
 * A Qt window that shows the parameter list on up to 15 tab sheets, each holding a ParamGrid with
 * a vertical scroll bar beside it. A rebuild works in two steps. ScriviParametri or
 * ScriviParametri_corvan first computes a paramgrid::GridBuild under RecordsLock. ShowGrid then
 * fills each grid from that model, putting buttons or combo boxes in column 2 and keeping their
 * pointers in controls_ by menu and row. Scrolling never moves the view: the scroll bar and the
 * wheel set the grid's top row by hiding the rows above it, and ApplyControlVisibility then shows
 * controls only on visible rows, and only when editing is allowed. Menu and button commands hand
 * their work to paramcmd. TEepForm is a small wait window whose texts are set on show.
 */
#include "parameters/param_form.h"
#include "parameters/param_form_support.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/access/access_rules.h"
#include "foundation/alarm_table.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_editing.h"
#include "core/engine/main_globals.h"
#include "platform/ui/named_controls.h"
#include "parameters/extended_commands.h"
#include "parameters/language_appliers.h"
#include "parameters/param_file_commands.h"
#include "foundation/language_texts.h"
#include "foundation/menu_position.h"
#include "foundation/program_globals.h"
#include "core/engine/param_form_commands.h"
#include "parameters/param_form_hooks.h"
#include "parameters/print_command.h"
#include "parameters/value_dialogs.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"

using paramui::Sdo;

namespace {

// The grids' fixed colour (heading row) and the highlight of the selected row.
const QColor kFixedColour(0xCB, 0xCD, 0xBB);
// Painted by PaintRow on columns 0 and 1 of the selected row.
const QColor kHighlight(0xFF, 0x91, 0x5B);
// The grids' row height; it is also used to size and place the in-row controls.
constexpr int kRowHeight = 24;
// Each scroll bar sits just to the right of its grid at this width.
constexpr int kScrollBarWidth = 20;

// A 16×16 transparent pixmap with a horizontal bar; plus adds the vertical bar. ImageList1 keeps
// plus at index 0 and minus at index 1.
QIcon Glyph(bool plus) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(QPen(Qt::black, 2));
  p.drawLine(3, 8, 13, 8);
  if (plus) p.drawLine(8, 3, 8, 13);
  return QIcon(pixmap);
}

// A tab sheet: its caption is the group box title the language texts set
// (by name); the window copies it into the tab. It draws no frame of its own.
class TabSheet : public QGroupBox {
 public:
  TabSheet(const char* name, const char* caption) {
    setObjectName(QString::fromLatin1(name));
    setTitle(ui::ToQString(caption));
  }
  std::function<void()> onResize;

 protected:
  // Empty on purpose: the sheet paints neither frame nor title, and the tab shows the caption
  // instead.
  void paintEvent(QPaintEvent*) override {}
  // The callback runs after the base handler, so the grid and bar are sized to the sheet's new
  // height.
  void resizeEvent(QResizeEvent* event) override {
    QGroupBox::resizeEvent(event);
    if (onResize) onResize();
  }
};

// The access entry of the first menu alone decides whether values may be changed, on every grid.
bool ChangeRight() { return MenuAccess[0].editable; }

}  // namespace

// ---- ParamGrid ------------------------------------------------------------

ParamGrid::ParamGrid(QWidget* parent, int tag) : QTableWidget(2, 3, parent), tag_(tag) {
  // The grid starts with two rows: row 0 is the heading and row 1 the first parameter. The Qt
  // headers and scroll bars stay off because the sheet's own QScrollBar does the scrolling.
  horizontalHeader()->hide();
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  for (int c = 0; c < 3; ++c) setColumnWidth(c, paramgrid::kDesignColumnWidths[static_cast<std::size_t>(c)]);
  // The selection colour is never seen: only the highlighted row is coloured.
  QPalette pal = palette();
  pal.setColor(QPalette::Highlight, pal.color(QPalette::Base));
  pal.setColor(QPalette::HighlightedText, pal.color(QPalette::Text));
  setPalette(pal);
  // Move events then arrive without a button held down, which SetGridMouseMove needs for the hand
  // cursor.
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
}

// Scrolls by hiding rows 1 to row-1; the heading row 0 is never hidden. For example, SetTopRow(4)
// hides rows 1 to 3, and a value below 1 becomes 1.
void ParamGrid::SetTopRow(int row) {
  if (row < 1) row = 1;
  topRow_ = row;
  for (int r = 1; r < rowCount(); ++r) setRowHidden(r, r < row);
}

int ParamGrid::DefaultRowHeight() const { return verticalHeader()->defaultSectionSize(); }

int ParamGrid::VisibleRowCount() const { return paramgrid::VisibleRows(viewport()->height(), DefaultRowHeight(), 0); }

void ParamGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableWidget::mouseDoubleClickEvent(event);
  // The base handler runs first; the callback gets the position in viewport coordinates.
  if (onDoubleClick) onDoubleClick(event->position().toPoint());
}

void ParamGrid::mouseMoveEvent(QMouseEvent* event) {
  QTableWidget::mouseMoveEvent(event);
  if (onMouseMove) onMouseMove(event->position().toPoint());
}

// The base handler is not called. The wheel moves the top row through onWheel, and accepting the
// event keeps it from reaching the sheet.
void ParamGrid::wheelEvent(QWheelEvent* event) {
  if (onWheel) onWheel(event->angleDelta().y());
  event->accept();
}

// ---- TParamForm: layout ------------------------------------------------

TParamForm::TParamForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("ParamForm");
  setWindowTitle(ui::ToQString(" Corvan - Parameters -"));
  ImageList1 = {Glyph(true), Glyph(false)};
  // Menus come before panels because BuildPanels installs MainMenu as the layout's menu bar.
  // ConnectCommands runs last, once every control it connects exists.
  BuildMenus();
  BuildSheets();
  BuildPanels();
  TimerPremuto = new FormTimer(this, "TimerPremuto", 40, false);
  TimerGraphicElaboration = new FormTimer(this, "TimerGraphicElaboration", 4, false);
  connect(TimerPremuto, &QTimer::timeout, this, [this] { TimerPremutoTimer(); });
  connect(TimerGraphicElaboration, &QTimer::timeout, this, [this] { TimerGraphicElaborationTimer(); });
  ConnectCommands();
  // The window manager keeps the window at its least size while it is dragged.
  setMinimumSize(paramgrid::kMinWidth, paramgrid::kMinHeight);
  resize(798, 412);
  // The hooks are installed once the window is complete and are removed in the destructor.
  InstallParamFormHooks(this);
}

TParamForm::~TParamForm() { UninstallParamFormHooks(this); }

void TParamForm::BuildMenus() {
  MainMenu = new QMenuBar(this);
  MainMenu->setObjectName("MainMenu");
  // A null menu puts the action straight on the menu bar, as happens for Customer.
  auto item = [this](QMenu* menu, const char* name, const char* text) {
    auto* a = new QAction(ui::ToQString(text), this);
    a->setObjectName(QString::fromLatin1(name));
    if (menu)
      menu->addAction(a);
    else
      MainMenu->addAction(a);
    return a;
  };
  File = MainMenu->addMenu("File");
  File->setObjectName("File");
  File_Open = item(File, "File_Open", "Open");
  File_Save = item(File, "File_Save", "Save");
  File_Saveas = item(File, "File_Saveas", "Save as...");
  File_Print = item(File, "File_Print", "Print");
  File_Txfromfile = item(File, "File_Txfromfile", "Tx from File");
  Receive_extended = item(File, "Receive_extended", "Receive PAR EXT");
  Save_extended = item(File, "Save_extended", "Save PAR EXT");
  Receive_allext = item(File, "Receive_allext", "Receive ALL EXT");
  SaveALLEXT = item(File, "SaveALLEXT", "Save ALL EXT");
  Memory = MainMenu->addMenu("Memory");
  Memory->setObjectName("Memory");
  Memory_Receive = item(Memory, "Memory_Receive", "Receive");
  Memory_Store = item(Memory, "Memory_Store", "Store");
  Memory_Restore = item(Memory, "Memory_Restore", "Restore");
  RestoreParameters1 = item(Memory, "RestoreParameters1", "Restore Default Parameters");
  Customer = item(nullptr, "Customer", "Customer Default");
}

void TParamForm::BuildSheets() {
  ParamControl = new QTabWidget(this);
  ParamControl->setObjectName("ParamControl");
  ParamControl->setDocumentMode(true);
  // Builds one sheet, grid and scroll bar per menu entry, with the menu index used as both grid
  // tag and bar tag.
  for (int i = 0; i < paramgrid::kMenuCount; ++i) {
    const auto& m = paramgrid::Menus()[static_cast<std::size_t>(i)];
    auto* sheet = new TabSheet(m.sheet, m.sheetCaption);
    auto* grid = new ParamGrid(sheet, i);
    grid->setObjectName(QString::fromLatin1(m.grid));
    // PChGrid is enabled at design time, the other grids are not.
    grid->setEnabled(i == 0);
    SetHeading(grid);
    auto* bar = new QScrollBar(Qt::Vertical, sheet);
    bar->setObjectName(QString::fromLatin1(m.scrollBar));
    bar->setProperty("tag", i);
    // The bar starts with range 1..1 and hidden; UpdateScrollBar shows it once the rows no longer
    // fit.
    bar->setRange(1, 1);
    bar->hide();
    // The lambda reads the arrays that are filled just below, so it works from the first resize
    // on. The grid keeps its width and takes the sheet's height.
    sheet->onResize = [this, i] {
      ParamGrid* g = Grids[static_cast<std::size_t>(i)];
      QScrollBar* b = Scrolls[static_cast<std::size_t>(i)];
      QWidget* s = Sheets[static_cast<std::size_t>(i)];
      g->setGeometry(0, 0, g->width(), s->height());
      b->setGeometry(g->width(), 0, kScrollBarWidth, s->height());
    };
    Sheets[static_cast<std::size_t>(i)] = sheet;
    Grids[static_cast<std::size_t>(i)] = grid;
    Scrolls[static_cast<std::size_t>(i)] = bar;
    ParamControl->addTab(sheet, ui::ToQString(m.sheetCaption));

    connect(bar, &QScrollBar::valueChanged, this, [this, i] { VscrollChange(i); });
    connect(grid, &QTableWidget::currentCellChanged, this,
            [this, grid](int row, int column) { SetGridSelectCell(grid, column, row); });
    connect(grid, &QTableWidget::cellClicked, this,
            [this, grid](int row, int column) { SetGridSelectCell(grid, column, row); });
    grid->onDoubleClick = [this, grid](QPoint pos) {
      // The double-click point is mapped from the viewport to form coordinates before
      // PChGridDblClick receives it.
      PChGridDblClick(grid, grid->viewport()->mapTo(this, pos));
    };
    grid->onMouseMove = [this, grid](QPoint pos) { SetGridMouseMove(grid, pos); };
    grid->onWheel = [this, grid](int delta) {
      // The top row may go up to the bar's maximum, or only 1 while the bar is hidden. Wheeling
      // towards the user (delta < 0) moves it down one row: with a maximum of 5 and a top row of
      // 5, the step to 6 is refused.
      const int hidden = Scrolls[static_cast<std::size_t>(grid->Tag())]->isHidden()
                             ? 1
                             : Scrolls[static_cast<std::size_t>(grid->Tag())]->maximum();
      const int top = grid->TopRow() + (delta < 0 ? 1 : -1);
      if (top >= 1 && top <= hidden) grid->SetTopRow(top);
      // The bar is synced to the new top row even when the step was refused.
      GridMouseWheel(grid);
    };
  }
  connect(ParamControl, &QTabWidget::currentChanged, this, [this] { ParamControlChange(); });
}

// The vertical layout stacks the tab widget, the communication label, the progress bar, the alarm
// panel, the memo and the button row; only the tab widget stretches.
void TParamForm::BuildPanels() {
  auto label = [](QWidget* parent, const char* name, const char* text) {
    auto* l = new QLabel(ui::ToQString(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
  };
  auto button = [](QWidget* parent, const char* name, const char* text, int width) {
    auto* b = new QPushButton(ui::ToQString(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Buttons get their size here; FormResize gives the buttons on the button row their x
    // positions.
    b->resize(width, 34);
    return b;
  };

  CommLabel = label(this, "CommLabel", "");
  CommLabel->setAlignment(Qt::AlignCenter);
  CommLabel->hide();
  ParamBar = new QProgressBar(this);
  ParamBar->setObjectName("ParamBar");
  ParamBar->setRange(0, 100);
  ParamBar->setValue(0);

  AlarmPanel = new QFrame(this);
  AlarmPanel->setObjectName("AlarmPanel");
  auto* alarmRow = new QHBoxLayout(AlarmPanel);
  AlarmTitle = label(AlarmPanel, "AlarmTitle", "ALARM:");
  AlSecLabel = label(AlarmPanel, "AlSecLabel", "");
  PanelChk = new QFrame(AlarmPanel);
  PanelChk->setObjectName("PanelChk");
  auto* chkRow = new QHBoxLayout(PanelChk);
  ChkTitle = label(PanelChk, "ChkTitle", "Parameter Checksum:");
  LabelChk = label(PanelChk, "LabelChk", "");
  chkRow->addWidget(ChkTitle);
  chkRow->addWidget(LabelChk);
  PanelChk->hide();
  PcCh = button(AlarmPanel, "PcCh", "&Store", 120);
  alarmRow->addWidget(AlarmTitle);
  alarmRow->addWidget(AlSecLabel, 1);
  alarmRow->addWidget(PanelChk);
  alarmRow->addWidget(PcCh);

  DBMemoParam = new QPlainTextEdit(this);
  DBMemoParam->setObjectName("DBMemoParam");
  DBMemoParam->setReadOnly(true);
  DBMemoParam->hide();

  ButtonPanel = new QFrame(this);
  ButtonPanel->setObjectName("ButtonPanel");
  // With a fixed height of 44, the 34-high buttons placed at y 5 fit inside it.
  ButtonPanel->setFixedHeight(44);
  ChPc = button(ButtonPanel, "ChPc", "&Receive", 120);
  ButtonReceiveCache = button(ButtonPanel, "ButtonReceiveCache", "&Receive Cache", 153);
  // This button stays hidden; FormActivate, OkPulsanti and CancClick change only whether it is
  // enabled.
  ButtonReceiveCache->hide();
  ButtonReceiveCache->setEnabled(false);
  FreezeButton = button(ButtonPanel, "FreezeButton", "&Freeze", 120);
  FreezeButton->hide();
  FreezeButton->setEnabled(false);
  Canc = button(ButtonPanel, "Canc", "&Close", 120);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->setMenuBar(MainMenu);
  layout->addWidget(ParamControl, 1);
  layout->addWidget(CommLabel);
  layout->addWidget(ParamBar);
  layout->addWidget(AlarmPanel);
  layout->addWidget(DBMemoParam);
  layout->addWidget(ButtonPanel);
}

void TParamForm::ConnectCommands() {
  // The sender is passed along so that ChPcClick can tell the cache button from the other receive
  // commands.
  connect(ChPc, &QPushButton::clicked, this, [this] { ChPcClick(ChPc); });
  connect(ButtonReceiveCache, &QPushButton::clicked, this, [this] { ChPcClick(ButtonReceiveCache); });
  connect(Memory_Receive, &QAction::triggered, this, [this] { ChPcClick(Memory_Receive); });
  connect(PcCh, &QPushButton::clicked, this, [this] { PcChClick(); });
  connect(Memory_Store, &QAction::triggered, this, [this] { PcChClick(); });
  connect(Memory_Restore, &QAction::triggered, this, [this] { CaReClick(); });
  connect(Canc, &QPushButton::clicked, this, [this] { CancClick(); });
  connect(FreezeButton, &QPushButton::clicked, this, [this] { FreezeButtonClick(); });
  connect(Customer, &QAction::triggered, this, [this] { CustomerClick(); });
  connect(RestoreParameters1, &QAction::triggered, this, [this] { RestoreParameters1Click(); });
  // A parameter file is opened from File Open and from the hidden Tx from File.
  connect(File_Open, &QAction::triggered, this, [this] { DiPcClick(File_Open); });
  connect(File_Print, &QAction::triggered, this, [this] { PcPrintClick(File_Print); });
  connect(File_Txfromfile, &QAction::triggered, this, [this] { DiPcClick(File_Txfromfile); });
  connect(File_Save, &QAction::triggered, this, [this] { FileSaveClick(File_Save); });
  connect(Receive_extended, &QAction::triggered, this, [this] { Receive_extendedClick(this); });
  connect(Save_extended, &QAction::triggered, this, [this] { Save_extendedClick(this); });
  connect(Receive_allext, &QAction::triggered, this, [this] { Receive_allextClick(this); });
  connect(SaveALLEXT, &QAction::triggered, this, [this] { Save_allextClick(this); });
}

// Heading cells are enabled but not selectable and use the fixed colour; the column 2 heading
// stays blank.
void TParamForm::SetHeading(ParamGrid* grid) {
  for (int c = 0; c < 3; ++c) {
    auto* item = new QTableWidgetItem();
    item->setBackground(kFixedColour);
    item->setFlags(Qt::ItemIsEnabled);
    grid->setItem(0, c, item);
  }
  grid->item(0, 0)->setText(ui::ToQString(ShownLanguageText(TxtParameterName)));
  grid->item(0, 1)->setText(ui::ToQString(ShownLanguageText(TxtParameterValue)));
}

// The language texts set the sheets' group box titles, and this copies each title to its tab.
void TParamForm::SyncSheetCaptions() {
  for (int i = 0; i < paramgrid::kMenuCount; ++i)
    ParamControl->setTabText(ParamControl->indexOf(Sheets[static_cast<std::size_t>(i)]),
                             Sheets[static_cast<std::size_t>(i)]->title());
}

// ---- grids ----------------------------------------------------------------

TParamForm::MenuPointers TParamForm::PuntatoriMenu(int index) const {
  // The SDO menu code is filled in even for an index out of range; the other pointers then keep
  // their defaults.
  MenuPointers p;
  p.sdoCode = paramgrid::SdoMenuCode(index);
  if (index < 0 || index >= paramgrid::kMenuCount) return p;
  const auto i = static_cast<std::size_t>(index);
  p.sheet = Sheets[i];
  p.remoteCode = paramgrid::Menus()[i].remoteCode;
  p.scrollBar = Scrolls[i];
  p.grid = Grids[i];
  return p;
}

// Returns kNoMenu for a null pointer or for an object that is not one of the grids.
int TParamForm::MenuFromPuntaGridPuntatoriMenu(const QObject* grid) const {
  for (int i = 0; i < paramgrid::kMenuCount; ++i)
    if (grid != nullptr && grid == Grids[static_cast<std::size_t>(i)]) return i;
  return paramgrid::kNoMenu;
}

// Gathers MenuPresent and MenuAccess for the 15 menus; VisibleSheets decides which tabs to show.
void TParamForm::SetVisibleSheet(bool allMenus, bool firstSixOnly) {
  std::array<bool, 15> present{}, allowed{};
  for (std::size_t i = 0; i < 15; ++i) {
    present[i] = MenuPresent[i] != 0;
    allowed[i] = MenuAccess[i].shown;
  }
  const auto shown = VisibleSheets(allMenus, firstSixOnly, present, allowed);
  for (std::size_t i = 0; i < 15; ++i) ParamControl->setTabVisible(ParamControl->indexOf(Sheets[i]), shown[i]);
}

void TParamForm::ScriviParametri_corvan(bool defer) {
  // The deferred form only arms the timer with tag 0, and TimerGraphicElaborationTimer rebuilds
  // later.
  if (defer) {
    BuildLater(0);
    return;
  }
  SetVisibleSheet(false, false);
  {
    // The model is built while the record list is locked; the widgets are updated only after the
    // lock is released.
    auto lock = RecordsLock();
    build_ = paramgrid::BuildSdoGrids(ParameterList, ParameterCount, MenuPresent, MenuNames, MenuNameCount);
  }
  ShowBuild(paramgrid::kMenuCount);
}

void TParamForm::ScriviParametri(bool defer) {
  if (defer) {
    BuildLater(1);
    return;
  }
  // The remote protocol may show only the first six sheets and builds only kRemoteMenuCount menus.
  SetVisibleSheet(false, true);
  {
    auto lock = RecordsLock();
    build_ = paramgrid::BuildRemoteGrids(ParameterList, ParameterCount, MenuPresent, MenuParameterCount,
                                         ControllerAddress.load());
  }
  ShowBuild(paramgrid::kRemoteMenuCount);
}

// The timer turns itself off on its first tick, so each BuildLater call leads to a single rebuild.
void TParamForm::BuildLater(int tag) {
  timerGraphicTag_ = tag;
  TimerGraphicElaboration->SetEnabled(true);
}

void TParamForm::ShowBuild(int menus) {
  // The old selection is cleared first, because the rows it referred to are about to be rebuilt.
  UpdateGridSelection(true, nullptr, 0);
  for (int i = 0; i < menus; ++i) ShowGrid(i, build_.menus[static_cast<std::size_t>(i)]);
  // A negative activePage leaves the current tab as it is.
  if (build_.activePage >= 0) ParamControl->setCurrentWidget(Sheets[static_cast<std::size_t>(build_.activePage)]);
  // Every bar is updated, including those of menus this build did not fill.
  for (int i = 0; i < paramgrid::kMenuCount; ++i) UpdateScrollBar(i);
  ApplyControlVisibility();
}

void TParamForm::RefreshParamRow(std::int32_t index) {
  int menu = 0;
  int row = 0;
  std::string value;
  std::vector<std::string> texts;
  int chosen = -1;
  bool fillCombo = false;
  {
    // Copies what it needs under the lock; widgets are touched only after the lock is released.
    auto lock = RecordsLock();
    if (index < 0 || static_cast<std::size_t>(index) >= ParameterList.size()) return;
    const ParameterRecord& r = ParameterList[static_cast<std::size_t>(index)];
    menu = PosMenu(r.MenuCode);
    // TabIndex counts from 0, and grid rows count from 1 below the heading.
    row = r.TabIndex + 1;
    value = r.ValueText;
    // A combo box that waited for its texts gets them from the walk.
    fillCombo = index == SelectedParam && !GridReady;
    if (fillCombo) {
      // Takes texts 0 to Raw[2] inclusive, as far as EnumTexts reaches: with Raw[2] 3, up to four
      // texts.
      for (std::size_t k = 0; k <= r.Raw[2] && k < r.EnumTexts.size(); ++k) texts.push_back(TogliVuotiP(r.EnumTexts[k]));
      chosen = r.Raw[0];
    }
  }
  if (fillCombo) {
    GridReady = 1;
    const auto& rows = controls_[static_cast<std::size_t>(menu)];
    if (static_cast<std::size_t>(ComboFetchRow) < rows.size())
      if (auto* box = qobject_cast<QComboBox*>(rows[static_cast<std::size_t>(ComboFetchRow)].main)) {
        // The refill emits no signals, so it cannot start a BoxChange.
        const QSignalBlocker block(box);
        box->clear();
        for (const std::string& text : texts) box->addItem(ui::ToQString(text));
        // An index the box does not have leaves it with no selection.
        box->setCurrentIndex(chosen < box->count() ? chosen : -1);
        box->setEnabled(true);
      }
  }
  SetGridValue(menu, row, value);
}

void TParamForm::ShowGrid(int menu, const paramgrid::MenuGrid& model) {
  const auto m = static_cast<std::size_t>(menu);
  ParamGrid* grid = Grids[m];
  // Destroys the old in-row controls before any rows are dropped.
  for (int row = 1; row < grid->rowCount(); ++row) destroy_obj(row, grid);
  grid->setEnabled(model.enabled);
  if (!model.caption.empty()) {
    Sheets[m]->setTitle(ui::ToQString(model.caption));
    SyncSheetCaptions();
  }
  // Shrinking to two rows and growing again discards the old rows; the grid never has fewer than
  // the heading plus one row.
  grid->setRowCount(2);
  grid->setRowCount(std::max(2, model.rowCount));
  SetHeading(grid);
  grid->SetTopRow(1);
  controls_[m].assign(static_cast<std::size_t>(grid->rowCount()), RowControls{});
  for (int r = 1; r < grid->rowCount(); ++r) {
    grid->setItem(r, 0, new QTableWidgetItem());
    grid->setItem(r, 1, new QTableWidgetItem());
  }
  for (std::size_t k = 0; k < model.rows.size(); ++k) {
    const int row = static_cast<int>(k) + 1;
    // Model rows beyond the grid's row count are not shown.
    if (row >= grid->rowCount()) break;
    const paramgrid::GridRow& r = model.rows[k];
    grid->item(row, 0)->setText(ui::ToQString(r.name));
    grid->item(row, 1)->setText(ui::ToQString(r.value));
    switch (r.control) {
      case paramgrid::Control::PlusMinus: InsertButton(row, menu); break;
      case paramgrid::Control::Acquire: InsertAcquire(row, menu); break;
      case paramgrid::Control::Combo: InsertComBox(row, menu); break;
      case paramgrid::Control::Table: InsertTab(row, menu); break;
      case paramgrid::Control::None: break;
    }
  }
}

void TParamForm::UpdateScrollBar(int menu) {
  const auto m = static_cast<std::size_t>(menu);
  const auto range = paramgrid::ScrollFor(Grids[m]->rowCount(), Grids[m]->VisibleRowCount());
  QScrollBar* bar = Scrolls[m];
  if (range.shown) {
    // The signals are blocked so that a value clamped by setRange does not call VscrollChange.
    const QSignalBlocker block(bar);
    bar->setRange(range.minimum, range.maximum);
    bar->resize(kScrollBarWidth, bar->height());
    bar->show();
  } else {
    bar->hide();
  }
}

void TParamForm::TimerGraphicElaborationTimer() {
  TimerGraphicElaboration->SetEnabled(false);
  if (timerGraphicTag_ == 1) ScriviParametri(false);
  else ScriviParametri_corvan(false);
}

void TParamForm::OkGriglia() {
  // A grid is enabled exactly when its menu is present.
  for (std::size_t i = 0; i < Grids.size(); ++i) Grids[i]->setEnabled(MenuPresent[i] != 0);
}

void TParamForm::KoGriglia() {
  for (ParamGrid* g : Grids) g->setEnabled(false);
}

// Empties every grid, hides every bar and resets the build and edit flags. With build_ cleared,
// RecordAt gives -1 for every SDO row.
void TParamForm::CancellaGriglia() {
  for (std::size_t i = 0; i < Grids.size(); ++i) {
    QScrollBar* bar = Scrolls[i];
    {
      const QSignalBlocker block(bar);
      bar->setMaximum(1);
    }
    bar->resize(kScrollBarWidth, bar->height());
    bar->hide();
    ParamGrid* grid = Grids[i];
    grid->SetTopRow(1);
    for (int row = 1; row < grid->rowCount(); ++row) {
      for (int c = 0; c < 2; ++c)
        if (QTableWidgetItem* item = grid->item(row, c)) item->setText({});
      destroy_obj(row, grid);
    }
  }
  build_ = paramgrid::GridBuild{};
  ComboFetchRow = 0;
  GridReady = 1;
  EditLocked = 0;
  UpdateGridSelection(true, nullptr, 0);
}

// Leaves each grid with the heading and a single empty row; controls_ shrinks to match.
void TParamForm::CancRigheVuote() {
  for (ParamGrid* grid : Grids) {
    grid->setRowCount(2);
    for (int c = 0; c < 3; ++c) grid->setItem(1, c, new QTableWidgetItem());
    controls_[static_cast<std::size_t>(grid->Tag())].resize(2);
  }
}

void TParamForm::SetGridValue(int menu, int row, const std::string& text) {
  if (menu < 0 || menu >= paramgrid::kMenuCount) return;
  ParamGrid* grid = Grids[static_cast<std::size_t>(menu)];
  if (row < 1 || row >= grid->rowCount()) return;
  if (!grid->item(row, 1)) grid->setItem(row, 1, new QTableWidgetItem());
  grid->item(row, 1)->setText(ui::ToQString(text));
}

// The remote protocol derives the record from the menu counts. SDO looks it up in the built row
// model at row-1, and gives -1 outside it.
std::int32_t TParamForm::RecordAt(int menu, int row) const {
  if (!Sdo()) return paramgrid::RemoteRecord(menu, row, MenuParameterCount, ParameterCount);
  if (menu < 0 || menu >= paramgrid::kMenuCount || row < 1) return -1;
  const auto& rows = build_.menus[static_cast<std::size_t>(menu)].rows;
  if (static_cast<std::size_t>(row) > rows.size()) return -1;
  return rows[static_cast<std::size_t>(row - 1)].record;
}

// Controls live in this container in column 2; its translucent background lets the cell colour
// show through.
QWidget* TParamForm::RowContainer(int row, ParamGrid* grid) {
  auto* container = new QWidget();
  container->setAttribute(Qt::WA_TranslucentBackground);
  grid->setCellWidget(row, 2, container);
  return container;
}

// Adds a hidden button to the row's cell that records the kind of control in its "tag" property;
// it does nothing when the row has no cell widget.
void TParamForm::AddKindMarker(int row, ParamGrid* grid, paramgrid::Control kind) {
  QWidget* cell = grid->cellWidget(row, 2);
  if (!cell) return;
  auto* marker = new QPushButton(cell);
  marker->setObjectName("KindMarker");
  marker->setProperty("tag", static_cast<int>(kind));
  marker->hide();
}

void TParamForm::InsertButton(int row, int menu) {
  ParamGrid* grid = Grids[static_cast<std::size_t>(menu)];
  QWidget* cell = RowContainer(row, grid);
  const auto place = paramgrid::PlaceControls(paramgrid::Control::PlusMinus, 0, row, row, kRowHeight, 0, 0);
  RowControls rc;
  rc.kind = paramgrid::Control::PlusMinus;
  // The minus button is stored as main and the plus button as plus; their tags differ only by the
  // plus flag.
  for (bool plus : {false, true}) {
    auto* b = new QToolButton(cell);
    b->setIcon(ImageList1[plus ? 0 : 1]);
    b->setGeometry(plus ? place.plusLeft : place.left, 1, 40, 22);
    const std::int32_t tag = paramgrid::ControlTag(paramgrid::Control::PlusMinus, menu, row, plus);
    b->setProperty("tag", tag);
    // One press is one step: the mouse down steps, the click adds nothing.
    connect(b, &QToolButton::pressed, this, [this, tag] { ButtonContChange(tag, true); });
    connect(b, &QToolButton::released, this, [this] { ButtonContStop(); });
    (plus ? rc.plus : rc.main) = b;
  }
  controls_[static_cast<std::size_t>(menu)][static_cast<std::size_t>(row)] = rc;
  AddKindMarker(row, grid, rc.kind);
}

void TParamForm::InsertAcquire(int row, int menu) {
  ParamGrid* grid = Grids[static_cast<std::size_t>(menu)];
  QWidget* cell = RowContainer(row, grid);
  auto* b = new QPushButton(ui::ToQString(ShownLanguageText(TxtAcquire)), cell);
  b->setGeometry(paramgrid::PlaceControls(paramgrid::Control::Acquire, 0, row, row, kRowHeight, 0, 0).left, 1, 114,
                 22);
  const std::int32_t tag = paramgrid::ControlTag(paramgrid::Control::Acquire, menu, row);
  b->setProperty("tag", tag);
  // Reacts on press alone; no release handler is connected.
  connect(b, &QPushButton::pressed, this, [this, tag] { ButtonContChange(tag, false); });
  controls_[static_cast<std::size_t>(menu)][static_cast<std::size_t>(row)] = {paramgrid::Control::Acquire, b,
                                                                                nullptr};
  AddKindMarker(row, grid, paramgrid::Control::Acquire);
}

void TParamForm::InsertTab(int row, int menu) {
  ParamGrid* grid = Grids[static_cast<std::size_t>(menu)];
  QWidget* cell = RowContainer(row, grid);
  auto* b = new QPushButton("Table", cell);
  b->setGeometry(paramgrid::PlaceControls(paramgrid::Control::Table, 0, row, row, kRowHeight, 0, 0).left, 1, 114, 22);
  const std::int32_t tag = paramgrid::ControlTag(paramgrid::Control::Table, menu, row);
  b->setProperty("tag", tag);
  connect(b, &QPushButton::pressed, this, [this, tag] { ButtonContChange(tag, false); });
  controls_[static_cast<std::size_t>(menu)][static_cast<std::size_t>(row)] = {paramgrid::Control::Table, b, nullptr};
  AddKindMarker(row, grid, paramgrid::Control::Table);
}

void TParamForm::InsertComBox(int row, int menu) {
  ParamGrid* grid = Grids[static_cast<std::size_t>(menu)];
  QWidget* cell = RowContainer(row, grid);
  auto* box = new QComboBox(cell);
  // 130 wide where the cell has room, else as wide as the cell: it must not
  // reach into the next row or past the grid.
  const int left = paramgrid::PlaceControls(paramgrid::Control::Combo, 0, row, row, kRowHeight, 0, 0).left;
  // For example, with a column width of 100 and a left of 4, the box is min(130, 95) = 95 wide.
  box->setGeometry(left, 0, std::min(130, grid->columnWidth(2) - 1 - left), kRowHeight - 1);
  const std::int32_t tag = paramgrid::ControlTag(paramgrid::Control::Combo, menu, row);
  box->setProperty("tag", tag);
  // Items and the current index come from the model row, when one exists.
  if (static_cast<std::size_t>(row - 1) < build_.menus[static_cast<std::size_t>(menu)].rows.size()) {
    const auto& model = build_.menus[static_cast<std::size_t>(menu)].rows[static_cast<std::size_t>(row - 1)];
    const QSignalBlocker block(box);
    for (const std::string& text : model.comboItems) box->addItem(ui::ToQString(text));
    box->setCurrentIndex(model.comboIndex < box->count() ? model.comboIndex : -1);
  }
  box->setEnabled(true);
  connect(box, &QComboBox::activated, this,
          [this, tag, box](int index) { BoxChange(tag, index, ui::FromQString(box->currentText())); });
  // Entering the box: the remote protocol fetches its texts then.
  box->installEventFilter(this);
  controls_[static_cast<std::size_t>(menu)][static_cast<std::size_t>(row)] = {paramgrid::Control::Combo, box,
                                                                                nullptr};
  AddKindMarker(row, grid, paramgrid::Control::Combo);
}

bool TParamForm::eventFilter(QObject* watched, QEvent* event) {
  // Only the remote protocol acts when focus comes in; every event is then passed on to the base
  // class.
  if (event->type() == QEvent::FocusIn && !Sdo())
    if (auto* box = qobject_cast<QComboBox*>(watched))
      BoxChange(box->property("tag").toInt(), box->currentIndex(), ui::FromQString(box->currentText()));
  return QWidget::eventFilter(watched, event);
}

// Hides every control of the grid; ApplyControlVisibility shows again those that belong on visible
// rows.
void TParamForm::hide_obj(ParamGrid* grid) {
  for (const RowControls& rc : controls_[static_cast<std::size_t>(grid->Tag())]) {
    if (rc.kind == paramgrid::Control::None) continue;
    if (rc.main) rc.main->hide();
    if (rc.plus) rc.plus->hide();
  }
}

void TParamForm::destroy_obj(int row, ParamGrid* grid) {
  auto& rows = controls_[static_cast<std::size_t>(grid->Tag())];
  if (row < 0) return;
  // Qt deletes the removed container, and the controls inside it go with it. Resetting the entry
  // keeps controls_ from pointing at deleted widgets.
  if (grid->cellWidget(row, 2)) grid->removeCellWidget(row, 2);
  if (static_cast<std::size_t>(row) < rows.size()) rows[static_cast<std::size_t>(row)] = RowControls{};
}

void TParamForm::ApplyControlVisibility() {
  // The in-grid controls show exactly when values may be changed.
  const bool visible = ChangeRight();
  for (std::size_t m = 0; m < controls_.size(); ++m) {
    ParamGrid* grid = Grids[m];
    for (std::size_t r = 0; r < controls_[m].size(); ++r) {
      const RowControls& rc = controls_[m][r];
      if (rc.kind == paramgrid::Control::None) continue;
      // Controls on rows scrolled out of view stay hidden.
      const bool shown = visible && !grid->isRowHidden(static_cast<int>(r));
      if (rc.main) rc.main->setVisible(shown);
      if (rc.plus) rc.plus->setVisible(shown);
    }
  }
}

void TParamForm::PaintRow(ParamGrid* grid, int row, bool selected) {
  if (!grid || row < 1 || row >= grid->rowCount()) return;
  for (int c = 0; c < 2; ++c) {
    QTableWidgetItem* item = grid->item(row, c);
    if (!item) continue;
    // An empty brush restores the default background.
    item->setBackground(selected ? QBrush(kHighlight) : QBrush());
  }
}

void TParamForm::UpdateGridSelection(bool clear, ParamGrid* grid, int row) {
  if (clear) {
    PaintRow(selectedGrid_, selectedRow_, false);
    selectedRow_ = previousSelectedRow_ = -1;
    selectedGrid_ = nullptr;
    return;
  }
  // Un-paints the previous row, which may be on another grid, and paints the new one.
  previousSelectedRow_ = selectedRow_;
  PaintRow(selectedGrid_, previousSelectedRow_, false);
  selectedRow_ = row;
  selectedGrid_ = grid;
  PaintRow(grid, row, true);
}

void TParamForm::SetGridMouseMove(ParamGrid* grid, QPoint pos) {
  const auto cell = paramgrid::CellAt(pos.x(), pos.y(), grid->DefaultRowHeight(), grid->columnWidth(0));
  // CellAt counts visible rows with the heading as 0, and TopRow shifts that count: visible row 2
  // at top row 5 is grid row 6.
  const int row = cell.row + grid->TopRow() - 1;
  const QTableWidgetItem* item = cell.row > 0 && row < grid->rowCount() ? grid->item(row, 0) : nullptr;
  const bool hand = cell.column == 0 && item && !item->text().isEmpty();
  grid->viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TParamForm::SetGridSelectCell(ParamGrid* grid, int column, int row) {
  // Only a click on a non-empty name in column 0 counts, and NameClickRow is set only when the row
  // maps to a record.
  if (column != 0 || row < 1 || row >= grid->rowCount()) return;
  const QTableWidgetItem* item = grid->item(row, 0);
  if (!item || item->text().isEmpty() || !ParameterListAllocated) return;
  if (RecordAt(grid->Tag(), row) >= 0) NameClickRow = row;
}

void TParamForm::VscrollChange(int menu) {
  ParamGrid* grid = Grids[static_cast<std::size_t>(menu)];
  grid->SetTopRow(Scrolls[static_cast<std::size_t>(menu)]->value());
  hide_obj(grid);
  // The repaint shows the controls of the rows now visible.
  ApplyControlVisibility();
  grid->viewport()->update();
}

void TParamForm::GridMouseWheel(ParamGrid* grid) {
  QScrollBar* bar = Scrolls[static_cast<std::size_t>(grid->Tag())];
  // The signals are blocked so that setValue does not re-enter VscrollChange.
  const QSignalBlocker block(bar);
  bar->setValue(grid->TopRow());
  ApplyControlVisibility();
}

void TParamForm::ParamControlChange() {
  UpdateGridSelection(true, nullptr, 0);
  Grids[0]->viewport()->update();
}

void TParamForm::FormResize() {
  // Lays out at once: not every window system sends the resize back, and the
  // first layout is on show, before the layout has placed the panels.
  if (width() < paramgrid::kMinWidth || height() < paramgrid::kMinHeight)
    resize(std::max(width(), paramgrid::kMinWidth), std::max(height(), paramgrid::kMinHeight));
  if (layout()) {
    layout()->invalidate();
    layout()->activate();
  }
  // Positions are computed for all four buttons, hidden ones included.
  const auto lefts = paramgrid::ButtonLefts(ButtonPanel->width());
  QPushButton* buttons[] = {ChPc, ButtonReceiveCache, FreezeButton, Canc};
  for (std::size_t i = 0; i < 4; ++i) buttons[i]->move(lefts[i], 5);
  GridResize();
}

void TParamForm::GridResize() {
  const int width = paramgrid::GridWidth(this->width());
  for (std::size_t i = 0; i < Grids.size(); ++i) {
    ParamGrid* grid = Grids[i];
    const auto cols = paramgrid::ValueColumnWidths(width, grid->columnWidth(2));
    grid->setGeometry(0, 0, width, Sheets[i]->height());
    grid->setColumnWidth(0, cols[0]);
    grid->setColumnWidth(1, cols[1]);
    Scrolls[i]->setGeometry(width, 0, kScrollBarWidth, Sheets[i]->height());
    // The rows that fit changed with the height; rows scrolled away stay
    // reachable.
    UpdateScrollBar(static_cast<int>(i));
    QScrollBar* bar = Scrolls[i];
    // Clamps the top row to the new maximum after a resize: top row 8 with a new maximum of 5
    // becomes 5.
    const int top = bar->isHidden() ? 1 : std::min(grid->TopRow(), bar->maximum());
    if (top != grid->TopRow()) {
      grid->SetTopRow(top);
      const QSignalBlocker block(bar);
      bar->setValue(top);
    }
  }
  ApplyControlVisibility();
}

// ---- commands -------------------------------------------------------------

void TParamForm::ChPcClick(QObject* sender) {
  // When the receive is ignored nothing changes, not even the label or the bar.
  if (paramcmd::ReceiveIgnored()) return;
  ReceiveFromCache = sender == ButtonReceiveCache ? 1 : 0;
  CommLabel->clear();
  CommLabel->show();
  ParamBar->show();
  // When a list is already loaded, the user must confirm, with Cancel as the default. A cancel
  // leaves the label and the bar shown.
  if (ParametersLoaded.load()) {
    ui::MessageRequest box;
    box.caption = ShownLanguageText(TxtCaptionAcquireWarning);
    box.text = ShownLanguageText(TxtAcquireQuery);
    box.icon = ui::MsgIcon::Warning;
    box.buttons = ui::Ok | ui::Cancel;
    box.defaultButton = ui::Cancel;
    if (ui::Ask(box) != ui::Ok) return;
    paramcmd::ReceiveDiscardingList();
  } else {
    paramcmd::ReceiveList();
  }
  ParamBar->setValue(0);
  CommLabel->clear();
}

void TParamForm::PcChClick() {
  // Store is disabled before the command runs.
  PcCh->setEnabled(false);
  paramcmd::Store();
}

void TParamForm::CaReClick() { paramcmd::Restore(); }

void TParamForm::CancClick() {
  // A reception still running is abandoned, and the receive buttons are restored before closing.
  // close() then runs FormClose through closeEvent.
  if (paramcmd::CloseAbandonsReception()) {
    paramcmd::AbandonReception();
    ChPc->setEnabled(true);
    ButtonReceiveCache->setEnabled(paramcmd::ReceiveCacheAllowed());
    ParamBar->setValue(0);
    CommLabel->clear();
  }
  close();
}

void TParamForm::FreezeButtonClick() {
  if (!paramcmd::FreezeAllowed()) return;
  // While frozen, the button restarts through the Start1Click seam; otherwise it sets the state
  // and calls the freeze seam. EndFreeze restores the caption.
  if (Frozen()) {
    if (const auto& restart = ParamFormSeams().Start1Click) restart();
    return;
  }
  freezeTag_ = 1;
  ConnectionState.store(kStateStartConnection);
  if (const auto& freeze = ParamFormSeams().FreezeConnection) freeze();
  CurrentOperation.store(Op::None);
  FreezeButton->setText("Unfreeze");
}

void TParamForm::EndFreeze() {
  freezeTag_ = 0;
  FreezeButton->setText("Freeze");
}

void TParamForm::CustomerClick() {
  // The customer window opens modally when it is a dialog, and modelessly otherwise.
  if (QWidget* customer = controls::TopLevel("CustDef")) {
    if (auto* dialog = qobject_cast<QDialog*>(customer))
      dialog->exec();
    else
      customer->show();
  }
}

std::function<void()>& TParamForm::ClearEepromHook() {
  // A single static hook is shared by every instance of the form.
  static std::function<void()> hook;
  return hook;
}

void TParamForm::RestoreParameters1Click() {
  if (ClearEepromHook()) ClearEepromHook()();
}

void TParamForm::ItemTableToFirstRow() {
  if (!AlarmTableOpen) return;
  dbase::Table& table = AlarmTable();
  table.First();
  std::string text;
  // Shows the first alarm item's description with carriage returns removed; an empty table shows
  // an empty memo.
  if (!table.Eof())
    for (char c : table.Memo("ITEM_DESC"))
      if (c != '\r') text += c;
  DBMemoParam->setPlainText(ui::ToQString(text));
}

void TParamForm::FormActivate() {
  // Runs on each show and on each window activation, so texts, tabs and controls follow the
  // current access rights and language.
  ButtonReceiveCache->setEnabled(paramcmd::ReceiveCacheAllowed());
  SetVisibleSheet(true, false);
  SetTextsParamForm(this, ParametersLoaded.load() != 0);
  SyncSheetCaptions();
  ApplyControlVisibility();
  ItemTableToFirstRow();
}

void TParamForm::FormClose() {
  // Closes the named child windows and asks for editing to end before the main window is shown
  // again.
  for (const char* name : {"Acqform", "AcqBattform", "PVaccForm"})
    if (QWidget* w = controls::TopLevel(name)) w->close();
  paredit::AskEndOfEditing();
  ItemTableToFirstRow();
  if (QWidget* main = controls::TopLevel("MainForm")) main->show();
}

void TParamForm::KoPulsanti() {
  for (QAction* a : {Memory_Restore, Memory_Store, Memory_Receive, File_Open, File_Txfromfile, File_Save, File_Print,
                     Customer})
    a->setEnabled(false);
  for (QPushButton* b : {PcCh, ChPc, ButtonReceiveCache}) b->setEnabled(false);
}

// With all false, only receiving and opening a file are enabled again.
void TParamForm::OkPulsanti(bool all) {
  for (QAction* a : {Memory_Receive, File_Open, File_Txfromfile}) a->setEnabled(true);
  ChPc->setEnabled(true);
  ButtonReceiveCache->setEnabled(paramcmd::ReceiveCacheAllowed());
  if (!all) return;
  for (QAction* a : {Memory_Restore, Memory_Store, File_Save, File_Print, Customer}) a->setEnabled(true);
  PcCh->setEnabled(true);
}

// ---- events -----------------------------------------------------------------

void TParamForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The layout is done before activation, so the panels are placed when FormActivate runs.
  FormResize();
  FormActivate();
}

bool TParamForm::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return QWidget::event(event);
}

void TParamForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TParamForm::closeEvent(QCloseEvent* event) {
  FormClose();
  QWidget::closeEvent(event);
}

// ---- TEepForm ---------------------------------------------------------------

TEepForm::TEepForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("EepForm");
  // The wait cursor stays for the whole life of the window; its texts are set again on each show
  // or activation.
  setWindowTitle(ui::ToQString(" Corvan - Save to Eeprom -"));
  Label1 = new QLabel(ui::ToQString("Saving parameter to EEPROM...."), this);
  Label1->setObjectName("Label1");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  setCursor(Qt::WaitCursor);
  resize(360, 90);
}

bool TEepForm::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show) SetTextsEepForm(this);
  return QWidget::event(event);
}
