/*
 * Shows a loaded XML signal table in a grid and feeds the frames it receives to a background
 * decoder. The receive thread only puts frames into the decoder mailbox; the worker decodes them
 * against the table and the slot rows last handed to it, then posts a hand-over that runs
 * ShowValues on the user-interface thread. Clicking a row toggles it through the ToggleSlot hook,
 * and RefreshDecoding reads the slot rows back, repaints the held rows and gives the worker the
 * new pairing. Loading a file clears the slots first, replaces the table, refills the grid and
 * starts the worker.
 */
#include "canopen/load_xml_form.h"

#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/engine/reply_processor.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/ui_handoff.h"

namespace {

// The posted hand-over reaches the window only through this pointer, which the destructor nulls,
// so a hand-over that runs after the window is gone does nothing.
TFLoadXml* g_decoderWindow = nullptr;  // user-interface thread only

// These are the narrowest widths each column may have; FitColumns only widens beyond them.
constexpr std::array<int, xmldecoder::kColumns> kDesignWidths{165, 50, 144, 50, 50, 50, 50, 50, 50, 50, 50};
const QColor kHeldRow(0xD8, 0x60, 0x07);
const QColor kHoverRow(0xFB, 0xBC, 0x8E);

}  // namespace

// Rows held by a tester slot and the row under the mouse are filled; the
// header row looks like one; texts sit 2 pixels in from the cell's corner.
class LoadXmlGridDelegate : public QStyledItemDelegate {
 public:
  // Parented to the grid, so the delegate is deleted with it.
  explicit LoadXmlGridDelegate(TFLoadXml* window) : QStyledItemDelegate(window->Grid), window_(window) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int row = index.row();
    QColor fill = option.palette.color(QPalette::Base);
    // The header fill wins over a held fill, which wins over hover, which wins over selection. A
    // held row under the mouse therefore keeps the held colour.
    if (row == 0)
      fill = option.palette.color(QPalette::Button);
    else if (window_->heldRows_.count(row))
      fill = kHeldRow;
    else if (row == window_->hoverRow_)
      fill = kHoverRow;
    else if (option.state & QStyle::State_Selected)
      fill = option.palette.color(QPalette::Highlight);
    painter->fillRect(option.rect, fill);
    painter->setPen(option.palette.color(QPalette::Mid));
    // Only the bottom and right edges are drawn, so neighbouring cells share one line.
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(option.rect.adjusted(2, 2, -1, -1), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      index.data().toString());
  }

 private:
  TFLoadXml* window_;
};

XmlDecoderHooks& XmlDecoderWindowHooks() {
  static XmlDecoderHooks hooks;
  return hooks;
}

TFLoadXml::TFLoadXml(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FLoadXml");
  setWindowTitle("FLoadXml");
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName("MainMenu1");
  Load1 = MainMenu1->addAction("Load");
  Load1->setObjectName("Load1");

  // It starts as a header row plus one blank row, the same shape ShowTable gives an empty table.
  Grid = new QTableWidget(2, xmldecoder::kColumns, this);
  Grid->setObjectName("Grid");
  Grid->horizontalHeader()->hide();
  Grid->verticalHeader()->hide();
  Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 6);
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  Grid->setMouseTracking(true);
  Grid->viewport()->setMouseTracking(true);
  // Mouse tracking on the viewport makes MouseMove arrive without a pressed button; the filter
  // turns it into the hover row.
  Grid->viewport()->installEventFilter(this);
  Grid->setItemDelegate(new LoadXmlGridDelegate(this));
  // The grid stays disabled until a file has loaded.
  Grid->setEnabled(false);
  ShowTable({});

  auto* column = new QVBoxLayout(this);
  column->setMenuBar(MainMenu1);
  column->addWidget(Grid);
  resize(840, 420);

  connect(Load1, &QAction::triggered, this, [this] { Load1Click(); });
  // The signal gives (row, column), but GridSelectCell takes the column first.
  connect(Grid, &QTableWidget::cellClicked, this, [this](int row, int col) { GridSelectCell(col, row); });

  // This callback runs on the worker thread, so it only posts to the user-interface thread.
  worker_ = std::make_unique<xmldecoder::DecoderWorker>(xmldecoder::DecoderMailbox(), [] {
    // One hand-over waits at a time; it takes whatever is newest when it runs.
    ui::PostToUi([] {
      if (g_decoderWindow) g_decoderWindow->ShowValues();
    });
  });
  xmldecoder::DecoderMailbox().SetArmed(false);
  g_decoderWindow = this;
  // Receive runs on the receive thread and only stores the frame in the mailbox.
  SetFrameHook(FrameHook::XmlDecoder, &TFLoadXml::Receive);
}

TFLoadXml::~TFLoadXml() {
  if (g_decoderWindow == this) {
    // The hook is removed before the worker is joined, so no new frames arrive while it stops.
    SetFrameHook(FrameHook::XmlDecoder, nullptr);
    g_decoderWindow = nullptr;
  }
  xmldecoder::DecoderMailbox().SetArmed(false);
  worker_.reset();  // joins
}

void TFLoadXml::Receive(const CanFrame& frame) { xmldecoder::DecoderMailbox().Put(frame); }

bool TFLoadXml::DecodingArmed() const { return xmldecoder::DecoderMailbox().Armed(); }

void TFLoadXml::Load1Click() {
  ui::FileRequest request;
  request.kind = ui::FileRequest::Kind::Open;
  request.filter = "XML File (*.xml)|*.xml";
  request.defaultExt = "xml";
  const std::optional<std::filesystem::path> file = ui::AskFile(request);
  if (file) LoadFile(*file);
}

