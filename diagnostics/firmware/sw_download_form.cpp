/*
 * Shows the download machine's view in a Qt dialog and feeds the user's actions back into it.
 * Begin builds the machine's hooks from the shared DownloadSources, falling back to the CAN front
 * end and the access profile, then runs Open. A 40 ms timer then calls Tick once per timeout, and
 * ShowView copies the resulting DownloadView into the grid, panels, error line and close button.
 * Buttons, the node dialog, the password edit and the check box write back through Press or
 * straight into the view. The delegate paints every cell from the view rather than from the grid
 * items. FormClose stops the timer, closes the machine and wipes the password, and it runs from
 * both done and the destructor.
 */
#include "diagnostics/firmware/sw_download_form.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <charconv>
#include <utility>

#include "core/access/access_rules.h"
#include "core/can/front_end.h"
#include "foundation/secret_wipe.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/secret_text.h"

namespace {

// Kept equal to the machine's constant so the status column ShowView sets matches the width the
// machine assumes.
constexpr int kDefaultColumnWidth = swdownload::DownloadMachine::kDefaultColumnWidth;
// QDialog's own results are 0 for rejected and 1 for accepted, so the Abort button's 3 can be told
// apart from both.
constexpr int kDialogAbort = 3;  // the Abort button's modal result

// The whole text must be a decimal int. "12" gives 12, while "12a", "" and out-of-range text give
// nullopt, which GridFileClick turns into a starting value of 0.
std::optional<int> NumberOf(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Items are created on first use with only enabled and selectable flags, so the grid never opens
// an editor of its own; status cells get a bold font. setText is skipped when the text is
// unchanged, so the refresh on every tick does not report unchanged items as changed.
void SetCell(QTableWidget* grid, int row, int column, const std::string& text) {
  QTableWidgetItem* item = grid->item(row, column);
  if (!item) {
    item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (column == 2) {
      QFont bold = grid->font();
      bold.setBold(true);
      item->setFont(bold);
    }
    grid->setItem(row, column, item);
  }
  const QString shown = ui::ToQString(text);
  if (item->text() != shown) item->setText(shown);
}

}  // namespace

// One function-local instance is shared by every window. The wiring and tests fill it before
// Begin, and Begin's hooks refer to it rather than copying it.
DownloadSources& DownloadHooks() {
  static DownloadSources sources;
  return sources;
}

// Files is cleared first, so a cancelled dialog leaves it empty and Execute returns false.
bool PackageOpenDialog::Execute() {
  ui::FileRequest request;
  request.kind = ui::FileRequest::Kind::Open;
  request.filter = "Kovo File Software|*.q47";
  request.fileName = "*.q47";
  request.defaultExt = "q47";
  Files.clear();
  for (const auto& path : ui::AskFiles(request)) Files.push_back(path.string());
  return !Files.empty();
}

// Parented to the form, so Qt deletes the delegate together with the form.
DownloadGridDelegate::DownloadGridDelegate(TFSWDownload* form) : QStyledItemDelegate(form), form_(form) {}

// The model's 0-based row becomes the 1-based data row, and all painting goes through the form, so
// the default item drawing never runs.
void DownloadGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  form_->GridFileDrawCell(index.column(), index.row() + 1, painter, option.rect);
}

