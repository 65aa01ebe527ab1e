/*
 * Builds the torque-map tuning window and mirrors a tuning::TorqueMapModel into its widgets. The
 * constructor places every widget at a fixed pixel position: the status labels, four current
 * gauges, the MTPA panel with its chart, and a table whose first row and column are headers. It
 * then wires each widget signal to a handler that forwards to the model, and most handlers call
 * Refresh afterwards. Refresh copies every displayed value back from the model and writes a widget
 * only when its value differs. RefreshGrid does the same for the cells and the highlighted test
 * cell. The engine drives the window through Trasmission and the reply hook attached last in the
 * constructor.
 */
#include "tuning/torque_map_form.h"

#include <QAbstractSeries>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPointF>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScatterSeries>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QValueAxis>
#include <algorithm>
#include <string>

#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/window_requests.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/led_indicator.h"

namespace {

// Pixel size of one grid cell. The table is sized for eleven cells each way plus 2 pixels of
// frame, so the scroll bars can be switched off.
constexpr int kCellWidth = 50, kCellHeight = 24;

// Torque values: digits and either decimal separator.
QValidator* TorqueValidator(QObject* parent) {
  // The pattern accepts an empty string and any mix of separators, such as "1.2,3". The number
  // check happens later in the model, which turns a text it cannot parse into a message.
  return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.,]*")), parent);
}

// Gives the grid's cell editors the same character filter as the applied-torque field. Any editor
// that is not a QLineEdit is returned unchanged.
class CellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // The validator is parented to the editor, so it goes away with the editor.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setValidator(TorqueValidator(line));
    return editor;
  }
};

}  // namespace

