/*
 * The CANopen master test window: fixed NMT, PDO1, PDO2 and node controls, ten hidden group boxes
 * the module panel fills, and four timer threads that send PDO1-PDO4. Every send goes through
 * SendMsg, which snapshots the controls, lets canopen_master build the frames, applies any new
 * sender interval and transmits only while the adapter is open. CanOpenPanelWindowHooks can
 * replace the latency setting, the adapter check, transmitting, reconnecting and the other
 * windows. EnableCustomForm switches between the fixed layout and the module layout and sizes the
 * window. Received frames reach the module panel through a frame hook, and only while this window
 * is shown.
 */
#include "canopen/canopen_panel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "canopen/btb_pdo_source.h"
#include "canopen/canopen_custom.h"
#include "canopen/change_wheel.h"
#include "canopen/panel_widgets.h"
#include "core/can/front_end.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/wheel.h"

namespace {

// Read by the receive thread: frames go on to the module panel only while
// the panel is shown.
std::atomic<bool> g_panelShown{false};
// The panel whose Receive is hooked; only it unhooks in its destructor.
std::atomic<TFCanOpen*> g_panel{nullptr};

// R1-R12 captions for the standard layout; epsClick swaps in kEpsCaptions, and R13-R16 always keep
// kLastCaptions.
const char* const kStandardCaptions[12] = {"EnablePower", "Lc Enable", "Ebrake", "Fwd",  "Bwd",  "Aux1",
                                           "Aux2",        "Aux3",      "Aux4",   "Aux5", "Horn", "Lc_output"};
const char* const kEpsCaptions[12] = {"Switch On", "Enable Power Stage ", "Lock Motor", "Bit4", "Bit5",  "Bit6",
                                      "Bit7",      "Bit8",                "Bit9",       "Bit10", "Bit11", "Bit12"};
const char* const kLastCaptions[4] = {"Bit12", "Bit13", "Bit14", "Bit15"};

// Fixed panels place wheels 128 pixels apart; module boxes in the right column start at x 668.
constexpr int kColumn = 128;  // one wheel column of the fixed panels
constexpr int kGroupWidth = 653;
constexpr int kModuleBoxHeight = 200;
constexpr int kRightColumn = 668;

std::string NotAnInteger(const QString& text) { return "'" + ui::FromQString(text) + "' is not a valid integer value"; }

}  // namespace

// A single static set of hooks; an unset member falls back to the panel's own behaviour.
CanOpenPanelHooks& CanOpenPanelWindowHooks() {
  static CanOpenPanelHooks hooks;
  return hooks;
}

TFCanOpen::TFCanOpen(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FCanOpen");
  setWindowTitle("CANOPEN MODULE V0.03");
  BuildFixedControls();
  BuildModuleHosts();
  move(0, 0);
  resize(kWidth, kHeight);
  PlaceControls();
  EnableCustomForm(false);

  for (int i = 0; i < 4; ++i) {
    auto& sender = senders_[static_cast<std::size_t>(i)];
    if (sender) continue;
    sender = std::make_unique<os::TimerThread>(true);
    // Each sender starts from the interval for the current latency setting.
    sender->Interval = static_cast<std::int32_t>(DefaultInterval(i));
    switch (i) {
      case 0: sender->SetOnTimer([this](os::TimerThread*) { Pdo1TxON(); }); break;
      case 1: sender->SetOnTimer([this](os::TimerThread*) { Pdo2TxON(); }); break;
      case 2: sender->SetOnTimer([this](os::TimerThread*) { Pdo3TxON(); }); break;
      default: sender->SetOnTimer([this](os::TimerThread*) { Pdo4TxON(); }); break;
    }
  }
  // The receive hook is set only after every control exists.
  g_panel.store(this);
  SetFrameHook(FrameHook::CanOpenPanel, &TFCanOpen::Receive);
}

TFCanOpen::~TFCanOpen() {
  TFCanOpen* self = this;
  // Only the registered panel clears the hook and the shown flag, so a newer panel keeps
  // receiving.
  if (g_panel.compare_exchange_strong(self, nullptr)) {
    SetFrameHook(FrameHook::CanOpenPanel, nullptr);
    g_panelShown.store(false);
  }
  // The senders are destroyed in the body, before any member or child widget goes.
  for (auto& sender : senders_) sender.reset();
}