// machine_ stays null until Begin, which is why every handler below checks it first; the panels
// and the error line stay hidden until ShowView shows them.
TFSWDownload::TFSWDownload(QWidget* parent) : QDialog(parent) {
  setObjectName("FSWDownload");
  setWindowTitle(swdownload::kCaption);
  setModal(true);

  GridFile = new QTableWidget(0, 3, this);
  GridFile->setObjectName("GridFile");
  GridFile->setHorizontalHeaderLabels({"File Name", "Node", ""});
  GridFile->verticalHeader()->hide();
  GridFile->horizontalHeader()->setDefaultSectionSize(kDefaultColumnWidth);
  // Fixed sections, so the user cannot drag a column away from the widths ShowView sets.
  GridFile->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  GridFile->horizontalHeader()->setHighlightSections(false);
  // The header row's own colour (red 0xFF, green 0x91, blue 0x5B).
  GridFile->horizontalHeader()->setStyleSheet("QHeaderView::section { background-color: #FF915B; border: none; "
                                              "border-right: 1px solid gray; border-bottom: 1px solid gray; }");
  GridFile->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  GridFile->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GridFile->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GridFile->setSelectionMode(QAbstractItemView::SingleSelection);
  GridFile->setShowGrid(true);
  GridFile->setItemDelegate(new DownloadGridDelegate(this));
  // Tracking lets move events arrive with no button held, which GridFileMouseMove needs to switch
  // the cursor.
  GridFile->viewport()->setMouseTracking(true);
  GridFile->viewport()->installEventFilter(this);
  // cellPressed stores the cell, already 1-based, and the following cellClicked acts on it, so a
  // click uses the cell where the press began.
  connect(GridFile, &QTableWidget::cellPressed, this, [this](int row, int column) {
    GridFileSelectCell(column, row + 1);
  });
  connect(GridFile, &QTableWidget::cellClicked, this, [this](int, int) { GridFileClick(); });

  PanelPassWord = new QFrame(this);
  PanelPassWord->setObjectName("PanelPassWord");
  StaticText1 = new QLabel("PASSWORD:", PanelPassWord);
  StaticText1->setObjectName("StaticText1");
  // Shown as "#"; a secret edit copies and drags nothing, offers no menu
  // and keeps no history of the typed characters.
  MaskPassword = new ui::SecretLineEdit(PanelPassWord);
  MaskPassword->setObjectName("MaskPassword");
  MaskPassword->setStyleSheet("QLineEdit { lineedit-password-character: 35; }");
  // textEdited fires only for user typing, not for ShowView's setText, so the copy into the view
  // cannot loop. The old copy is wiped before it is replaced.
  connect(MaskPassword, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!machine_) return;
    foundation::WipeSecret(machine_->View().password);
    machine_->View().password = ui::FromQString(text);
  });
  FastDownload = new QCheckBox("FastDownload", PanelPassWord);
  FastDownload->setObjectName("FastDownload");
  FastDownload->setChecked(true);
  // The signal also fires from ShowView's setChecked, but then it writes back the value the view
  // already holds.
  connect(FastDownload, &QCheckBox::toggled, this, [this](bool on) {
    if (machine_) machine_->View().fastDownloadChecked = on;
  });
  auto* passwordRow = new QHBoxLayout(PanelPassWord);
  passwordRow->setContentsMargins(6, 4, 6, 4);
  passwordRow->addWidget(StaticText1);
  passwordRow->addWidget(MaskPassword, 1);
  passwordRow->addSpacing(12);
  passwordRow->addWidget(FastDownload);
  PanelPassWord->hide();

  PanelConfirm = new QFrame(this);
  PanelConfirm->setObjectName("PanelConfirm");
  Label1 = new QLabel("Are you sure to the Download?", PanelConfirm);
  Label1->setObjectName("Label1");
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);
  Label1->setAlignment(Qt::AlignCenter);
  Bok = new QPushButton("OK", PanelConfirm);
  Bok->setObjectName("Bok");
  Bok->setDefault(true);
  Bno = new QPushButton("&No", PanelConfirm);
  Bno->setObjectName("Bno");
  Badd = new QPushButton("   ADD FILE", PanelConfirm);
  Badd->setObjectName("Badd");
  Bremove = new QPushButton("   REMOVE FILE", PanelConfirm);
  Bremove->setObjectName("Bremove");
  for (QPushButton* b : {Bok, Bno, Badd, Bremove}) {
    // Only OK is auto-default, so Enter presses OK; all four buttons go through PanelConfermClick.
    b->setAutoDefault(b == Bok);
    connect(b, &QPushButton::clicked, this, [this, b] { PanelConfermClick(b); });
  }
  auto* confirm = new QVBoxLayout(PanelConfirm);
  confirm->setContentsMargins(6, 4, 6, 4);
  confirm->addWidget(Label1);
  auto* confirmButtons = new QHBoxLayout;
  confirmButtons->addWidget(Badd);
  confirmButtons->addWidget(Bremove);
  confirmButtons->addStretch(1);
  confirmButtons->addWidget(Bok);
  confirmButtons->addWidget(Bno);
  confirm->addLayout(confirmButtons);
  PanelConfirm->hide();

  Lerror = new QLabel("ERROR: ", this);
  Lerror->setObjectName("Lerror");
  Lerror_code = new QLabel("0000", this);
  Lerror_code->setObjectName("Lerror_code");
  Lerror_code->setFont(bold);
  QPalette red = Lerror_code->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  Lerror_code->setPalette(red);
  Lerror->hide();
  Lerror_code->hide();
  Bclose = new QPushButton("Cancel", this);
  Bclose->setObjectName("Bclose");
  Bclose->setAutoDefault(false);
  Bclose->hide();
  // Maps the view's close button to a dialog result: Close accepts, Abort ends with 3, and Cancel
  // or a window without a machine rejects. Each path ends in done, so FormClose runs.
  connect(Bclose, &QPushButton::clicked, this, [this] {
    if (!machine_) return reject();
    switch (machine_->View().closeButton) {
      case swdownload::CloseButton::Close: return accept();
      case swdownload::CloseButton::Abort: return done(kDialogAbort);
      case swdownload::CloseButton::Cancel: return reject();
    }
  });
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(Lerror);
  bottom->addWidget(Lerror_code);
  bottom->addStretch(1);
  bottom->addWidget(Bclose);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(GridFile, 1);
  layout->addWidget(PanelPassWord);
  layout->addWidget(PanelConfirm);
  layout->addLayout(bottom);

  TimerSwDw = new QTimer(this);
  TimerSwDw->setObjectName("TimerSwDw");
  TimerSwDw->setInterval(40);
  connect(TimerSwDw, &QTimer::timeout, this, &TFSWDownload::TimerSwDwTimer);

  resize(640, 300);
}

