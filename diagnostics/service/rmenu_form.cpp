/*
 * A remote menu window: a grid lists the services, Start and Stop buttons run them, and a group
 * box shows two fixed-pitch display lines and six keys. The logic itself lives in rmenu; the
 * constructor installs its menu hooks, request builder and reply hook, and the destructor removes
 * them. Three timers all call Step, which advances the service manager with clock_, redraws from
 * the screen it returns and switches the two helper timers to what rmenu::Timers reports. A close
 * while a service runs takes two phases: closing_ marks the wait, and closed_, set by the end
 * hook, lets Step finish it.
 */
#include "diagnostics/service/rmenu_form.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollBar>
#include <QPushButton>
#include <QTableWidget>
#include <optional>
#include <string>

#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/window_requests.h"
#include "diagnostics/service/rmenu_model.h"
#include "platform/os/ticks.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/form_timer.h"

namespace {

// Width of the single column, height of each row and the rows shown without scrolling; together
// they give the grid its fixed size.
constexpr int kGridWidth = 249;
constexpr int kRowHeight = 18;
constexpr int kVisibleRows = 10;

QLabel* DisplayLine(QWidget* parent, const char* name) {
  auto* line = new QLabel(parent);
  line->setObjectName(name);
  // The controller's display has a fixed pitch; its texts line up only in one.
  QFont font("Courier New");
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  // If Courier New is missing or not fixed-pitch, the system's fixed font is used instead.
  if (!QFontInfo(font).fixedPitch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setBold(true);
  font.setPointSize(12);
  line->setFont(font);
  // Without a filled background the white Window colour set below would not be painted.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  line->setPalette(palette);
  line->setTextFormat(Qt::PlainText);
  line->setMargin(3);
  // Twenty characters: a display line of the controller.
  line->setMinimumWidth(QFontMetrics(font).horizontalAdvance(QString(22, 'W')) + 8);
  return line;
}

}  // namespace

TFrmRMenu::TFrmRMenu(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint), clock_(&os::SteadyMs) {
  setObjectName("FrmRMenu");
  setWindowTitle("Remote Menu");

  // One row with an item from the start, so that item(0, 0) already exists when FormShow writes
  // the service name.
  RMenuServicesGrid = new QTableWidget(1, 1, this);
  RMenuServicesGrid->setObjectName("RMenuServicesGrid");
  RMenuServicesGrid->horizontalHeader()->hide();
  RMenuServicesGrid->verticalHeader()->hide();
  RMenuServicesGrid->verticalHeader()->setDefaultSectionSize(kRowHeight);
  RMenuServicesGrid->setColumnWidth(0, kGridWidth);
  RMenuServicesGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  RMenuServicesGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RMenuServicesGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  RMenuServicesGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  RMenuServicesGrid->setItem(0, 0, new QTableWidgetItem);
  // Width is the column plus the always-shown scroll bar plus both frame sides; height is ten rows
  // of 18 pixels (180) plus both frame sides, with no header since both are hidden.
  RMenuServicesGrid->setFixedSize(kGridWidth + RMenuServicesGrid->verticalScrollBar()->sizeHint().width() +
                                      2 * RMenuServicesGrid->frameWidth(),
                                  kVisibleRows * kRowHeight + 2 * RMenuServicesGrid->frameWidth());

  RMenuStartServiceBTN = new QPushButton("Start", this);
  RMenuStartServiceBTN->setObjectName("RMenuStartServiceBTN");
  RMenuStartServiceBTN->setEnabled(false);
  RMenuStopServiceBTN = new QPushButton("Stop", this);
  RMenuStopServiceBTN->setObjectName("RMenuStopServiceBTN");
  RMenuStopServiceBTN->setEnabled(false);

  RMenuServiceGUITitle = new QGroupBox(this);
  RMenuServiceGUITitle->setObjectName("RMenuServiceGUITitle");
  RMenuServiceGUILine1 = DisplayLine(RMenuServiceGUITitle, "RMenuServiceGUILine1");
  RMenuServiceGUILine2 = DisplayLine(RMenuServiceGUITitle, "RMenuServiceGUILine2");
  auto* display = new QVBoxLayout(RMenuServiceGUITitle);
  display->addWidget(RMenuServiceGUILine1);
  display->addWidget(RMenuServiceGUILine2);
  auto* keys = new QGridLayout;
  // Keys are laid out in two rows of three: key 4 goes to row 4/3 = 1, column 4%3 = 1.
  for (int i = 0; i < 6; ++i) {
    auto* key = new QPushButton(QString::number(i), RMenuServiceGUITitle);
    key->setObjectName(QString("RMenuServiceGUIButton%1").arg(i));
    // The keys act when the mouse lets go, as the controller's own keys do.
    key->installEventFilter(this);
    keys->addWidget(key, i / 3, i % 3);
    RMenuServiceGUIButton[static_cast<std::size_t>(i)] = key;
  }
  display->addLayout(keys);
  display->addStretch(1);

  auto* left = new QVBoxLayout;
  left->addWidget(RMenuServicesGrid);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(RMenuStartServiceBTN);
  buttons->addWidget(RMenuStopServiceBTN);
  left->addLayout(buttons);
  left->addStretch(1);
  auto* row = new QHBoxLayout(this);
  row->addLayout(left);
  row->addWidget(RMenuServiceGUITitle, 1);
  // With SetFixedSize the window takes the layout's size and cannot be resized.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  // All three timers lead to Step; FormShow starts the first, FollowHelperTimers the other two.
  RMenuTimer = new FormTimer(this, "RMenuTimer", 10, false);
  RMenuServiceManagerTimer = new FormTimer(this, "RMenuServiceManagerTimer", 10, false);
  RMenuGUIUpdateTimer = new FormTimer(this, "RMenuGUIUpdateTimer", 10, false);
  connect(RMenuTimer, &QTimer::timeout, this, [this] { RMenuTimerCallback(); });
  connect(RMenuServiceManagerTimer, &QTimer::timeout, this, [this] { RMenuServiceManagerTimerCallback(); });
  connect(RMenuGUIUpdateTimer, &QTimer::timeout, this, [this] { RMenuGUIUpdateTimerCallback(); });
  connect(RMenuServicesGrid, &QTableWidget::cellClicked, this, [this] { RMenuServicesGridClick(); });
  connect(RMenuStartServiceBTN, &QPushButton::clicked, this, [this] { RMenuStartServiceBTNClick(); });
  connect(RMenuStopServiceBTN, &QPushButton::clicked, this, [this] { RMenuStopServiceBTNClick(); });

  // The hooks answer whether the remote calibration menu is the current operation, prepare a
  // telegram with SdoRequestId, 59 and the step, and end the operation while setting closed_,
  // which Step reads to finish a pending close.
  rmenu::SetMenuHooks({
      [] { return CurrentOperation.load() == Op::RemoteCalibrationMenu; },
      [](unsigned step) { PrepareTelegram(SdoRequestId.load(), 59, static_cast<std::int32_t>(step)); },
      [this] {
        EndOperation(Op::RemoteCalibrationMenu);
        closed_ = true;
      },
  });
  SetRMenuRequestBuilder(&rmenu::RMenuBuildSdoRequest);
  SetReplyHook(ReplyHook::RMenu, &rmenu::RMenuHandleSdoReply);
}

TFrmRMenu::~TFrmRMenu() {
  SetReplyHook(ReplyHook::RMenu, nullptr);
  SetRMenuRequestBuilder(nullptr);
  rmenu::SetMenuHooks({});
}

// An empty function puts back the steady clock rather than leaving clock_ unset.
void TFrmRMenu::SetClock(std::function<std::uint32_t()> clock) { clock_ = clock ? std::move(clock) : &os::SteadyMs; }

void TFrmRMenu::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only a show by the program resets the menu; restoring from minimised does not.
  if (!event->spontaneous()) FormShow();
}