void TFCanOpen::BuildFixedControls() {
  GroupNmt = new QGroupBox("NMT", this);
  GroupNmt->setObjectName("GroupNmt");
  Boperational = new QPushButton("OPERATIONAL", GroupNmt);
  Boperational->setObjectName("Boperational");
  Boperational->setGeometry(10, 18, 120, 24);
  Bpreoperational = new QPushButton("PRE-OPERATIONAL", GroupNmt);
  Bpreoperational->setObjectName("Bpreoperational");
  Bpreoperational->setGeometry(140, 18, 140, 24);
  Breset = new QPushButton("RESET", GroupNmt);
  Breset->setObjectName("Breset");
  Breset->setGeometry(290, 18, 90, 24);
  Csync = new QCheckBox("Syncro", GroupNmt);
  Csync->setObjectName("Csync");
  Csync->setGeometry(400, 20, 90, 20);
  for (QPushButton* b : {Boperational, Bpreoperational, Breset})
    connect(b, &QPushButton::clicked, this, [this, b] { NmtReq(b); });
  connect(Csync, &QCheckBox::clicked, this, [this] { epsClick(); });

  Panel1 = new QGroupBox("PDO1TX", this);
  Panel1->setObjectName("Panel1");
  Panel2 = new QGroupBox("PDO2TX", this);
  Panel2->setObjectName("Panel2");

  struct WheelSpec {
    QGroupBox* box;
    int column;
    const char* name;
    const char* label;
    const char* caption;
    const char* value;
    int min, max;
    ui::Wheel** wheel;
    QLabel** valueLabel;
  };
  // One row per wheel: box, column, object names, caption, range, and where the wheel and value
  // label pointers are stored.
  const WheelSpec wheels[8] = {
      {Panel1, 0, "VrTargetSpeed", "LWheel1", "SETPOINT", "Lsetpoint", 0, 1000, &VrTargetSpeed, &Lsetpoint},
      {Panel1, 1, "VrBrake", "LWheel2", "BRAKE", "Lbrakepot", 0, 255, &VrBrake, &Lbrakepot},
      {Panel1, 2, "VrSpeedPump", "LWheel3", "SPEED PUMP", "Lspeedpump", 0, 255, &VrSpeedPump, &Lspeedpump},
      {Panel1, 3, "VrEvp", "LWheel4", "EVP", "Levp", 0, 255, &VrEvp, &Levp},
      {Panel1, 4, "VrEvp2", "LWheel5", "EVP2", "Levp2", 0, 255, &VrEvp2, &Levp2},
      {Panel2, 0, "VrTorqueMot", "LWheel6", "TORQUE MOT.", "Ltorquemot", 0, 255, &VrTorqueMot, &Ltorquemot},
      {Panel2, 1, "VrTorqueBrk", "LWheel7", "TORQUE BRK", "Ltorquebrk", 0, 255, &VrTorqueBrk, &Ltorquebrk},
      {Panel2, 2, "VrSteerAngle", "LWheel8", "STEER ANGLE", "Lsteerangle", -180, 180, &VrSteerAngle, &Lsteerangle},
  };
  for (std::size_t i = 0; i < 8; ++i) {
    const WheelSpec& s = wheels[i];
    // Column 2, for example, starts at x 266.
    const int x = 10 + s.column * kColumn;
    auto* name = new canopen::NameLabel(s.caption, s.box);
    name->setObjectName(s.label);
    name->setGeometry(x, 20, kColumn - 10, 18);
    auto* wheel = new ui::Wheel(s.box);
    wheel->setObjectName(s.name);
    wheel->setOrientation(Qt::Horizontal);
    wheel->setRange(s.min, s.max);
    wheel->setValue(0);
    wheel->setGeometry(x, 40, 110, 28);
    auto* value = new QLabel(s.box);
    value->setObjectName(s.value);
    value->setGeometry(x + 26, 72, 58, 18);
    value->setAlignment(Qt::AlignCenter);
    *s.wheel = wheel;
    *s.valueLabel = value;
    // NameLabels follows the table order, so indexes 0-4 are the PDO1 wheels that epsClick
    // relabels.
    NameLabels[i] = name;
    connect(wheel, &QAbstractSlider::valueChanged, this, [this, wheel, value] { VrChange(wheel, value); });
    wheel->onRightClick = [this](ui::Wheel* w) { WheelSpeedMouseDown(w); };
    name->onDoubleClick = [wheel] { wheel->setValue(0); };
    // Fills the value label with the starting value before any change arrives.
    VrChange(wheel, value);
  }
  BTargetSpeedMinus = new QToolButton(Panel1);
  BTargetSpeedMinus->setObjectName("BTargetSpeedMinus");
  BTargetSpeedMinus->setText("-");
  BTargetSpeedMinus->setGeometry(10, 70, 22, 22);
  TargetSpeedPlus = new QToolButton(Panel1);
  TargetSpeedPlus->setObjectName("TargetSpeedPlus");
  TargetSpeedPlus->setText("+");
  TargetSpeedPlus->setGeometry(98, 70, 22, 22);
  connect(BTargetSpeedMinus, &QToolButton::pressed, this, [this] {
    RepeatWheel = VrTargetSpeed;
    StartTimer(-1);
  });
  connect(TargetSpeedPlus, &QToolButton::pressed, this, [this] {
    RepeatWheel = VrTargetSpeed;
    StartTimer(1);
  });
  connect(BTargetSpeedMinus, &QToolButton::released, this, [this] { OMouseUp(); });
  connect(TargetSpeedPlus, &QToolButton::released, this, [this] { OMouseUp(); });

  for (int i = 0; i < 16; ++i) {
    // Four checkboxes per row: R6 (i 5) sits at x 170, y 124.
    auto* box = new QCheckBox(i < 12 ? kStandardCaptions[i] : kLastCaptions[i - 12], Panel1);
    box->setObjectName(QString("R%1").arg(i + 1));
    box->setGeometry(10 + (i % 4) * 160, 100 + (i / 4) * 24, 155, 22);
    R[static_cast<std::size_t>(i)] = box;
  }

  Panel3 = new QWidget(this);
  Panel3->setObjectName("Panel3");
  auto* nodeLabel = new QLabel("Node", Panel3);
  nodeLabel->setObjectName("LNodeId");
  nodeLabel->setGeometry(5, 8, 40, 20);
  NodeId = new QLineEdit("0", Panel3);
  NodeId->setObjectName("NodeId");
  NodeId->setGeometry(48, 6, 50, 24);
  auto* lifeLabel = new QLabel("Life time (ms)", Panel3);
  lifeLabel->setObjectName("LLifeTime");
  lifeLabel->setGeometry(115, 8, 95, 20);
  LifeTime = new QLineEdit("2000", Panel3);
  LifeTime->setObjectName("LifeTime");
  LifeTime->setGeometry(212, 6, 70, 24);
  eps = new QCheckBox("Eps", Panel3);
  eps->setObjectName("eps");
  eps->setGeometry(300, 8, 60, 20);
  // The node is checked on each edit and again when editing ends; bad text shows a box and keeps
  // the previous node.
  connect(NodeId, &QLineEdit::textEdited, this, [this] { NodeIdExit(); });
  connect(NodeId, &QLineEdit::editingFinished, this, [this] { NodeIdExit(); });
  // Each edit of the life time sends both parameter writes at once, or shows an error.
  connect(LifeTime, &QLineEdit::textEdited, this, [this] { LifeTimeChange(); });
  connect(eps, &QCheckBox::clicked, this, [this] { epsClick(); });

  const struct {
    QPushButton** button;
    const char* name;
    const char* caption;
  } buttons[] = {{&BitBtn1, "BitBtn1", " Load"},
                 {&BFreeMsg, "BFreeMsg", "Free Message"},
                 {&BTestBTB, "BTestBTB", "BackToBack"},
                 {&BClose, "BClose", "Close"},
                 {&HelpButton, "HelpButton", "Help"}};
  for (const auto& b : buttons) {
    *b.button = new QPushButton(b.caption, this);
    (*b.button)->setObjectName(b.name);
  }
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BcustomClick(); });
  connect(BFreeMsg, &QPushButton::clicked, this, [this] { BFreeMsgClick(); });
  connect(BTestBTB, &QPushButton::clicked, this, [this] { BTestBTBClick(); });
  connect(BClose, &QPushButton::clicked, this, [this] { BCloseClick(); });
  connect(HelpButton, &QPushButton::clicked, this, [this] { HelpButtonClick(); });

  TimerPremuto = new QTimer(this);
  TimerPremuto->setObjectName("TimerPremuto");
  // The first repeat comes 400 ms after pressing.
  TimerPremuto->setInterval(400);
  connect(TimerPremuto, &QTimer::timeout, this, [this] { TimerPremutoTimer(); });
}

