/*
 * Joins the mirror's widgets to the link on both sides. On the watched side, CaptureScreen grabs
 * the top-left MirrorScale percent of the desktop, stretches it to MirrorWidth x MirrorHeight and
 * encodes it as JPEG. On the watching side, ShowPicture decodes a received picture within size
 * limits and shows it stretched over the Image label. Pointer activity over the label is turned
 * into thousandths of the label's size and gathered in PointerX, PointerY and the OR-ed
 * PointerFlags. InjectPointer scales the other PC's thousandths back to desktop pixels, moves the
 * cursor and sends a press, then a release, to the widget under it.
 */
#include "diagnostics/pc_link/mirror_form.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <charconv>
#include <optional>
#include <cstring>
#include <string>

#include "diagnostics/pc_link/jpeg_codec.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"

QSize QtScreenSource::DesktopSize() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->virtualGeometry().size() : QSize();
}

QImage QtScreenSource::Grab(const QRect& rect) const {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

void MirrorImage::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (onPointer) onPointer(p.x(), p.y(), event->button(), TFMirror::LeftDown);
}

void MirrorImage::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (onPointer) onPointer(p.x(), p.y(), Qt::NoButton, TFMirror::Moved);
}

void MirrorImage::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (onPointer) onPointer(p.x(), p.y(), event->button(), TFMirror::LeftUp);
}

TFMirror::TFMirror(QWidget* parent) : QWidget(parent, Qt::Window), screen_(std::make_unique<QtScreenSource>()) {
  setObjectName("FMirror");
  setWindowTitle("Mirror");
  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameShape(QFrame::StyledPanel);
  Label1 = new QLabel("Scale Resize", Panel1);
  Label1->setObjectName("Label1");
  EScaleDpi = new QLineEdit("100", Panel1);
  EScaleDpi->setObjectName("EScaleDpi");
  EScaleDpi->setFixedWidth(60);
  Bapply = new QPushButton("Apply", Panel1);
  Bapply->setObjectName("Bapply");
  auto* bar = new QHBoxLayout(Panel1);
  bar->setContentsMargins(6, 3, 6, 3);
  bar->addWidget(Label1);
  bar->addWidget(EScaleDpi);
  bar->addWidget(Bapply);
  bar->addStretch(1);

  Image = new MirrorImage(this);
  Image->setObjectName("Image");
  Image->setScaledContents(true);  // any picture is stretched to the window
  Image->setMinimumSize(1, 1);
  Image->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  Image->setMouseTracking(true);
  Image->setStyleSheet("background-color: black;");
  // Only left-button presses and releases are passed on. Because mouse tracking is on, every move
  // counts as Moved, whether or not a button is held.
  Image->onPointer = [this](int x, int y, Qt::MouseButton button, int flag) {
    if (flag == LeftDown && button == Qt::LeftButton) ImageMouseDown(x, y);
    else if (flag == LeftUp && button == Qt::LeftButton) ImageMouseUp(x, y);
    else if (flag == Moved) ImageMouseMove(x, y);
  };

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(Panel1);
  column->addWidget(Image, 1);
  resize(640, 440);

  connect(Bapply, &QPushButton::clicked, this, [this] { BapplyClick(); });
}

TFMirror::~TFMirror() = default;

void TFMirror::SetScreenSource(std::unique_ptr<ScreenSource> source) { screen_ = std::move(source); }

