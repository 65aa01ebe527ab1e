/*
 * Builds generated controls into the test panel's group boxes from a module description and keeps
 * each control tied to its component's value. LoadFile clears the old receive routes and controls,
 * takes the new description, fills a box for each loaded section and routes the identifiers of
 * sections 4 and up to their section. The receive thread only pushes frames into one process-wide
 * queue. A task posted to the user-interface thread takes everything queued, decodes it through
 * the description and shows each value in its control. Transmit packing goes through the
 * description, and ShowPacked shows the stuffing bits and counters a packing moved.
 */
#include "canopen/canopen_custom.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "canopen/canopen_panel.h"
#include "canopen/panel_widgets.h"
#include "platform/ui/analog_meter.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/scope.h"
#include "platform/ui/ui_handoff.h"
#include "platform/ui/wheel.h"

namespace {

// The receive thread reaches the queue without the window, so that a
// window going away never races a frame.
canopen::ModuleReceiveQueue& SharedQueue() {
  // A function-local static, so the queue outlives every window and is built once, on first use,
  // even when threads race to it.
  static canopen::ModuleReceiveQueue queue;
  return queue;
}

// The window that posted decode tasks look up when they run; the last one constructed wins.
std::atomic<TFCanOpenCustom*> g_custom{nullptr};

constexpr int kFlowTop = 20;
constexpr int kFlowLeft = 10;
constexpr int kLargeTop = 20;
constexpr int kMeterSize = 85;

// These three kinds sit in one row along the top at fixed sizes; every other kind with a control
// goes through Flow.
bool Large(const std::string& kind) { return kind == "TVRWHEEL" || kind == "TANALOGMETER" || kind == "TVRSCOPE"; }

// Captions come from the file: no mnemonics, no rich text.
QString Caption(const std::string& text) { return ui::ToQString(text).replace('&', "&&"); }

// Plain text, so any markup in a file's caption is shown literally.
QLabel* PlainLabel(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(ui::ToQString(text));
  return label;
}

int TextWidth(const QWidget* w, const QString& text) { return w->fontMetrics().horizontalAdvance(text); }

// The small controls' flow: rows from the top, wrapping at the box's width.
class Flow {
 public:
  // Example: start 200, box width 600. A 150-wide control lands at (200, 20) and left becomes 360.
  // A 300-wide one would end at 660 > 600, so it wraps to (200, 24 + previous row height). A
  // control that is first on its row is never wrapped, even when it is wider than the box.
  Flow(int left, int boxWidth) : start_(left), left_(left), width_(boxWidth) {}
  QPoint Place(int w, int h) {
    if (left_ + w > width_ && left_ != start_) {
      left_ = start_;
      top_ += rowHeight_ + 2;
      rowHeight_ = 0;
    }
    const QPoint at(left_, top_);
    left_ += w + 10;
    rowHeight_ = std::max(rowHeight_, h);
    return at;
  }

 private:
  int start_, left_, width_;
  int top_ = kFlowTop;
  int rowHeight_ = 0;
};

}  // namespace

// Registers this window for posted decode tasks; a later window replaces it.
TFCanOpenCustom::TFCanOpenCustom(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FCanOpenCustom");
  setWindowTitle("CANOPEN CUSTOM MODULE V0.01");
  resize(300, 120);
  g_custom.store(this);
}

TFCanOpenCustom::~TFCanOpenCustom() {
  TFCanOpenCustom* self = this;
  // Clears the registration only if it still points here, so a newer window stays registered. A
  // task that runs later finds null and touches nothing.
  g_custom.compare_exchange_strong(self, nullptr);
  // The routes are emptied before the controls are deleted.
  SharedQueue().SetRoutes({});
  DestroyControls();
}