void TFCanOpen::BuildModuleHosts() {
  PagePdoRx = new QTabWidget(this);
  PagePdoRx->setObjectName("PagePdoRx");
  for (int p = 0; p < 3; ++p) {
    auto* page = new QWidget;
    page->setObjectName(QString("Page%1").arg(p + 1));
    PagePdoRx->addTab(page, QString("PDO%1RX - PDO%2RX").arg(2 * p + 1).arg(2 * p + 2));
    Page[static_cast<std::size_t>(p)] = page;
  }
  for (int i = 0; i < 10; ++i) {
    // Boxes 0-3 are the transmit sections on the window; boxes 4-9 are receive sections, two per
    // tab. Box 7, for example, sits on tab 1 in the lower slot at y 190.
    const QString caption = i < 4 ? QString("PDO%1TX").arg(i + 1) : QString("PDO%1RX").arg(i - 3);
    QWidget* host = i < 4 ? static_cast<QWidget*>(this) : Page[static_cast<std::size_t>((i - 4) / 2)];
    auto* box = new QGroupBox(caption, host);
    box->setObjectName(QString("PanelC%1").arg(i + 1));
    if (i >= 4) box->setGeometry(4, 4 + ((i - 4) % 2) * 186, kGroupWidth - 14, 182);
    PanelC[static_cast<std::size_t>(i)] = box;
    box->hide();
  }
  for (int i = 0; i < 4; ++i) {
    // Each transmit box has a round indicator at its top left that starts and stops its sender.
    auto* led = new QCheckBox(PanelC[static_cast<std::size_t>(i)]);
    led->setObjectName(QString("EnablePdo%1tx").arg(i + 1));
    led->setGeometry(8, 0, 22, 18);
    led->setToolTip(QString("PDO%1 sender").arg(i + 1));
    led->setStyleSheet(
        "QCheckBox::indicator { width: 12px; height: 12px; border-radius: 6px; border: 1px solid #303030;"
        " background: #204020; } QCheckBox::indicator:checked { background: #30FF30; }");
    EnablePdoTx[static_cast<std::size_t>(i)] = led;
    connect(led, &QCheckBox::clicked, this, [this, i] { EnablePdoClick(i); });
  }
  PanelButton = new QGroupBox("BUTTON", this);
  PanelButton->setObjectName("PanelButton");
}

