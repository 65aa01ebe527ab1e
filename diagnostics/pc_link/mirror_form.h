#pragma once
// The screen mirror: on the side that watches, it shows the other PC's
// pictures and collects pointer positions and clicks over them; on the side
// that is watched, it captures the desktop into a JPEG picture.
//
// Pointer events received from the other PC act on this program's windows
// only: the cursor moves, and a press or release goes to the widget under it.
// Other programs on the desktop are not driven.

#include <QImage>
#include <QLabel>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QFrame;
class QLineEdit;
class QPushButton;

// Where the desktop's pixels come from (a fake in tests).
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  virtual QSize DesktopSize() const = 0;
  // The pixels of `rect` (desktop coordinates); what lies outside the desktop may be missing.
  virtual QImage Grab(const QRect& rect) const = 0;
};

// The primary screen's virtual desktop.
class QtScreenSource : public ScreenSource {
 public:
  QSize DesktopSize() const override;
  QImage Grab(const QRect& rect) const override;
};

// The picture area: reports the pointer over it in its own pixels.
class MirrorImage : public QLabel {
 public:
  explicit MirrorImage(QWidget* parent) : QLabel(parent) {}
  std::function<void(int x, int y, Qt::MouseButton button, int flag)> onPointer;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TFMirror : public QWidget {
 public:
  enum PointerFlag : std::int32_t { LeftUp = 1, LeftDown = 2, Moved = 4 };

  explicit TFMirror(QWidget* parent = nullptr);
  ~TFMirror() override;

  void SetScreenSource(std::unique_ptr<ScreenSource> source);

  // One JPEG picture of the desktop at MirrorWidth x MirrorHeight, covering
  // MirrorScale percent of it from the top-left corner; empty when no size
  // was requested or encoding failed.
  std::string CaptureScreen();
  // Shows the JPEG picture; false (nothing changes) when it is not one, or
  // not of `width` x `height` when those are given, or too costly to decode.
  bool ShowPicture(const std::string& jpeg, int width = 0, int height = 0);
  // A pointer event from the other PC, in thousandths of the desktop.
  void InjectPointer(int x, int y, int flags);

  void BapplyClick();
  void ImageMouseDown(int x, int y);
  void ImageMouseMove(int x, int y);
  void ImageMouseUp(int x, int y);

  std::int32_t MirrorScale = 100;
  std::int32_t MirrorWidth = 0;
  std::int32_t MirrorHeight = 0;
  std::int32_t PointerX = 0;
  std::int32_t PointerY = 0;
  std::int32_t PointerFlags = 0;
  std::uint32_t PicturesShown() const { return shown_; }
  std::uint32_t BadPictures() const { return bad_; }

  MirrorImage* Image;
  QFrame* Panel1;
  QLabel* Label1;
  QLineEdit* EScaleDpi;
  QPushButton* Bapply;

 private:
  void TakePointer(int x, int y);
  std::unique_ptr<ScreenSource> screen_;
  std::uint32_t shown_ = 0;
  std::uint32_t bad_ = 0;
};

inline TFMirror* FMirror = nullptr;