// True also for a cancelled dialog: nothing changed, so the caller may keep or rebuild the layout
// as before.
bool TFCanOpenCustom::BloadFileClick(TFCanOpen* panel) {
  ui::FileRequest request;
  request.kind = ui::FileRequest::Kind::Open;
  request.filter = "Txt File (*.txt)|*.txt";
  request.defaultExt = "txt";
  const std::optional<std::filesystem::path> file = ui::AskFile(request);
  if (!file) return true;
  return LoadFile(panel, *file);
}

bool TFCanOpenCustom::LoadFile(TFCanOpen* panel, const std::filesystem::path& file) {
  ModuleDescription loaded;
  const ModuleDescription::LoadResult result = loaded.Load(file);
  // A file that did not open leaves the current module, routes and controls untouched.
  if (!result.opened) return true;
  SharedQueue().SetRoutes({});
  DestroyControls();
  // The old controls are gone before the description is replaced, because their handlers hold
  // pointers into the old description's components.
  module_ = std::move(loaded);
  std::vector<canopen::ModuleReceiveQueue::Route> routes;
  for (int i = 0; i < kModuleSections; ++i) {
    // Without a panel the description and routes are still replaced, but no controls are built.
    QGroupBox* box = panel ? panel->GetPanelPdo(i) : nullptr;
    const TAG_PDO& section = module_.Sections[static_cast<std::size_t>(i)];
    if (!section.Loaded) {
      if (box) box->hide();
      continue;
    }
    if (box) FillGroupBox(panel, i, box);
    // Only receive sections (4 and up) with an identifier get a route; transmit sections 0-3 are
    // packed on demand instead.
    if (i >= 4 && section.IdGiven) routes.push_back({section.Identifier, i});
  }
  SharedQueue().SetRoutes(std::move(routes));
  // A refused row: the sections loaded before it are built and routed, the error is shown and the
  // caller keeps its layout.
  if (result.error.empty()) return true;
  ui::MessageDlg(result.error, ui::MsgIcon::Error, ui::Ok);
  return false;
}

void TFCanOpenCustom::ResetEnabledPdo() {
  // The routes are cleared too.
  module_.ResetEnabledPdo();
  SharedQueue().SetRoutes({});
}

void TFCanOpenCustom::DestroyControls() {
  // QPointer yields null for a widget that was already destroyed, for example with its box, and
  // deleting null does nothing; the raw pointers in controls_ are then dropped.
  for (QPointer<QWidget>& w : generated_) delete w.data();
  generated_.clear();
  for (auto& section : controls_) section.clear();
}

