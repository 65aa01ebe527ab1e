/*
 * Builds and updates the Qt controls the three tuning windows share, reads the main window and
 * password dialog through the hook table (falling back to a fixed value when a hook is empty),
 * sends a model's requests through the request builder, and saves screenshots and text files. A
 * reply comes in on the receive thread through ReplyTarget::Receive, which runs the window's claim
 * while holding its lock. When the window claims it, ReplyRelay posts one drain to the
 * user-interface thread, and that drain decodes what the claim queued. Attach stores the window
 * before it installs the hook, and Detach removes the hook before it clears the window.
 */
#include "tuning/tuning_frame.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QTableWidget>
#include <QVariant>
#include <string_view>
#include <utility>

#include "core/engine/engine_state.h"
#include "core/engine/request_builder.h"
#include "platform/os/whole_file.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/ui_handoff.h"

// A function-local static, so there is one hook table, created on first use and shared by every
// tuning window; the wiring fills its members.
TuningWindowHooks& TuningHooks() {
  static TuningWindowHooks hooks;
  return hooks;
}

namespace tuningui {

// With no hook installed this reads the BlinkPhase value directly.
std::uint8_t BlinkPhaseNow() {
  const auto& hook = TuningHooks().BlinkPhase;
  return hook ? hook() : BlinkPhase;
}

std::string MainAlarmText() {
  const auto& hook = TuningHooks().MainAlarmText;
  return hook ? hook() : std::string();
}

// Colour is 0x00BBGGRR: the low byte is red, the next is green and the third is blue. For example,
// kOrange 0x4080FF gives red 0xFF, green 0x80 and blue 0x40.
QColor ToColor(tuning::Colour colour) { return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }

QLabel* MakeLabel(QWidget* parent, const char* name, const std::string& text, int x, int y, int w, int h) {
  auto* label = new QLabel(ui::ToQString(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(x, y, w, h);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const std::string& text, int x, int y, int w, int h) {
  auto* button = new QPushButton(ui::ToQString(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(x, y, w, h);
  return button;
}

QPushButton* MakePowerButton(QWidget* parent, const char* name, const std::string& text, int x, int y, int w, int h,
                             bool active) {
  QPushButton* button = MakeButton(parent, name, text, x, y, w, h);
  button->setCheckable(true);
  button->setChecked(active);
  // Only the checked state gets the green background; an unchecked button keeps the default look.
  button->setStyleSheet(QStringLiteral("QPushButton:checked { background-color: #30c030; color: black; }"));
  return button;
}

QLabel* MakeWarning(QWidget* parent, const char* name, const std::string& text, int x, int y, int w, int h) {
  QLabel* label = MakeLabel(parent, name, text, x, y, w, h);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  SetTextColour(label, tuning::kRed);
  return label;
}

QLabel* MakeCompletionImage(QWidget* parent, const char* name, int x, int y, int size) {
  // The tick is drawn here rather than loaded: a transparent square, a green disc inset by one
  // pixel, and a white check whose stroke is size/8 (size 32 gives a 4-pixel pen).
  QPixmap tick(size, size);
  tick.fill(Qt::transparent);
  {
    QPainter p(&tick);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x20, 0xA0, 0x20));
    p.setPen(Qt::NoPen);
    p.drawEllipse(1, 1, size - 2, size - 2);
    QPen pen(Qt::white, size / 8.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(size * 0.27, size * 0.52), QPointF(size * 0.44, size * 0.70));
    p.drawLine(QPointF(size * 0.44, size * 0.70), QPointF(size * 0.75, size * 0.32));
  }
  auto* image = new QLabel(parent);
  image->setObjectName(QString::fromLatin1(name));
  image->setPixmap(tick);
  image->setGeometry(x, y, size, size);
  // It starts hidden; the window shows it when it needs to.
  image->hide();
  return image;
}

void SetTextColour(QLabel* label, tuning::Colour colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ToColor(colour));
  label->setPalette(palette);
}

void SetText(QLabel* label, const std::string& text) {
  const QString q = ui::ToQString(text);
  // Only a changed text reaches setText, so callers may call this on every update.
  if (label->text() != q) label->setText(q);
}

void SetFittedText(QLabel* label, const std::string& text) {
  const QString whole = ui::ToQString(text);
  // The same text is already fitted when the tool tip holds it and the property shows that a fit
  // has run before.
  if (label->toolTip() == whole && label->property("designedPointSize").isValid()) return;
  // The design's font is the largest; the property keeps it across texts.
  QVariant designed = label->property("designedPointSize");
  // The first call records the label's own point size. Every later call starts from that size, so
  // a short text after a long one grows back.
  if (!designed.isValid()) {
    designed = QFontInfo(label->font()).pointSize();
    label->setProperty("designedPointSize", designed);
  }
  const QRect room = label->contentsRect();
  const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
  auto fits = [&](const QFont& f) {
    // The height of 10000 lets wrapped text take as many lines as it needs; the result is then
    // checked against both the width and the height of the room.
    const QRect needed = QFontMetrics(f).boundingRect(QRect(0, 0, room.width(), 10000), flags, whole);
    return needed.width() <= room.width() && needed.height() <= room.height();
  };
  QFont font = label->font();
  int size = designed.toInt();
  // Shrinks one point at a time while the text does not fit and stops at 6. For example, designed
  // size 10 with a text that fits at 8 tries 10, 9, then 8.
  for (font.setPointSize(size); size > 6 && !fits(font);) font.setPointSize(--size);
  label->setFont(font);
  // If the text still does not fit at the last size tried, it is cut on the right to the room's
  // width.
  label->setText(fits(font) ? whole : QFontMetrics(font).elidedText(whole, Qt::ElideRight, room.width()));
  label->setToolTip(whole);
}

QTableWidget* MakeResultGrid(QWidget* parent, const char* name, int rows, const int widths[3]) {
  auto* grid = new QTableWidget(rows, 3, parent);
  grid->setObjectName(QString::fromLatin1(name));
  grid->horizontalHeader()->hide();
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setDefaultSectionSize(19);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  // A selected cell keeps the grid's own colours (no highlight).
  grid->setStyleSheet(QStringLiteral("QTableWidget::item:selected { background: white; color: black; }"));
  for (int c = 0; c < 3; ++c) grid->setColumnWidth(c, widths[c]);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 3; ++c) {
      auto* item = new QTableWidgetItem;
      // Every cell gets an item, so SetCell finds one, and row 0 is painted in the header colour.
      if (r == 0) item->setBackground(ToColor(tuning::kGridHeader));
      grid->setItem(r, c, item);
    }
  return grid;
}

void SetCell(QTableWidget* grid, int row, int column, const std::string& text) {
  QTableWidgetItem* item = grid->item(row, column);
  // A row or column outside the grid has no item and is ignored.
  if (!item) return;
  const QString q = ui::ToQString(text);
  if (item->text() != q) item->setText(q);
}

void Send(const std::vector<tuning::TuningRequest>& requests, const std::function<void(RequestContext&)>& fill) {
  for (const tuning::TuningRequest& r : requests) {
    // The fields are filled into the builder's extras just before each telegram, so each telegram
    // carries the fields as they stand at that moment.
    fill(RequestExtras());
    PrepareTelegram(SdoRequestId.load(), r.code, r.param);
  }
}

void SaveScreenshot(QWidget* window, const std::string& prefix) {
  const TuningWindowHooks& hooks = TuningHooks();
  // The name part is empty when no ControllerName hook is installed.
  const std::string name = tuning::ScreenshotName(prefix, hooks.ControllerName ? hooks.ControllerName() : "");
  const QSize outer = window->frameGeometry().size();
  // grab covers the client area; it is stretched, ignoring aspect ratio, to the size of the window
  // including its frame.
  const QPixmap picture = window->grab().scaled(outer, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  ui::FileRequest request;
  request.kind = ui::FileRequest::Kind::Save;
  request.filter = kPictureFilter;
  request.fileName = name;
  request.defaultExt = "bmp";
  const std::optional<std::filesystem::path> path = ui::AskFile(request);
  // Nothing is saved when the user cancels the dialog.
  if (!path) return;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // The image is encoded as BMP in memory first, then written in one call whose failure text is
  // shown to the user.
  buffer.open(QIODevice::WriteOnly);
  picture.toImage().save(&buffer, "BMP");
  std::string error;
  if (!os::WriteWholeFile(*path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &error))
    ui::ShowMessage("Cannot save " + path->string() + ": " + error);
}

void SaveText(const std::string& caption, const std::string& filter, const std::string& defaultExt,
              const std::string& text) {
  const std::optional<std::filesystem::path> path = ui::AskSaveFile(caption, filter, defaultExt);
  if (!path) return;
  std::string error;
  if (!os::WriteWholeFile(*path, text, &error)) ui::ShowMessage("Cannot save " + path->string() + ": " + error);
}

void ReplyRelay::Post(QWidget* window, std::function<void()> drain) {
  // exchange returns the previous flag, so while a hand-off waits, further posts return at once
  // and many replies cause a single drain.
  if (posted_.exchange(true)) return;
  // If the window is deleted before the task runs, the QPointer is null and the task does nothing.
  QPointer<QWidget> guard(window);
  ui::PostToUi([this, guard, drain = std::move(drain)] {
    if (!guard) return;
    // The flag is cleared before draining, so a reply queued during the drain posts a new
    // hand-off.
    posted_.store(false);
    drain();
  });
}

void ReplyTarget::Attach(QWidget* window, ReplyHook hook, ReplyHookFn receive, ReplyRelay& relay, Claim claim,
                         std::function<void()> drain) {
  {
    // Everything is stored under the lock before the hook goes in, so the first Receive already
    // finds the window and its claim.
    std::lock_guard lock(mutex_);
    window_ = window;
    hook_ = hook;
    relay_ = &relay;
    claim_ = std::move(claim);
    drain_ = std::move(drain);
  }
  SetReplyHook(hook, receive);
}

void ReplyTarget::Detach() {
  // The hook is copied under the lock and removed without holding it; ReplyHook::Count means
  // nothing was attached.
  ReplyHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook != ReplyHook::Count) SetReplyHook(hook, nullptr);
  std::lock_guard lock(mutex_);
  window_ = nullptr;
  relay_ = nullptr;
  claim_ = nullptr;
  drain_ = nullptr;
}

bool ReplyTarget::Receive(const SdoReplyRecord& record) {
  std::lock_guard lock(mutex_);
  // The lock is held across the claim, so Detach cannot clear the window or claim midway; the
  // claim also gets the engine's current operation.
  if (!window_ || !claim_(record, static_cast<int>(CurrentOperation.load()))) return false;
  relay_->Post(window_, drain_);
  return true;
}

}  // namespace tuningui