void TFCanOpen::PlaceControls() {
  // The larger of the real height and the height EnableCustomForm asked for places the bottom
  // rows.
  const int h = std::max(height(), askedHeight_);
  GroupNmt->setGeometry(5, 5, kGroupWidth, 50);
  Panel1->setGeometry(5, 60, kGroupWidth, 200);
  Panel2->setGeometry(5, 265, kGroupWidth, 100);
  Panel3->setGeometry(5, 370, kGroupWidth, 36);
  for (int i = 0; i < 3; ++i) PanelC[static_cast<std::size_t>(i)]->setGeometry(5, 60 + i * 205, kGroupWidth, kModuleBoxHeight);
  PanelC[3]->setGeometry(kRightColumn, 60, kGroupWidth, kModuleBoxHeight);
  PagePdoRx->setGeometry(kRightColumn, 265, kGroupWidth, 405);
  // The button box sits 107 pixels above the bottom and the command buttons 38 above it, 128
  // apart.
  PanelButton->setGeometry(kRightColumn, h - 107, kGroupWidth, 62);
  int x = 5;
  for (QPushButton* b : {BitBtn1, BFreeMsg, BTestBTB, BClose, HelpButton}) {
    b->setGeometry(x, h - 38, 120, 30);
    x += 128;
  }
}

void TFCanOpen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceControls();
}

void TFCanOpen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // FormShow: a node not set yet takes the one chosen in the node dialog.
  if (nodeTag_ == 0) {
    nodeTag_ = SelectedNode;
    NodeId->setText(QString::number(nodeTag_));
  }
  // Set only once the window is shown, and cleared before it hides, so Receive forwards nothing
  // while it is hidden.
  g_panelShown.store(true);
}

void TFCanOpen::hideEvent(QHideEvent* event) {
  g_panelShown.store(false);
  QWidget::hideEvent(event);
}