// Widgets are created first, then signals are connected, then the model's separator is set and a
// first Refresh runs. The engine is attached only at the end, once all of these are in place.
TFTorqueMap::TFTorqueMap(QWidget* parent) : EngineWindow(parent) {
  using namespace tuningui;
  using Button = tuning::TorqueMapModel::Button;
  setObjectName(QStringLiteral("FTorqueMap"));
  setWindowTitle(QStringLiteral("TorqueMap Tuning"));
  resize(900, 620);

  StaticText1 = MakeWarning(this, "StaticText1", "PAY ATTENTION!!! MAXIMUM TORQUE WILL BE APPLY AT THE MOTOR", 8, 8, 880, 18);
  StaticText2 = MakeWarning(this, "StaticText2", "          MAKE SURE YOU HAVE LOCKED THE ROTOR", 8, 28, 880, 18);

  MakeLabel(this, "LRelease", "Release", 8, 58, 100, 20);
  Lv_release = MakeLabel(this, "Lv_release", "", 110, 58, 100, 20);
  MakeLabel(this, "LError", "Error", 8, 80, 100, 20);
  Lv_error = MakeLabel(this, "Lv_error", "", 110, 80, 100, 20);
  MakeLabel(this, "LMaxCurrent", "MAX CURRENT:", 8, 102, 100, 20);
  Limax_amps = MakeLabel(this, "Limax_amps", "", 110, 102, 100, 20);
  MakeLabel(this, "LAlarm", "ALARM:", 8, 124, 60, 20);
  AlLabel = MakeLabel(this, "AlLabel", "", 70, 124, 230, 20);
  Image = MakeCompletionImage(this, "Image", 250, 60, 40);
  MakeLabel(this, "LConnection", "CONNECTION", 8, 152, 95, 20);
  // Both LEDs start red. Refresh sets their colours from the model from then on.
  Ledconnect = new ui::LedIndicator(this, ToColor(tuning::kRed));
  Ledconnect->setObjectName(QStringLiteral("Ledconnect"));
  Ledconnect->setGeometry(105, 153, 18, 18);
  Lv_status = MakeLabel(this, "Lv_status", "DISABLE", 130, 152, 140, 20);
  LedTerminated = new ui::LedIndicator(this, ToColor(tuning::kRed));
  LedTerminated->setObjectName(QStringLiteral("LedTerminated"));
  LedTerminated->setGeometry(276, 153, 18, 18);

  struct Gauge {
    const char* caption;
    const char* captionName;
    QLabel** label;
    const char* labelName;
    QProgressBar** gauge;
    const char* gaugeName;
  };
  // Each row pairs a caption with the member label and progress bar that the loop creates for it.
  // The four id/iq rows therefore share one layout, at y = 182, 206, 230 and 254.
  const Gauge gauges[] = {{"ID SETPOINT % =", "LIdSetpoint", &Lid_perc, "Lid_perc", &CIDset, "CIDset"},
                          {"ID APPLIED % =", "LIdApplied", &Lid_perc_feed, "Lid_perc_feed", &CIDfeed, "CIDfeed"},
                          {"IQ SETPOINT % =", "LIqSetpoint", &Liq_perc, "Liq_perc", &CIQset, "CIQset"},
                          {"IQ APPLIED % =", "LIqApplied", &Liq_perc_feed, "Liq_perc_feed", &CIQfeed, "CIQfeed"}};
  int y = 182;
  for (const Gauge& g : gauges) {
    MakeLabel(this, g.captionName, g.caption, 8, y, 120, 20);
    *g.label = MakeLabel(this, g.labelName, "0", 130, y, 40, 20);
    auto* bar = new QProgressBar(this);
    bar->setObjectName(QString::fromLatin1(g.gaugeName));
    bar->setGeometry(175, y + 2, 120, 16);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    *g.gauge = bar;
    y += 24;
  }
  // Starts disabled. Refresh enables it from the model's LidNOTreadyEnabled.
  LidNOTready = MakeLabel(this, "LidNOTready", "Wait Current Setting...", 8, 280, 200, 20);
  SetTextColour(LidNOTready, tuning::kRed);
  LidNOTready->setEnabled(false);
  MakeLabel(this, "LTestTimer", "TIMER", 8, 304, 60, 20);
  CTimer = new QProgressBar(this);
  CTimer->setObjectName(QStringLiteral("CTimer"));
  CTimer->setGeometry(70, 306, 225, 16);
  CTimer->setRange(0, 100);
  CTimer->setValue(0);
  MakeLabel(this, "LMotorTemperatureCaption", "MotorTemperature ", 8, 330, 130, 20);
  // The motor labels start with whatever text the model already holds.
  LMotorTemperature = MakeLabel(this, "LMotorTemperature", model_.LMotorTemperature, 140, 330, 150, 20);
  MakeLabel(this, "LMotorCurrentCaption", "MotorCurrent", 8, 352, 130, 20);
  LMotorCurrent = MakeLabel(this, "LMotorCurrent", model_.LMotorCurrent, 140, 352, 150, 20);

  Map = new QGroupBox(QStringLiteral("Map"), this);
  Map->setObjectName(QStringLiteral("Map"));
  Map->setGeometry(8, 382, 200, 72);
  MapMtpa = new QRadioButton(QStringLiteral("MTPA MAP"), Map);
  MapMtpa->setObjectName(QStringLiteral("MapMtpa"));
  MapMtpa->setGeometry(10, 20, 180, 22);
  // The MTPA page is checked at start. Refresh re-checks the button that matches PanelMtpaVisible.
  MapMtpa->setChecked(true);
  MapTorque = new QRadioButton(QStringLiteral("TORQUE MAP"), Map);
  MapTorque->setObjectName(QStringLiteral("MapTorque"));
  MapTorque->setGeometry(10, 44, 180, 22);

  TorqueApplied = new QLineEdit(QStringLiteral("0"), this);
  TorqueApplied->setObjectName(QStringLiteral("TorqueApplied"));
  TorqueApplied->setGeometry(8, 466, 100, 26);
  TorqueApplied->setValidator(TorqueValidator(TorqueApplied));
  MakeLabel(this, "LNm", "Nm", 114, 469, 30, 20);
  BTorqueApplied = MakeButton(this, "BTorqueApplied", "OK", 148, 464, 60, 30);
  Bupdate = MakeButton(this, "Bupdate", "UPDATE", 8, 506, 100, 30);
  Bsave = MakeButton(this, "Bsave", "SAVE", 116, 506, 100, 30);
  BScreenshot = MakeButton(this, "BScreenshot", "SCREENSHOT", 8, 544, 208, 30);

  LTorqueMapTitle = MakeLabel(this, "LTorqueMapTitle", "TORQUE MAP  (double click on grid to jump at test)", 310, 58,
                              560, 20);
  // The grid starts hidden because the MTPA panel occupies the same area. Refresh swaps them when
  // the model's page changes.
  TorqueGrid = new QTableWidget(tuning::TorqueMapModel::kGridSize, tuning::TorqueMapModel::kGridSize, this);
  TorqueGrid->setObjectName(QStringLiteral("TorqueGrid"));
  TorqueGrid->setGeometry(310, 82, kCellWidth * 11 + 2, kCellHeight * 11 + 2);
  TorqueGrid->horizontalHeader()->hide();
  TorqueGrid->verticalHeader()->hide();
  TorqueGrid->horizontalHeader()->setMinimumSectionSize(10);
  TorqueGrid->verticalHeader()->setMinimumSectionSize(10);
  TorqueGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  TorqueGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  TorqueGrid->setItemDelegate(new CellDelegate(TorqueGrid));
  // Editing starts on a key or on a click of an already selected cell. A double click is not an
  // edit trigger, because it is connected to the jump to the test cell.
  TorqueGrid->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed |
                              QAbstractItemView::SelectedClicked);
  for (int c = 0; c < tuning::TorqueMapModel::kGridSize; ++c) TorqueGrid->setColumnWidth(c, kCellWidth);
  for (int r = 0; r < tuning::TorqueMapModel::kGridSize; ++r) TorqueGrid->setRowHeight(r, kCellHeight);
  for (int r = 0; r < tuning::TorqueMapModel::kGridSize; ++r)
    for (int c = 0; c < tuning::TorqueMapModel::kGridSize; ++c) {
      auto* item = new QTableWidgetItem;
      // Row 0 and column 0 are headers: enabled only, so they are neither selectable nor editable.
      // They are tinted and numbered 1 onward along the edges, and the corner stays blank.
      if (r == 0 || c == 0) {
        item->setFlags(Qt::ItemIsEnabled);
        item->setBackground(ToColor(tuning::kGridHeader));
        if (r == 0 && c > 0) item->setText(QString::number(c));
        if (c == 0 && r > 0) item->setText(QString::number(r));
      } else {
        item->setBackground(Qt::white);
      }
      TorqueGrid->setItem(r, c, item);
    }
  TorqueGrid->hide();
  LTorqueMapTitle->hide();

  PanelMtpa = new QGroupBox(QStringLiteral("MTPA MAP"), this);
  PanelMtpa->setObjectName(QStringLiteral("PanelMtpa"));
  PanelMtpa->setGeometry(310, 58, 580, 550);
  static const char* const kPoints[5] = {"CURRENT ANGLE  0%", "CURRENT ANGLE  25%", "CURRENT ANGLE  50%",
                                         "CURRENT ANGLE  75%", "CURRENT ANGLE  100%"};
  // The captions as wide as the longest needs in the font they are shown in,
  // with room to spare; the values follow them.
  const int captionWidth =
      std::max(176, PanelMtpa->fontMetrics().horizontalAdvance(QString::fromLatin1(kPoints[4])) + 16);
  // Row i sits 26 pixels below the previous one. Its value label starts 4 pixels past the caption,
  // and the labels are named "L0" and "Lgamma0" onward.
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    L[i] = MakeLabel(PanelMtpa, ("L" + n).c_str(), kPoints[i], 10, 26 + i * 26, captionWidth, 22);
    Lgamma[i] = MakeLabel(PanelMtpa, ("Lgamma" + n).c_str(), "", 14 + captionWidth, 26 + i * 26, 60, 22);
    // Auto-fill is needed so that the Window colour Refresh sets, red for the current point, is
    // actually painted.
    for (QLabel* label : {L[i], Lgamma[i]}) label->setAutoFillBackground(true);
  }
  LGammaAngle = MakeLabel(PanelMtpa, "LGammaAngle", "GAMMA ANGLE", 270, 26, 120, 20);
  Bplus = MakeButton(PanelMtpa, "Bplus", "+", 270, 50, 40, 28);
  Egamma = new QLineEdit(QStringLiteral("0"), PanelMtpa);
  Egamma->setObjectName(QStringLiteral("Egamma"));
  Egamma->setGeometry(315, 52, 70, 24);
  // Both value fields are display-only. They change only through the model's texts, which the +
  // and - buttons drive.
  Egamma->setEnabled(false);
  Bminus = MakeButton(PanelMtpa, "Bminus", "-", 390, 50, 40, 28);
  Label14 = MakeLabel(PanelMtpa, "Label14", "SLIPGAIN", 270, 88, 120, 20);
  BplusKslip = MakeButton(PanelMtpa, "BplusKslip", "+", 270, 112, 40, 28);
  Eslipgain = new QLineEdit(PanelMtpa);
  Eslipgain->setObjectName(QStringLiteral("Eslipgain"));
  Eslipgain->setGeometry(315, 114, 70, 24);
  Eslipgain->setEnabled(false);
  BminusKslip = MakeButton(PanelMtpa, "BminusKslip", "-", 390, 112, 40, 28);
  BApplyMtpa = MakeButton(PanelMtpa, "BApplyMtpa", "APPLY", 460, 50, 100, 30);
  BFinishMtpa = MakeButton(PanelMtpa, "BFinishMtpa", "FINISH", 460, 90, 100, 30);

  auto* chart = new QChart;
  chart->legend()->hide();
  // Room above and to the right for the labels of the top and last points.
  chart->setMargins(QMargins(2, 12, 18, 2));
  Series1 = new QLineSeries;
  Series1->setObjectName(QStringLiteral("Series1"));
  Series1->setColor(Qt::red);
  chart->addSeries(Series1);
  // The markers and their labels: a scatter series sets its labels above
  // its markers, where a line series' would sit under them.
  auto* marks = new QScatterSeries;
  marks->setObjectName(QStringLiteral("Series1Points"));
  marks->setColor(Qt::red);
  marks->setBorderColor(Qt::red);
  marks->setMarkerSize(8);
  marks->setPointLabelsVisible(true);
  // Each marker is labelled with its y value. Clipping is off so that a label above the top point
  // still shows outside the plot area.
  marks->setPointLabelsFormat(QStringLiteral("@yPoint"));
  marks->setPointLabelsClipping(false);
  chart->addSeries(marks);
  auto* axisX = new QValueAxis;
  axisX->setRange(0, 100);
  axisX->setLabelFormat(QStringLiteral("%d"));
  // The y axis is kept as a member because Refresh resizes it to the model's AxisMin and AxisMax.
  // The x axis stays 0 to 100, which matches the model's point positions 0, 25, 50, 75 and 100.
  axisY_ = new QValueAxis;
  axisY_->setRange(model_.AxisMin, model_.AxisMax);
  chart->addAxis(axisX, Qt::AlignBottom);
  chart->addAxis(axisY_, Qt::AlignLeft);
  // Both series share the two axes, so the markers sit exactly on the line.
  for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(Series1), static_cast<QAbstractSeries*>(marks)}) {
    series->attachAxis(axisX);
    series->attachAxis(axisY_);
  }
  ChartMtpa = new QChartView(chart, PanelMtpa);
  ChartMtpa->setObjectName(QStringLiteral("ChartMtpa"));
  ChartMtpa->setGeometry(10, 164, 560, 376);

  connect(BTorqueApplied, &QPushButton::clicked, this, [this] { BTorqueAppliedClick(); });
  // textEdited fires only for user typing, not for setText. The model therefore follows every
  // keystroke, and Refresh's comparison never overwrites text being typed.
  connect(TorqueApplied, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.TorqueAppliedText = ui::FromQString(text); });
  // Return in the field acts like the OK button.
  connect(TorqueApplied, &QLineEdit::returnPressed, this, [this] { BTorqueAppliedClick(); });
  connect(Bupdate, &QPushButton::clicked, this, [this] { BupdateClick(); });
  connect(Bsave, &QPushButton::clicked, this, [this] { BsaveClick(); });
  connect(BScreenshot, &QPushButton::clicked, this, [this] { BScreenshotClick(); });
  // clicked, unlike toggled, is not emitted by Refresh's setChecked, so syncing the buttons never
  // calls MapClick.
  connect(MapMtpa, &QRadioButton::clicked, this, [this] { MapClick(0); });
  connect(MapTorque, &QRadioButton::clicked, this, [this] { MapClick(1); });
  connect(BApplyMtpa, &QPushButton::clicked, this, [this] { BApplyMtpaClick(); });
  connect(BFinishMtpa, &QPushButton::clicked, this, [this] { BFinishMtpaClick(); });
  const std::pair<QPushButton*, Button> trims[] = {
      {Bplus, Button::Plus}, {Bminus, Button::Minus}, {BplusKslip, Button::PlusKslip}, {BminusKslip, Button::MinusKslip}};
  // Press and release drive the model's hold logic. The button kind is copied into each lambda by
  // name rather than by capturing the structured binding itself.
  for (const auto& [button, which] : trims) {
    connect(button, &QPushButton::pressed, this, [this, which = which] { BplusminusMouseDown(which); });
    connect(button, &QPushButton::released, this, [this, which = which] { BplusminusMouseUp(which); });
  }
  // The table reports (row, column), but the handlers take column first, so the arguments are
  // swapped here.
  connect(TorqueGrid, &QTableWidget::currentCellChanged, this,
          [this](int row, int column) { TorqueGridSelectCell(column, row); });
  // The cell is selected before the jump, so the model knows which cell to jump to.
  connect(TorqueGrid, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
    TorqueGridSelectCell(column, row);
    TorqueGridDblClick();
  });
  // A committed edit is the text set and the editor left in one.
  connect(TorqueGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // RefreshGrid blocks the table's signals while it writes texts, so only user edits arrive
    // here. Each edit is stored and then committed at once.
    TorqueGridSetEditText(item->column(), item->row(), ui::FromQString(item->text()));
    TorqueGridExit();
  });

  // The separator is read before the first Refresh, so the first texts the model formats use it.
  model_.DecimalSeparator = tuning::SystemDecimalSeparator();
  Refresh();
  AttachToEngine(ReplyHook::TorqueMap, &tuning::TorqueMapModel::Receive, &ports::SetTorqueMapPort);
}