void TFrmRMenu::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;  // minimised: still open
  // Hidden by the program without a close: nothing more goes out.
  RMenuTimer->SetEnabled(false);
  RMenuServiceManagerTimer->SetEnabled(false);
  RMenuGUIUpdateTimer->SetEnabled(false);
  closing_ = false;
}

// Three cases: a close already waiting is refused again, a finished or immediately allowed close
// is accepted, and otherwise the wait begins and Step later calls close once closed_ is set.
void TFrmRMenu::closeEvent(QCloseEvent* event) {
  if (closing_ && !closed_) {
    event->ignore();  // already waiting for the stop
    return;
  }
  if (closed_ || rmenu::FormClose(clock_())) {
    closing_ = false;
    event->accept();
    return;
  }
  // A service runs: the stop goes out first, and the window closes once it
  // is confirmed (or half a second has passed).
  closing_ = true;
  event->ignore();
}

// The key acts only on a left release inside its own area while enabled, so dragging off a key
// before letting go does nothing. The event still goes on to the base filter.
bool TFrmRMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    for (int i = 0; i < 6; ++i) {
      QPushButton* key = RMenuServiceGUIButton[static_cast<std::size_t>(i)];
      if (watched == key && key->isEnabled() && key->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
        RMenuServiceGUIButtonMouseUp(i);
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Each opening clears both close flags and shrinks the grid to one row with the service name from
// rmenu::Read; Start waits for a selection.
void TFrmRMenu::FormShow() {
  closing_ = false;
  closed_ = false;
  rmenu::FormShow();
  RMenuServicesGrid->setRowCount(1);
  if (!RMenuServicesGrid->item(0, 0)) RMenuServicesGrid->setItem(0, 0, new QTableWidgetItem);
  RMenuServicesGrid->item(0, 0)->setText(ui::ToQString(rmenu::Read().gui.name));
  RMenuServicesGrid->setEnabled(true);
  RMenuStartServiceBTN->setEnabled(false);
  RMenuStopServiceBTN->setEnabled(false);
  RMenuTimer->SetInterval(10);
  RMenuTimer->SetEnabled(true);
}

// Clicks are ignored while the grid is disabled or when rmenu rejects the row; Start is enabled
// only for an accepted one.
void TFrmRMenu::RMenuServicesGridClick() {
  const int row = RMenuServicesGrid->currentRow();
  if (!RMenuServicesGrid->isEnabled() || !rmenu::SelectService(row)) return;
  RMenuStartServiceBTN->setEnabled(true);
}

void TFrmRMenu::RMenuStartServiceBTNClick() {
  RMenuStartServiceBTN->setEnabled(false);
  RMenuStopServiceBTN->setEnabled(true);
  RMenuServicesGrid->setEnabled(false);
  rmenu::StartService();
}

void TFrmRMenu::RMenuStopServiceBTNClick() {
  rmenu::StopService();
  RMenuServicesGrid->setEnabled(true);
  RMenuStopServiceBTN->setEnabled(false);
  RMenuStartServiceBTN->setEnabled(true);
}

void TFrmRMenu::RMenuServiceGUIButtonMouseUp(int key) { rmenu::KeyUp(key, clock_()); }

void TFrmRMenu::RMenuTimerCallback() { Step(); }

// A request went unanswered long enough: the step repeats it or gives up.
void TFrmRMenu::RMenuServiceManagerTimerCallback() { Step(); }

// The pressed keys are due for release.
void TFrmRMenu::RMenuGUIUpdateTimerCallback() { Step(); }

// The manager step runs first so that the screen and timer needs reflect it; the close check comes
// last, so a stop confirmed in this step closes the window now.
void TFrmRMenu::Step() {
  rmenu::ServiceManagerStep(clock_());
  RefreshServiceGui();
  FollowHelperTimers();
  if (closing_ && closed_) {
    closing_ = false;
    close();
  }
}

void TFrmRMenu::FollowHelperTimers() {
  const rmenu::TimerNeeds needs = rmenu::Timers();
  // A helper timer is touched only when its need changes, not on every step.
  if (needs.replyAwaited != RMenuServiceManagerTimer->Enabled()) {
    RMenuServiceManagerTimer->SetInterval(static_cast<int>(rmenu::kReplyTimeoutMs));
    RMenuServiceManagerTimer->SetEnabled(needs.replyAwaited);
  }
  if (needs.keyRelease != RMenuGUIUpdateTimer->Enabled()) {
    RMenuGUIUpdateTimer->SetInterval(static_cast<int>(rmenu::kKeyReleaseMs));
    RMenuGUIUpdateTimer->SetEnabled(needs.keyRelease);
  }
}

void TFrmRMenu::RefreshServiceGui() {
  // No screen means nothing to redraw.
  const std::optional<rmenu::MenuScreen> screen = rmenu::RefreshServiceGui();
  if (!screen) return;
  if (screen->rows) {
    const auto& rows = *screen->rows;
    // Items are created only for rows that lack one. A screen with gridEnabled true leaves the
    // grid and button states as they are.
    RMenuServicesGrid->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      if (!RMenuServicesGrid->item(r, 0)) RMenuServicesGrid->setItem(r, 0, new QTableWidgetItem);
      RMenuServicesGrid->item(r, 0)->setText(ui::ToQString(rows[static_cast<std::size_t>(r)]));
    }
    if (!screen->gridEnabled) {
      RMenuServicesGrid->setEnabled(false);
      RMenuStartServiceBTN->setEnabled(false);
      RMenuStopServiceBTN->setEnabled(false);
    }
  }
  RMenuServiceGUITitle->setTitle(ui::ToQString(screen->title));
  RMenuServiceGUILine1->setText(ui::ToQString(screen->line1));
  RMenuServiceGUILine2->setText(ui::ToQString(screen->line2));
  // Each of the six keys takes its caption and enabled state from the screen.
  for (std::size_t i = 0; i < 6; ++i) {
    RMenuServiceGUIButton[i]->setText(ui::ToQString(screen->keyCaptions[i]));
    RMenuServiceGUIButton[i]->setEnabled(screen->keyEnabled[i]);
  }
}