std::uint32_t TFCanOpen::DefaultInterval(int sender) const {
  const auto& latency = CanOpenPanelWindowHooks().LatencySetting;
  // Without a hook the setting is 100, giving 38 ticks for PDO1 and 76 for the others.
  return canopen_master::SenderInterval(sender, static_cast<std::uint32_t>(latency ? latency() : 100));
}

void TFCanOpen::RestoreSenderIntervals() {
  for (int i = 0; i < 4; ++i)
    if (auto& s = senders_[static_cast<std::size_t>(i)]) s->Interval = static_cast<std::int32_t>(DefaultInterval(i));
}

canopen_master::PanelControls TFCanOpen::ReadControls() const {
  canopen_master::PanelControls c;
  for (std::size_t i = 0; i < 16; ++i) c.R[i] = R[i]->isChecked();
  c.VrTargetSpeed = VrTargetSpeed->value();
  c.VrBrake = VrBrake->value();
  c.VrSpeedPump = VrSpeedPump->value();
  c.VrEvp = VrEvp->value();
  c.VrEvp2 = VrEvp2->value();
  c.VrTorqueMot = VrTorqueMot->value();
  c.VrTorqueBrk = VrTorqueBrk->value();
  c.VrSteerAngle = VrSteerAngle->value();
  c.eps = eps->isChecked();
  c.Csync = Csync->isChecked();
  c.node = nodeTag_;
  return c;
}

bool TFCanOpen::AdapterIsOpen() const {
  const auto& open = CanOpenPanelWindowHooks().AdapterOpen;
  // Without a hook the front end's adapter flag decides.
  return open ? open() : CanFrontEnd::AdapterOpen.load() != 0;
}

void TFCanOpen::Transmit(const CanFrame& frame) {
  const auto& transmit = CanOpenPanelWindowHooks().Transmit;
  if (transmit)
    transmit(frame);
  else
    CanFrontEnd::Transmit(1, frame);  // never a request: the reply flag stays
}

void TFCanOpen::SendMsg(std::uint8_t kind, std::uint32_t value, const CanFrame& frame) {
  canopen_master::BtbSource btb;
  if (canopen::BtbPdoSource* test = CanOpenPanelWindowHooks().BackToBack) {
    // The test's active slots are copied once per send; its frames are fetched only if
    // canopen_master asks for them.
    for (int slot = 0; slot < 4; ++slot) btb.BtbPdoActive[static_cast<std::size_t>(slot)] = test->BtbPdoActive(slot);
    btb.GetTxPdo = [test](int slot, CanFrame& f) { return test->GetTxPdo(slot, f); };
  }
  TFCanOpenCustom* custom = FCanOpenCustom;
  const canopen_master::SendPlan plan = canopen_master::SendMsg(kind, value, frame, ReadControls(), counters_,
                                                                custom ? custom->Module() : nullptr, btb);
  if (custom) {
    // Kinds 1, 2, 6 and 7 map to sections 0-3. The module was packed directly, so the stuffing
    // bits and counters it moved are shown here.
    const int section = kind == 1 ? 0 : kind == 2 ? 1 : kind == 6 ? 2 : kind == 7 ? 3 : -1;
    if (section >= 0) custom->ShowPacked(section);
  }
  // A new interval applies even when the adapter turns out to be closed.
  if (plan.sender >= 0)
    if (auto& s = senders_[static_cast<std::size_t>(plan.sender)]) s->Interval = static_cast<std::int32_t>(plan.interval);
  // With the adapter closed every sender stops and the frames are dropped, though the life bits
  // and counters have already moved.
  if (!AdapterIsOpen()) {
    SuspendSenders();
    return;
  }
  for (const CanFrame& f : plan.frames) Transmit(f);
}

void TFCanOpen::Receive(const CanFrame& frame) {
  // Called on the receive thread; the acquire load pairs with the stores in showEvent and
  // hideEvent.
  if (g_panelShown.load(std::memory_order_acquire)) TFCanOpenCustom::Receive(frame);
}

QGroupBox* TFCanOpen::GetPanelPdo(int n) const {
  // Numbers 0-9 are the module boxes and 10 the button box; any other number gives null.
  if (n >= 0 && n < 10) return PanelC[static_cast<std::size_t>(n)];
  if (n == 10) return PanelButton;
  return nullptr;
}