// The separator is read again on every call, so a change in the system setting reaches the next
// texts the model formats.
void TFTorqueMap::Trasmission(std::uint8_t negative) {
  model_.DecimalSeparator = tuning::SystemDecimalSeparator();
  SendAndRefresh(model_.Trasmission(negative, tuningui::MainAlarmText()));
}

void TFTorqueMap::FormClose() {
  // Sends the model's closing requests, which are none while the link is latched down, and then
  // ends operation 34.
  tuningui::SendFrom(model_, model_.FormClose());
  EndOperation(Op::TorqueMap);
}

void TFTorqueMap::BScreenshotClick() { tuningui::SaveScreenshot(this, "TorqueMap"); }

void TFTorqueMap::BsaveClick() {
  // SAVE only raises the model's save flag; the request goes out on a later Trasmission.
  model_.BsaveClick();
  Refresh();
}

void TFTorqueMap::BTorqueAppliedClick() {
  // The field is read again here because Return can arrive without a preceding textEdited.
  model_.TorqueAppliedText = ui::FromQString(TorqueApplied->text());
  model_.BTorqueAppliedClick();
  Refresh();
}

// No Refresh here: nothing the update changes is shown until the next engine cycle refreshes the
// window.
void TFTorqueMap::BupdateClick() { model_.BupdateClick(); }