std::string TFMirror::CaptureScreen() {
  // Nothing is grabbed for a request with no size, with a side above jpeg::kMaxSide, or with a
  // non-positive scale. The empty string then stands for no picture.
  if (!screen_ || MirrorWidth <= 0 || MirrorHeight <= 0 || MirrorWidth > jpeg::kMaxSide ||
      MirrorHeight > jpeg::kMaxSide || MirrorScale <= 0)
    return {};
  const QSize desktop = screen_->DesktopSize();
  // Integer percent: a 1920x1080 desktop at 50 gives 960x540; at 200 it gives 3840x2160, most of
  // which lies past the desktop.
  const int w = desktop.width() * MirrorScale / 100;
  const int h = desktop.height() * MirrorScale / 100;
  if (w <= 0 || h <= 0) return {};
  // Above 100 % the rectangle reaches past the desktop: that part stays black.
  QImage area(w, h, QImage::Format_RGB888);
  area.fill(Qt::black);
  {
    // Drawn over the black fill, so whatever Grab leaves missing stays black.
    const QImage grabbed = screen_->Grab(QRect(0, 0, w, h));
    QPainter painter(&area);
    painter.drawImage(0, 0, grabbed);
  }
  // The aspect ratio is ignored so that the result is exactly the size asked for, which
  // ShowPicture on the other side demands.
  const QImage picture = area.scaled(MirrorWidth, MirrorHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB888);
  jpeg::Picture pixels;
  pixels.width = picture.width();
  pixels.height = picture.height();
  pixels.rgb.resize(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height) * 3);
  const std::size_t row = static_cast<std::size_t>(pixels.width) * 3;
  // Copied row by row because a QImage scan line may be padded to a 4-byte boundary. At width
  // 1001, a row of 3003 bytes sits in a 3004-byte line, while Picture rows are packed.
  for (int y = 0; y < pixels.height; ++y)
    std::memcpy(pixels.rgb.data() + static_cast<std::size_t>(y) * row, picture.constScanLine(y), row);
  return jpeg::Encode(pixels, 80, true).value_or(std::string());
}

bool TFMirror::ShowPicture(const std::string& jpegBytes, int width, int height) {
  jpeg::DecodeLimits limits;
  limits.width = width;
  limits.height = height;
  // With width or height 0, any size up to jpeg::kMaxSide is accepted; otherwise a mismatch is
  // refused from the header.
  const std::optional<jpeg::Picture> picture = jpeg::Decode(jpegBytes, nullptr, limits);
  if (!picture) {
    ++bad_;
    return false;
  }
  // This QImage wraps the decoded vector without owning it, so the pixmap has to be made while
  // `picture` is still alive.
  const QImage image(picture->rgb.data(), picture->width, picture->height, picture->width * 3,
                     QImage::Format_RGB888);
  Image->setPixmap(QPixmap::fromImage(image));  // copies the pixels
  ++shown_;
  return true;
}

void TFMirror::InjectPointer(int x, int y, int flags) {
  const QSize desktop = screen_ ? screen_->DesktopSize() : QSize();
  // Example: x 500 on a 1920-wide desktop gives 960. The product is taken in 64 bits so that any
  // int x fits.
  const QPoint global(static_cast<int>(static_cast<std::int64_t>(desktop.width()) * x / 1000),
                      static_cast<int>(static_cast<std::int64_t>(desktop.height()) * y / 1000));
  QCursor::setPos(global);
  // A move alone only repositions the cursor.
  if (!(flags & (LeftDown | LeftUp))) return;
  // widgetAt finds only this application's widgets; over any other window, the click goes nowhere.
  QWidget* target = QApplication::widgetAt(global);
  if (!target) return;
  // Press before release, as the flags were collected.
  for (const int flag : {static_cast<int>(LeftDown), static_cast<int>(LeftUp)}) {
    if (!(flags & flag)) continue;
    const QPointF local = target->mapFromGlobal(QPointF(global));
    const bool down = flag == LeftDown;
    QMouseEvent event(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, local, QPointF(global),
                      Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }
}

void TFMirror::BapplyClick() {
  const std::string text = ui::FromQString(EScaleDpi->text().trimmed());
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The other PC takes a scale of 1 to 400 percent and drops any other request.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > 400) {
    ui::Ask({"", "'" + text + "' is not a valid integer value", ui::MsgIcon::Error});
    return;
  }
  MirrorScale = value;
}

void TFMirror::TakePointer(int x, int y) {
  const int w = Image->width() > 0 ? Image->width() : 1;
  const int h = Image->height() > 0 ? Image->height() : 1;
  // Example: x 320 on a 640-wide label gives 500. The clamp keeps a drag past the edges within
  // 0..1000, and the width floor of 1 avoids division by zero.
  PointerX = std::clamp(x, 0, w) * 1000 / w;
  PointerY = std::clamp(y, 0, h) * 1000 / h;
}

void TFMirror::ImageMouseDown(int x, int y) {
  TakePointer(x, y);
  // Flags are OR-ed, so a press and a release within one interval both survive; InjectPointer
  // replays them press first.
  PointerFlags |= LeftDown;
}

void TFMirror::ImageMouseMove(int x, int y) {
  TakePointer(x, y);
  PointerFlags |= Moved;
}

void TFMirror::ImageMouseUp(int x, int y) {
  TakePointer(x, y);
  PointerFlags |= LeftUp;
}