void TFCanOpen::EnableCustomForm(bool on) {
  moduleLayout_ = on;
  int width = kWidth, height = kHeight;
  if (on) {
    Panel1->hide();
    Panel2->hide();
    Panel3->hide();
    bool anyPage = false;
    int firstPage = -1;
    for (int p = 0; p < 3; ++p) {
      // A tab shows when either of its boxes was filled; with only box 7 filled, only tab 1 shows
      // and is selected.
      const bool shown = !PanelC[static_cast<std::size_t>(4 + 2 * p)]->isHidden() ||
                         !PanelC[static_cast<std::size_t>(5 + 2 * p)]->isHidden();
      PagePdoRx->setTabVisible(p, shown);
      anyPage = anyPage || shown;
      if (shown && firstPage < 0) firstPage = p;
    }
    PagePdoRx->setVisible(anyPage);
    if (firstPage >= 0) PagePdoRx->setCurrentIndex(firstPage);
    // The window grows taller for a third transmit box or any receive tab, and wider when anything
    // in the right column is shown.
    if (!PanelC[2]->isHidden() || anyPage) height += kExtraHeight;
    if (!PanelC[3]->isHidden() || anyPage || !PanelButton->isHidden()) width += kExtraWidth;
  } else {
    // Leaving the module layout resets the module's enabled sections and returns the senders to
    // their default intervals.
    if (FCanOpenCustom) FCanOpenCustom->ResetEnabledPdo();
    Panel1->show();
    Panel2->show();
    Panel3->show();
    for (int i = 0; i < 4; ++i) PanelC[static_cast<std::size_t>(i)]->hide();
    PagePdoRx->hide();
    PanelButton->hide();
    RestoreSenderIntervals();
  }
  // Each sender indicator shows only while its box does.
  for (int i = 0; i < 4; ++i)
    EnablePdoTx[static_cast<std::size_t>(i)]->setVisible(!PanelC[static_cast<std::size_t>(i)]->isHidden());
  // Stored before resize, so the PlaceControls run from resizeEvent already uses the asked height.
  askedHeight_ = height;
  resize(width, height);
  PlaceControls();
}

void TFCanOpen::VrChange(ui::Wheel* wheel, QLabel* label) { label->setText(QString::number(wheel->value())); }

void TFCanOpen::StartTimer(int step) {
  // Steps once at once; TimerPremutoTimer repeats the step while the button stays down.
  if (RepeatWheel) RepeatWheel->setValue(RepeatWheel->value() + step);
  repeatStep_ = step;
  TimerPremuto->setInterval(400);
  TimerPremuto->start();
}

void TFCanOpen::OMouseUp() {
  repeatStep_ = 0;
  TimerPremuto->stop();
}

void TFCanOpen::TimerPremutoTimer() {
  const int interval = TimerPremuto->interval();
  // Repeats speed up: 400 ms, then 80, 79, 78 and so on down to 1, where the interval stays.
  if (interval > 1) TimerPremuto->setInterval(interval > 80 ? 80 : interval - 1);
  if (RepeatWheel) RepeatWheel->setValue(RepeatWheel->value() + repeatStep_);
}

void TFCanOpen::WheelSpeedMouseDown(ui::Wheel* wheel) {
  // Without the wheel editor window a right click does nothing.
  if (!FChangeWheel) return;
  FChangeWheel->TargetWheel = wheel;
  FChangeWheel->show();
  FChangeWheel->raise();
}

void TFCanOpen::SetSender(int sender, bool run) {
  if (auto& s = senders_[static_cast<std::size_t>(sender)]) s->SetRunning(run ? 1 : 0);
  // setChecked does not emit clicked, so EnablePdoClick and the remembered choice are untouched.
  EnablePdoTx[static_cast<std::size_t>(sender)]->setChecked(run);
}

void TFCanOpen::SuspendSenders() {
  for (int i = 0; i < 4; ++i) SetSender(i, false);
}

void TFCanOpen::NmtReq(QPushButton* button) {
  if (button == Boperational) {
    // OPERATIONAL sends both life time writes, waits 10 ms, sends the NMT command, then restarts
    // each sender the user had switched on.
    LifeTimeChange();
    os::BusyWait(10);
    SendMsg(0, 1);
    for (int i = 0; i < 4; ++i)
      if (ledTags_[static_cast<std::size_t>(i)] != 0) SetSender(i, true);
  } else if (button == Bpreoperational) {
    SendMsg(0, 128);
    SuspendSenders();
  } else if (button == Breset) {
    SendMsg(0, 129);
    SuspendSenders();
    // After a reset the panel waits 200 ms and restarts the connection only while a controller is
    // connected.
    os::BusyWait(200);
    if (ControllerConnected.load() != 0) {
      const auto& start = CanOpenPanelWindowHooks().StartConnection;
      if (start) start();
    }
  }
}