// The timer is a child object that still exists here, since Qt deletes children only after this
// body has run.
TFSWDownload::~TFSWDownload() { FormClose(); }

// Order matters. The old machine is closed before a new one takes its library, and the layout is
// activated so GridFile's width is the laid-out width before it is measured.
void TFSWDownload::Begin() {
  DownloadSources& sources = DownloadHooks();
  swdownload::DownloadHooks hooks;
  hooks.chooseFiles = [this] { return OpenDialog.Execute() ? OpenDialog.Files : std::vector<std::string>{}; };
  hooks.repaint = [this] { Repaint(); };
  hooks.closeWindow = [this] { reject(); };
  hooks.stopConnection = [&sources] {
    if (sources.StopConnection)
      sources.StopConnection();
    else
      CanFrontEnd::CommunicationError(2, 0);
  };
  hooks.adapterKind = [&sources] {
    return sources.AdapterKind ? sources.AdapterKind()
                               : static_cast<std::uint8_t>(CanFrontEnd::CurrentAdapterKind.load());
  };
  hooks.adapterArgs = [&sources] { return sources.AdapterArgs ? sources.AdapterArgs() : CanFrontEnd::AdapterArgs; };
  hooks.profilePassword = [&sources]() -> std::optional<std::string> {
    if (sources.DownloadPassword) return sources.DownloadPassword();
    if (Access.DownloadPasswordSet == 0) return std::nullopt;
    return Access.Profile.DownloadPassword;
  };
  FormClose();  // a window still holding a library from before lets it go first
  machine_ = std::make_unique<swdownload::DownloadMachine>(
      sources.MakeLibrary ? sources.MakeLibrary() : swdownload::MakeBurnexLibrary(), std::move(hooks));
  if (layout()) layout()->activate();
  // Room for the node and status columns and the scroll bar beside column 0.
  // Column 0 takes what the node and status columns leave of the grid.
  const int inside = GridFile->width() - 2 * GridFile->frameWidth() - GridFile->verticalScrollBar()->sizeHint().width();
  // Worked through: a 400 px grid with a 1 px frame and a 17 px scroll bar gives inside = 400 - 2
  // - 17 = 381, so gridWidth = 381 + 50 - 46 = 385.
  machine_->View().gridWidth = inside + 50 - 46;
  FastDownload->setChecked(true);
  // The files are those of the last OpenDialog.Execute, so the caller runs the dialog before
  // Begin. The timer starts only if Open left timerEnabled set.
  machine_->Open(OpenDialog.Files);
  ShowView();
  if (machine_->View().timerEnabled) TimerSwDw->start();
}