void TFTorqueMap::TorqueGridSelectCell(int col, int row) { model_.TorqueGridSelectCell(col, row); }

void TFTorqueMap::TorqueGridDblClick() { model_.TorqueGridDblClick(); }

void TFTorqueMap::TorqueGridSetEditText(int col, int row, const std::string& text) {
  model_.TorqueGridSetEditText(col, row, text);
}

void TFTorqueMap::TorqueGridExit() {
  model_.TorqueGridExit();
  Refresh();
}

void TFTorqueMap::MapClick(int item) {
  model_.MapClick(item);
  Refresh();
}

void TFTorqueMap::BApplyMtpaClick() { model_.BApplyMtpaClick(); }

void TFTorqueMap::BplusminusMouseDown(tuning::TorqueMapModel::Button b) { model_.BplusminusMouseDown(b); }

void TFTorqueMap::BplusminusMouseUp(tuning::TorqueMapModel::Button b) { model_.BplusminusMouseUp(b); }

void TFTorqueMap::BFinishMtpaClick() { model_.BFinishMtpaClick(); }

void TFTorqueMap::Refresh() {
  using tuningui::SetText;
  tuning::TorqueMapModel& m = model_;
  // The message is moved out and cleared before the dialog opens, so a Refresh that runs while the
  // dialog is up cannot show it a second time.
  if (!m.Message.empty()) {
    const std::string message = std::move(m.Message);
    m.Message.clear();
    ui::ShowMessage(message);
  }
  SetText(Lv_release, m.Lv_release);
  SetText(Lv_error, m.Lv_error);
  SetText(Limax_amps, m.Limax_amps);
  SetText(AlLabel, m.view.alarm);
  SetText(Lv_status, m.view.status);
  tuningui::SetTextColour(StaticText1, m.view.warningColour);
  tuningui::SetTextColour(StaticText2, m.view.warningColour);
  Ledconnect->setColor(tuningui::ToColor(m.view.ledConnect));
  LedTerminated->setColor(tuningui::ToColor(m.LedTerminated));
  Image->setVisible(m.ImageVisible);
  SetText(LMotorTemperature, m.LMotorTemperature);
  SetText(LMotorCurrent, m.LMotorCurrent);
  SetText(Lid_perc, m.Lid_perc);
  SetText(Lid_perc_feed, m.Lid_perc_feed);
  SetText(Liq_perc, m.Liq_perc);
  SetText(Liq_perc_feed, m.Liq_perc_feed);
  CIDset->setValue(std::clamp(m.CIDset, 0, 100));
  CIDfeed->setValue(std::clamp(m.CIDfeed, 0, 100));
  CIQset->setValue(std::clamp(m.CIQset, 0, 100));
  CIQfeed->setValue(std::clamp(m.CIQfeed, 0, 100));
  CTimer->setValue(std::clamp(m.CTimer, 0, 100));
  LidNOTready->setEnabled(m.LidNOTreadyEnabled);
  TorqueApplied->setEnabled(m.TorqueAppliedEnabled);
  // The text is written only when it differs, so the cursor and selection survive repeated
  // refreshes.
  if (ui::FromQString(TorqueApplied->text()) != m.TorqueAppliedText)
    TorqueApplied->setText(ui::ToQString(m.TorqueAppliedText));
  // Focus is a one-shot request: the flag is cleared as soon as it has been honoured.
  if (m.TorqueAppliedFocus) {
    m.TorqueAppliedFocus = false;
    TorqueApplied->setFocus();
  }
  BTorqueApplied->setEnabled(m.BTorqueAppliedEnabled);
  Bsave->setEnabled(m.BsaveEnabled);
  Bupdate->setEnabled(m.BupdateEnabled);
  for (QWidget* w : {static_cast<QWidget*>(BplusKslip), static_cast<QWidget*>(BminusKslip),
                     static_cast<QWidget*>(Eslipgain), static_cast<QWidget*>(Label14)})
    w->setVisible(m.SlipGainVisible);
  if (ui::FromQString(Eslipgain->text()) != m.Eslipgain) Eslipgain->setText(ui::ToQString(m.Eslipgain));
  if (ui::FromQString(Egamma->text()) != m.Egamma) Egamma->setText(ui::ToQString(m.Egamma));
  // The MTPA panel covers the grid: one of them is shown.
  if (PanelMtpa->isVisibleTo(this) != m.PanelMtpaVisible) {
    // The title follows the grid, so both hide together while the MTPA panel shows.
    PanelMtpa->setVisible(m.PanelMtpaVisible);
    TorqueGrid->setVisible(!m.PanelMtpaVisible);
    LTorqueMapTitle->setVisible(!m.PanelMtpaVisible);
  }
  {
    // Blocking both buttons keeps the sync from the model from emitting anything back into the
    // handlers.
    QSignalBlocker block(MapMtpa);
    QSignalBlocker block2(MapTorque);
    (m.PanelMtpaVisible ? MapMtpa : MapTorque)->setChecked(true);
  }
  for (int i = 0; i < 5; ++i) {
    SetText(Lgamma[i], m.Lgamma[static_cast<std::size_t>(i)]);
    // The point whose index equals RedPoint is painted red and the others get the button colour. A
    // RedPoint outside 0 to 4 leaves every row unhighlighted.
    const QColor back = i == m.RedPoint ? QColor(Qt::red) : palette().color(QPalette::Button);
    for (QLabel* label : {L[i], Lgamma[i]}) {
      // Labels already in the right colour are skipped, so unchanged rows are not repainted.
      if (label->palette().color(QPalette::Window) == back) continue;
      QPalette p = label->palette();
      p.setColor(QPalette::Window, back);
      label->setPalette(p);
    }
  }
  QList<QPointF> points;
  // The line and the markers show the same points. Each series is replaced only when its points
  // differ from the model's.
  for (const auto& p : m.Series1) points.append(QPointF(p.x, p.y));
  if (Series1->points() != points) Series1->replace(points);
  // The marker series is not kept as a member, so it is found among the chart's series by its
  // type.
  for (QAbstractSeries* series : ChartMtpa->chart()->series())
    if (auto* marks = qobject_cast<QScatterSeries*>(series); marks && marks->points() != points) marks->replace(points);
  if (axisY_->min() != m.AxisMin || axisY_->max() != m.AxisMax) axisY_->setRange(m.AxisMin, m.AxisMax);
  RefreshGrid();
}