bool TFLoadXml::LoadFile(const std::filesystem::path& file) {
  // Read and scanned before anything changes: a bad file leaves the loaded table as it was.
  std::optional<xmldecoder::SignalTable> table = xmldecoder::LoadSignals(file);
  if (!table) {
    ui::Ask({"", "File Error", ui::MsgIcon::Error, ui::Ok});
    return false;
  }
  const XmlDecoderHooks& hooks = XmlDecoderWindowHooks();
  // The old slots point at rows of the old table, so they are cleared before the table changes.
  if (hooks.ClearPdoSlots) hooks.ClearPdoSlots();
  table_ = std::make_shared<const xmldecoder::SignalTable>(std::move(*table));
  ShowTable(*table_);
  Grid->setEnabled(true);
  if (hooks.ShowPdoGrid) {
    std::vector<std::string> rows;
    // Row 0 is included, so the list starts with the titles. Each entry is column 0 and column 2
    // joined by a dot, the same key GridSelectCell passes to ToggleSlot.
    for (int r = 0; r < Grid->rowCount(); ++r)
      rows.push_back(ui::FromQString(Grid->item(r, 0)->text()) + "." + ui::FromQString(Grid->item(r, 2)->text()));
    hooks.ShowPdoGrid(rows);
  }
  RefreshDecoding();
  worker_->Start();
  return true;
}

void TFLoadXml::ShowTable(const xmldecoder::SignalTable& table) {
  Grid->clearContents();
  // Five signals give six rows; an empty table still gets one blank row under the header.
  Grid->setRowCount(1 + std::max<int>(1, static_cast<int>(table.rows.size())));
  for (int c = 0; c < xmldecoder::kColumns; ++c) {
    auto* title = new QTableWidgetItem(ui::ToQString(std::string(xmldecoder::Titles()[static_cast<std::size_t>(c)])));
    // Only enabled and not selectable, so the title row never takes the selection.
    title->setFlags(Qt::ItemIsEnabled);
    Grid->setItem(0, c, title);
    for (int r = 1; r < Grid->rowCount(); ++r) {
      const std::size_t i = static_cast<std::size_t>(r - 1);
      Grid->setItem(r, c, new QTableWidgetItem(i < table.rows.size()
                                                   ? ui::ToQString(table.rows[i][static_cast<std::size_t>(c)])
                                                   : QString()));
    }
  }
  FitColumns();
}

void TFLoadXml::FitColumns() {
  const QFontMetrics metrics = Grid->fontMetrics();
  for (int c = 0; c < xmldecoder::kColumns; ++c) {
    int widest = 0;
    for (int r = 0; r < Grid->rowCount(); ++r)
      if (const QTableWidgetItem* item = Grid->item(r, c)) widest = std::max(widest, metrics.horizontalAdvance(item->text()));
    // A column designed at 50 whose widest text measures 120 becomes 128 wide.
    Grid->setColumnWidth(c, std::max(kDesignWidths[static_cast<std::size_t>(c)], widest + 8));
  }
}

void TFLoadXml::GridSelectCell(int /*column*/, int row) {
  // Grid row r shows table row r-1. With three signals, row 3 is accepted and row 4 is rejected,
  // as is the header row.
  if (row <= 0 || !table_ || static_cast<std::size_t>(row) > table_->rows.size()) return;
  const xmldecoder::SignalRow& signal = table_->rows[static_cast<std::size_t>(row - 1)];
  if (const auto& toggle = XmlDecoderWindowHooks().ToggleSlot) toggle(row, signal[0] + "." + signal[2]);
  RefreshDecoding();
  // The selection is cleared so the clicked row does not stay highlighted; only the held fill
  // marks it.
  Grid->clearSelection();
  Grid->viewport()->update();
}

void TFLoadXml::RefreshDecoding() {
  const auto& slotRows = XmlDecoderWindowHooks().PdoSlotRows;
  slots_ = slotRows ? slotRows() : xmldecoder::NoSlots();
  heldRows_.clear();
  // A slot row of zero or below counts as free and is not painted.
  for (std::int32_t row : slots_)
    if (row > 0) heldRows_.insert(row);
  worker_->SetDecoding({table_, slots_});
}

void TFLoadXml::ShowValues() {
  // The tester may have freed a slot of its own accord: follow it.
  if (const auto& slotRows = XmlDecoderWindowHooks().PdoSlotRows; slotRows && slotRows() != slots_) {
    RefreshDecoding();
    Grid->viewport()->update();
  }
  const xmldecoder::DecoderWorker::Values values = worker_->Take();
  const auto& show = XmlDecoderWindowHooks().ShowSlotValue;
  for (int slot = 0; slot < xmldecoder::kSlots; ++slot) {
    const auto& value = values[static_cast<std::size_t>(slot)];
    // A value is shown only for a slot that still holds a row, both as text and as a number.
    if (value && show && slots_[static_cast<std::size_t>(slot)] > 0)
      show(slot, std::to_string(*value), static_cast<double>(*value));
  }
}

bool TFLoadXml::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Grid->viewport()) {
    int row = -1;
    if (event->type() == QEvent::MouseMove) {
      row = Grid->rowAt(static_cast<QMouseEvent*>(event)->position().toPoint().y());
      // The header row counts as no hover, the same as leaving the grid.
      if (row == 0) row = -1;
    }
    if ((event->type() == QEvent::MouseMove || event->type() == QEvent::Leave) && row != hoverRow_) {
      hoverRow_ = row;
      Grid->viewport()->update();
    }
  }
  return QWidget::eventFilter(watched, event);
}