void TFSWDownload::TimerSwDwTimer() {
  // Tick can run a dialog with its own event loop, for example through chooseFiles; ticking_ drops
  // the timeouts that arrive meanwhile instead of nesting a second Tick.
  if (!machine_ || ticking_) return;
  ticking_ = true;
  machine_->Tick();
  ticking_ = false;
  if (!machine_) return;
  ShowView();
  // The machine clears timerEnabled to stop the ticking; the timer is stopped only after the view
  // has been shown.
  if (!machine_->View().timerEnabled) TimerSwDw->stop();
}

void TFSWDownload::PanelConfermClick(QPushButton* sender) {
  // A sender that matches none of the four buttons presses nothing.
  if (!machine_) return;
  if (sender == Bok) machine_->Press(swdownload::PanelButton::Ok);
  if (sender == Bno) machine_->Press(swdownload::PanelButton::No);
  if (sender == Badd) machine_->Press(swdownload::PanelButton::Add);
  if (sender == Bremove) machine_->Press(swdownload::PanelButton::Remove);
}

void TFSWDownload::GridFileSelectCell(int column, int row) {
  selectedColumn_ = column;
  selectedRow_ = row;
}

void TFSWDownload::GridFileClick() {
  // Edits only column 1, only data rows, and only while the view allows editing.
  if (!machine_ || selectedColumn_ != 1 || selectedRow_ <= 0 || !machine_->View().editable) return;
  auto& rows = machine_->View().rows;
  // The row may have been removed since it was pressed.
  if (selectedRow_ > static_cast<int>(rows.size())) return;
  const DownloadSources& sources = DownloadHooks();
  if (!sources.InsertValue) return;
  std::string& node = rows[static_cast<std::size_t>(selectedRow_ - 1)].node;
  // Capped at 127. A node that does not parse starts the dialog at 0, and a dialog that is not
  // confirmed leaves the node text unchanged.
  if (const auto value = sources.InsertValue(" Insert Node: ", 127, NumberOf(node).value_or(0))) {
    node = std::to_string(*value);
    ShowView();
  }
}