void TFTorqueMap::RefreshGrid() {
  const tuning::TorqueMapModel& m = model_;
  // Without the blocker, each setText would fire itemChanged and feed back into the edit path as
  // if the user had typed it.
  QSignalBlocker block(TorqueGrid);
  for (int c = 1; c < tuning::TorqueMapModel::kGridSize; ++c)
    for (int r = 1; r < tuning::TorqueMapModel::kGridSize; ++r) {
      QTableWidgetItem* item = TorqueGrid->item(r, c);
      // The model stores cells as [column][row], the reverse of the table's item(row, column).
      const std::string& text = m.Cells[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)];
      if (ui::FromQString(item->text()) != text) item->setText(ui::ToQString(text));
    }
  // litCol_ and litRow_ start at -1, so the first refresh always applies the model's test cell. A
  // 0 in either coordinate lies on the headers, so no cell is lit or cleared. For example, test
  // cell column 4, row 3 turns item(3, 4) green and turns the previous one back to white.
  if (litCol_ != m.TestCellCol || litRow_ != m.TestCellRow) {
    if (QTableWidgetItem* old = TorqueGrid->item(litRow_, litCol_); old && litRow_ > 0 && litCol_ > 0)
      old->setBackground(Qt::white);
    litCol_ = m.TestCellCol;
    litRow_ = m.TestCellRow;
    if (QTableWidgetItem* lit = TorqueGrid->item(litRow_, litCol_); lit && litRow_ > 0 && litCol_ > 0)
      lit->setBackground(QColor(0x00, 0xFF, 0x00));
  }
}