void TFCanOpenCustom::FillGroupBox(TFCanOpen* panel, int index, QGroupBox* box) {
  const TAG_PDO& section = module_.Sections[static_cast<std::size_t>(index)];
  // Example: name "Drive" with identifier 0x181 gives 17 spaces, then "Drive 181h ".
  std::string title = std::string(17, ' ') + section.Name + " ";
  if (section.IdGiven) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", section.Identifier);
    title += std::string(hex) + "h ";
  }
  box->setTitle(Caption(title));
  box->show();

  std::vector<Controls>& list = controls_[static_cast<std::size_t>(index)];
  // One entry per component, so index k always matches component k; a component without a control
  // keeps an all-null entry.
  list.assign(section.Components.size(), Controls{});
  // Records each widget for DestroyControls and shows it, because the box may already be visible.
  const auto keep = [this](QWidget* w) {
    generated_.emplace_back(w);
    w->show();
    return w;
  };
  const QColor buttonFace = box->palette().color(QPalette::Button);
  const QColor buttonShadow = box->palette().color(QPalette::Mid);

  // Large controls in one row along the top; the small ones flow beside them.
  int largeLeft = kFlowLeft;
  // First pass: the large controls, each advancing largeLeft by its width plus 20.
  for (std::size_t k = 0; k < section.Components.size(); ++k) {
    const TAG_COMPONENTE& c = section.Components[k];
    if (!c.HasControl() || !Large(c.Kind)) continue;
    Controls& ctl = list[k];
    const int x = largeLeft;
    if (c.Kind == "TANALOGMETER") {
      auto* meter = new ui::AnalogMeter(box);
      meter->setGeometry(x, kLargeTop, kMeterSize, kMeterSize);
      // A non-zero Scale scales both ends, for example Scale 2 with Min -10 and Max 50 gives -20
      // to 100.
      meter->SetMinimum(c.Scale != 0 ? c.Scale * c.Min : c.Min);
      meter->SetMaximum(c.Scale != 0 ? c.Scale * c.Max : c.Max);
      meter->SetCaption(ui::ToQString(c.Unit));
      meter->SetZoneColors(buttonFace, meter->OkColor(), buttonFace);
      ctl.meter = meter;
      keep(meter);
      largeLeft += kMeterSize + 20;
    } else if (c.Kind == "TVRSCOPE") {
      auto* scope = new ui::Scope(box, 1);
      scope->setGeometry(x, kLargeTop, kMeterSize, kMeterSize);
      scope->SetInterval(100);
      scope->SetColors(buttonFace, buttonShadow, Qt::gray);
      scope->SetChannelColor(0, Qt::red);
      if (c.Scale != 0)
        scope->SetRange(std::trunc(c.Scale * c.Min), std::trunc(c.Scale * c.Max));
      else
        scope->SetRange(c.Min, c.Max);
      ctl.scope = scope;
      keep(scope);
      largeLeft += kMeterSize + 20;
    } else {
      auto* wheel = new ui::Wheel(box);
      wheel->setOrientation(Qt::Horizontal);
      wheel->setRange(c.Min, c.Max);
      // Column layout: wheel at x+5, caption at x+20, value at x+30, minus at x+5 and plus at x+75
      // (both on y 105).
      wheel->setGeometry(x + 5, kLargeTop, 80, 30);
      auto* name = new canopen::NameLabel(box);
      name->setTextFormat(Qt::PlainText);
      name->setText(ui::ToQString(c.Caption));
      name->adjustSize();
      name->move(x + 20, 56);
      auto* value = PlainLabel(std::to_string(wheel->value()), box);
      value->setGeometry(x + 30, 105, 44, 18);
      auto* minus = new QToolButton(box);
      minus->setText("-");
      minus->setGeometry(x + 30 - 25, 105, 18, 18);
      auto* plus = new QToolButton(box);
      plus->setText("+");
      plus->setGeometry(x + 30 + 45, 105, 18, 18);
      for (QWidget* w : {static_cast<QWidget*>(wheel), static_cast<QWidget*>(name), static_cast<QWidget*>(value),
                         static_cast<QWidget*>(minus), static_cast<QWidget*>(plus)})
        keep(w);
      ctl.wheel = wheel;
      ctl.caption = name;
      ctl.value = value;
      ctl.minus = minus;
      ctl.plus = plus;
      // Points into module_, which stays put until LoadFile replaces it, and by then these widgets
      // and their connections are gone.
      TAG_COMPONENTE* model = &module_.Sections[static_cast<std::size_t>(index)].Components[k];
      // Seeds the component with the wheel's starting value.
      model->Value = wheel->value();
      QObject::connect(wheel, &QAbstractSlider::valueChanged, value, [model, value](int v) {
        model->Value = v;
        value->setText(QString::number(v));
      });
      wheel->onRightClick = [panel](ui::Wheel* w) {
        if (panel) panel->WheelSpeedMouseDown(w);
      };
      name->onDoubleClick = [wheel] { wheel->setValue(0); };
      // Pressing a step button moves the wheel once and starts the panel's repeat timer on it;
      // releasing stops the timer.
      QObject::connect(minus, &QToolButton::pressed, wheel, [panel, wheel] {
        if (!panel) return;
        panel->RepeatWheel = wheel;
        panel->StartTimer(-1);
      });
      QObject::connect(plus, &QToolButton::pressed, wheel, [panel, wheel] {
        if (!panel) return;
        panel->RepeatWheel = wheel;
        panel->StartTimer(1);
      });
      for (QToolButton* b : {minus, plus})
        QObject::connect(b, &QToolButton::released, wheel, [panel] {
          if (panel) panel->OMouseUp();
        });
      // The column is as wide as the caption plus 20, but at least the 93 pixels the value label
      // and buttons span.
      const int width = std::max(name->width() + 20, 30 + 45 + 18);
      largeLeft += width + 20;
    }
  }

  // The small controls start right of the large row, and every wrapped row starts there again, not
  // at the box's left edge.
  Flow flow(largeLeft, box->width());
  for (std::size_t k = 0; k < section.Components.size(); ++k) {
    const TAG_COMPONENTE& c = section.Components[k];
    if (!c.HasControl() || Large(c.Kind)) continue;
    Controls& ctl = list[k];
    TAG_COMPONENTE* model = &module_.Sections[static_cast<std::size_t>(index)].Components[k];
    if (c.Kind == "TLABEL" || c.Kind == "TCOUNTERPDO") {
      auto* caption = PlainLabel(c.Caption, box);
      auto* value = PlainLabel(" ", box);
      // The bound of larger magnitude sizes the value label: Min -500 with Max 20 measures "-500"
      // plus the unit.
      const std::int64_t widest =
          std::llabs(static_cast<long long>(c.Max)) >= std::llabs(static_cast<long long>(c.Min)) ? c.Max : c.Min;
      const int cw = TextWidth(caption, caption->text()) + 20;
      const int vw = TextWidth(value, QString::number(widest) + ui::ToQString(c.Unit)) + 30;
      const int h = caption->sizeHint().height();
      const QPoint at = flow.Place(cw + vw + 5, h);
      caption->setGeometry(at.x(), at.y(), cw, h);
      value->setGeometry(at.x() + cw + 5, at.y(), vw, h);
      keep(caption);
      keep(value);
      ctl.caption = caption;
      ctl.value = value;
    } else if (c.Kind == "TCHECKBOX" || c.Kind == "STUFFING_BIT") {
      auto* check = new QCheckBox(Caption(c.Caption), box);
      const QSize size = check->sizeHint();
      check->setGeometry(QRect(flow.Place(size.width(), size.height()), size));
      keep(check);
      ctl.check = check;
      // A checkbox starts unchecked, so its component starts at 0.
      model->Value = 0;
      QObject::connect(check, &QCheckBox::toggled, check, [model](bool on) { model->Value = on ? 1 : 0; });
    } else if (c.Kind == "TBUTTON") {
      auto* button = new QPushButton(Caption(c.Caption), box);
      const int w = std::max(100, TextWidth(button, button->text()) + 16);
      const int h = button->sizeHint().height();
      button->setGeometry(QRect(flow.Place(w, h), QSize(w, h)));
      keep(button);
      ctl.button = button;
      // The frame is copied when the box is built; a click sends it unchanged as kind 5.
      const CanFrame frame = c.Button;
      QObject::connect(button, &QPushButton::clicked, button, [panel, frame] {
        if (panel) panel->SendMsg(5, 0, frame);
      });
    } else if (c.Kind == "TVRNUMEDIT") {
      auto* edit = new QSpinBox(box);
      edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
      edit->setRange(c.Min, c.Max);
      auto* caption = PlainLabel(c.Caption, box);
      const int ew =
          std::max(40, TextWidth(edit, QString::number(std::abs(c.Max) > std::abs(c.Min) ? c.Max : c.Min)) + 14);
      const int cw = TextWidth(caption, caption->text()) + 4;
      const int h = edit->sizeHint().height();
      const QPoint at = flow.Place(ew + 5 + cw, h);
      edit->setGeometry(at.x(), at.y(), ew, h);
      caption->setGeometry(at.x() + ew + 5, at.y(), cw, h);
      keep(edit);
      keep(caption);
      ctl.edit = edit;
      ctl.caption = caption;
      // After setRange, Qt keeps the spin box value inside the range, so the component starts at a
      // value the edit can show.
      model->Value = edit->value();
      QObject::connect(edit, &QSpinBox::valueChanged, edit, [model](int v) { model->Value = v; });
    }
  }
}