void TFSWDownload::GridFileMouseMove(int x, int y) {
  // rowAt gives -1 below the last row, so the empty area keeps the arrow cursor.
  const bool overNode = machine_ && machine_->View().editable && GridFile->columnAt(x) == 1 && GridFile->rowAt(y) >= 0;
  GridFile->viewport()->setCursor(overNode ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TFSWDownload::GridFileDrawCell(int column, int row, QPainter* painter, const QRect& rect) const {
  painter->save();
  // The cell is filled first, so rows the view does not know yet, such as those not trimmed yet,
  // still paint blank; save and restore are balanced on both return paths.
  painter->fillRect(rect, palette().color(QPalette::Base));
  const QRect inner = rect.adjusted(2, 0, -2, 0);
  painter->setPen(palette().color(QPalette::Text));
  const bool known = machine_ && row >= 1 && row <= static_cast<int>(machine_->View().rows.size());
  if (!known) {
    painter->restore();
    return;
  }
  const swdownload::DownloadView& view = machine_->View();
  const swdownload::FileRow& file = view.rows[static_cast<std::size_t>(row - 1)];
  const QString name = ui::ToQString(file.path);
  if (column == 0) {
    // The lime bar grows over the name, which stays readable through it.
    if (view.rowControls && file.progressWidth > 0)
      painter->fillRect(QRect(rect.left(), rect.top(), std::min(file.progressWidth, rect.width()), rect.height()),
                        QColor(0, 255, 0));
    painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(name, Qt::ElideMiddle, inner.width()));
  } else if (column == 1) {
    painter->drawText(inner, Qt::AlignCenter, ui::ToQString(file.node));
  } else if (column == 2 && view.rowControls) {
    const swdownload::StatusLook look = swdownload::LookOfStatus(file.status);
    QFont bold = painter->font();
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(look.red ? QColor(Qt::red) : palette().color(QPalette::Text));
    painter->drawText(rect.adjusted(0, 0, -1, 0), Qt::AlignCenter, look.text);
  }
  painter->restore();
}

void TFSWDownload::GridFileRemoveObj(int row) {
  // Row is 1-based, and rows out of range are ignored.
  if (row >= 1 && row <= GridFile->rowCount()) GridFile->removeRow(row - 1);
}

void TFSWDownload::FormClose() {
  // Stopped first, so no tick reaches a closed machine; FormClose can run again from the
  // destructor after done.
  TimerSwDw->stop();
  if (!machine_) return;
  machine_->Close();
  // The password goes with the window, its bytes overwritten (the library's
  // copy went with its close).
  foundation::WipeSecret(machine_->View().password);
  ui::WipeLineEdit(*MaskPassword);
}

void TFSWDownload::done(int result) {
  // accept, reject and done(3) all arrive here, so the machine is closed before the dialog hides.
  FormClose();
  QDialog::done(result);
}

void TFSWDownload::keyPressEvent(QKeyEvent* event) {
  // Escape never reaches QDialog's default reject; with neither button visible it does nothing.
  if (event->key() != Qt::Key_Escape) return QDialog::keyPressEvent(event);
  // Escape is the No button while it shows, else Close or Abort once offered.
  if (PanelConfirm->isVisible())
    Bno->click();
  else if (Bclose->isVisible())
    Bclose->click();
}

bool TFSWDownload::eventFilter(QObject* watched, QEvent* event) {
  if (watched == GridFile->viewport() && event->type() == QEvent::MouseMove) {
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    GridFileMouseMove(at.x(), at.y());
  }
  // Move events are only observed, never consumed.
  return QDialog::eventFilter(watched, event);
}

void TFSWDownload::Repaint() {
  // Painted now, before the library blocks; no events run, so nothing re-enters.
  ShowView();
  // update() in ShowView only schedules a paint; these calls paint at once.
  GridFile->viewport()->repaint();
  repaint();
}

void TFSWDownload::ShowView() {
  if (!machine_) return;
  const swdownload::DownloadView& view = machine_->View();
  setWindowTitle(ui::ToQString(view.caption));
  const int rows = static_cast<int>(view.rows.size());
  while (GridFile->rowCount() > rows) GridFileRemoveObj(GridFile->rowCount());
  if (GridFile->rowCount() < rows) GridFile->setRowCount(rows);
  for (int r = 0; r < rows; ++r) {
    const swdownload::FileRow& file = view.rows[static_cast<std::size_t>(r)];
    SetCell(GridFile, r, 0, file.path);
    SetCell(GridFile, r, 1, file.node);
    // The status cell shows its text; the number stays beside it.
    SetCell(GridFile, r, 2, view.rowControls ? swdownload::LookOfStatus(file.status).text : "");
    // The item exists, since SetCell has just created it if it was missing; the raw status number
    // is kept under UserRole.
    GridFile->item(r, 2)->setData(Qt::UserRole, file.status);
  }
  // A width of 0 leaves column 0 as it is.
  if (view.column0Width > 0) GridFile->setColumnWidth(0, view.column0Width);
  GridFile->setColumnWidth(1, view.column1Width);
  GridFile->setColumnWidth(2, kDefaultColumnWidth);
  GridFile->viewport()->update();

  PanelPassWord->setVisible(view.passwordPanel);
  // The edit's current text is copied only to compare it with the view, and the copy is wiped
  // afterwards whichever way the comparison goes.
  std::string shown = ui::FromQString(MaskPassword->text());
  if (shown != view.password) {
    ui::WipeLineEdit(*MaskPassword);
    MaskPassword->setText(ui::ToQString(view.password));
  }
  foundation::WipeSecret(shown);
  FastDownload->setVisible(view.fastDownloadOffered);
  if (FastDownload->isChecked() != view.fastDownloadChecked) FastDownload->setChecked(view.fastDownloadChecked);
  PanelConfirm->setVisible(view.confirmPanel);
  Lerror->setVisible(view.errorShown);
  // An empty error text shows as "0000".
  Lerror_code->setText(ui::ToQString(view.errorText.empty() ? std::string("0000") : view.errorText));
  Lerror_code->setVisible(view.errorShown);
  switch (view.closeButton) {
    case swdownload::CloseButton::Cancel: Bclose->setText("Cancel"); break;
    case swdownload::CloseButton::Close: Bclose->setText("Close"); break;
    case swdownload::CloseButton::Abort: Bclose->setText("Abort"); break;
  }
  Bclose->setVisible(view.closeShown);
}