void TFCanOpen::LifeTimeChange() {
  const std::optional<std::uint32_t> factor = canopen_master::LifeTimeFactor(ui::FromQString(LifeTime->text()));
  // Bad text shows an error and sends nothing.
  if (!factor) {
    ui::ShowExceptionBox(NotAnInteger(LifeTime->text()));
    return;
  }
  SendMsg(3, *factor);
  SendMsg(4, *factor);
}

void TFCanOpen::EnablePdoClick(int sender) {
  const bool on = EnablePdoTx[static_cast<std::size_t>(sender)]->isChecked();
  // ledTags_ keeps the user's choice, which SuspendSenders leaves alone, so OPERATIONAL can
  // restart the same senders.
  ledTags_[static_cast<std::size_t>(sender)] = on ? 1 : 0;
  SetSender(sender, on);
}

void TFCanOpen::NodeIdExit() {
  const std::string text = ui::FromQString(NodeId->text());
  const std::optional<std::uint32_t> node = canopen_master::ParseNodeId(text);
  if (!node) {
    // A node outside 0-127 would build identifiers of other services.
    ui::ShowExceptionBox(text.find_first_not_of("0123456789") == std::string::npos && !text.empty()
                             ? "'" + text + "' is not a node number from 0 to 127"
                             : NotAnInteger(NodeId->text()));
    return;
  }
  nodeTag_ = *node;
}

void TFCanOpen::epsClick() {
  const bool on = eps->isChecked();
  // Eps relabels R1-R12 and the first five wheels and changes two ranges. The brake is reset to 0
  // both ways, while Qt clamps the target speed into its new range.
  for (int i = 0; i < 12; ++i) R[static_cast<std::size_t>(i)]->setText(on ? kEpsCaptions[i] : kStandardCaptions[i]);
  if (on) {
    NameLabels[0]->setText("POS/SPEED");
    VrTargetSpeed->setRange(-1000, 1000);
    NameLabels[1]->setText("traction speed");
    VrBrake->setRange(-12000, 12000);
    VrBrake->setValue(0);
    NameLabels[2]->setText("max steer speed");
    NameLabels[3]->setText("---");
    NameLabels[4]->setText("---");
  } else {
    NameLabels[0]->setText("TARGET SPEED");
    VrTargetSpeed->setRange(0, 1000);
    NameLabels[1]->setText("BRAKE");
    VrBrake->setRange(0, 255);
    VrBrake->setValue(0);
    NameLabels[2]->setText("SPEED PUMP");
    NameLabels[3]->setText("EVP");
    NameLabels[4]->setText("EVP2");
  }
}

void TFCanOpen::BcustomClick() {
  if (!FCanOpenCustom) return;
  // True also after a cancelled dialog, so the layout then follows the module's enabled sections
  // again.
  const bool whole = FCanOpenCustom->BloadFileClick(this);
  RestoreSenderIntervals();  // a new module starts from the panel's own intervals
  // A load stopped by a refused row leaves the layout as it was.
  if (whole) EnableCustomForm(FCanOpenCustom->GetEnabledPdo() != 0);
}

void TFCanOpen::BCloseClick() {
  // In the module layout Close first returns to the fixed layout; only a second Close closes the
  // window.
  if (FCanOpenCustom && FCanOpenCustom->GetEnabledPdo() != 0)
    EnableCustomForm(false);
  else
    close();
}

void TFCanOpen::HelpButtonClick() {
  ui::MessageDlg(
      "1) Click right Button of the mouse on the Wheel to change properties\n"
      "2) Double Click on label of the Wheel to push setpoint at 0 ",
      ui::MsgIcon::Information, ui::Ok);
}

void TFCanOpen::BFreeMsgClick() {
  // Without a hook the button does nothing.
  if (const auto& show = CanOpenPanelWindowHooks().ShowFreeMessages) show();
}

void TFCanOpen::BTestBTBClick() {
  if (const auto& show = CanOpenPanelWindowHooks().ShowBackToBack) show();
}