bool TFCanOpenCustom::GetBufferPdo(int section, CanFrame& frame) {
  // False when the description gives no frame; controls are refreshed only after a real packing.
  if (!module_.GetBufferPdo(section, frame)) return false;
  ShowPacked(section);
  return true;
}

void TFCanOpenCustom::ShowPacked(int section) {
  if (section < 0 || section >= kModuleSections) return;
  const TAG_PDO& s = module_.Sections[static_cast<std::size_t>(section)];
  const std::vector<Controls>& list = controls_[static_cast<std::size_t>(section)];
  // Bounded by both sizes, because a module loaded without a panel has no controls.
  for (std::size_t k = 0; k < s.Components.size() && k < list.size(); ++k) {
    const TAG_COMPONENTE& c = s.Components[k];
    if (c.Kind == "STUFFING_BIT" && list[k].check) {
      // Blocks toggled, so showing the packed bit does not write back into the component through
      // the checkbox handler.
      const QSignalBlocker block(list[k].check);
      list[k].check->setChecked(c.Value != 0);
    } else if (c.Kind == "TCOUNTERPDO" && list[k].value) {
      list[k].value->setText(QString::number(c.Count));
    }
  }
}

void TFCanOpenCustom::Receive(const CanFrame& frame) {
  // Runs on the receive thread: a frame the queue refuses posts nothing. Each accepted frame posts
  // one task, and because a task takes the whole queue, later tasks may find nothing new.
  if (!SharedQueue().Push(frame)) return;
  ui::PostToUi([] {
    // The window is looked up when the task runs, not when it is posted.
    if (TFCanOpenCustom* custom = g_custom.load()) custom->ShowReceived();
  });
}

std::uint64_t TFCanOpenCustom::FramesCounted(int section) const { return SharedQueue().Counted(section); }

std::uint64_t TFCanOpenCustom::FramesSkipped(int section) const { return SharedQueue().Dropped(section); }

void TFCanOpenCustom::ShowReceived() {
  auto taken = SharedQueue().TakeAll();
  // Only receive sections are decoded: each queued frame first, then the counters advance by that
  // section's counted frames.
  for (int i = 4; i < kModuleSections; ++i) {
    const auto& t = taken[static_cast<std::size_t>(i)];
    for (const CanFrame& f : t.frames)
      for (const ShownValue& v : module_.ReceiveSection(i, f, false)) ShowValue(v);
    std::vector<ShownValue> counters;
    module_.AdvanceCounters(i, t.counted, counters);
    for (const ShownValue& v : counters) ShowValue(v);
  }
}

void TFCanOpenCustom::ShowValue(const ShownValue& v) {
  const auto& list = controls_[static_cast<std::size_t>(v.section)];
  // Values for components without a built control entry are dropped.
  if (v.component < 0 || static_cast<std::size_t>(v.component) >= list.size()) return;
  const Controls& ctl = list[static_cast<std::size_t>(v.component)];
  const std::string& kind =
      module_.Sections[static_cast<std::size_t>(v.section)].Components[static_cast<std::size_t>(v.component)].Kind;
  // Unlike ShowPacked, no signal is blocked here, so a shown checkbox state also reaches its
  // component through toggled.
  if (kind == "TCHECKBOX" && ctl.check) {
    ctl.check->setChecked(v.shown != 0);
  } else if ((kind == "TLABEL" || kind == "TCOUNTERPDO") && ctl.value) {
    ctl.value->setText(ui::ToQString(v.text));
  } else if (kind == "TANALOGMETER" && ctl.meter) {
    ctl.meter->SetValue(v.shown);
  } else if (kind == "TVRSCOPE" && ctl.scope) {
    ctl.scope->AddValue(0, v.shown);
  }
}
