/*
 * Records what a widget paints and writes it out as the bytes of an enhanced (EMF) or placeable
 * Windows (WMF) metafile. Render paints the widget onto a Device whose engine, Recorder, follows
 * the painter's pen, brush, transform, opacity and clip and turns each drawing call into Shape
 * values in device pixels: open lines, filled areas and text runs. EmfWriter or WmfWriter then
 * walks the shapes in drawing order. They open a saved device context with a clip rectangle
 * whenever the clip changes, and create or select pen, brush and font objects only when these
 * differ from the selected ones. Each writer builds its record body first and puts the header in
 * front last, because the header holds the total size, the record count or the largest record.
 */
#include "diagnostics/tester/metafile.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/cp1252.h"

namespace metafile {

namespace {

// Used for point-to-pixel font sizes, the device's millimetre metrics, the EMF frame and the WMF
// units per inch.
constexpr int kDpi = 96;
// Points per record: both formats count in 16 bits somewhere.
constexpr int kMaxPoints = 8000;

// A stroke as the writers need it; when `on` is false it is written as the null style 5. Equality
// lets a writer skip re-creating an unchanged pen.
struct Pen {
  bool on = false;
  QColor color;
  int width = 1;
  int style = 0;  // PS_SOLID .. PS_NULL
  bool operator==(const Pen&) const = default;
};

// A brush reduced to one opaque colour; equality decides whether a new brush record is needed.
struct Fill {
  bool on = false;
  QColor color;
  bool operator==(const Fill&) const = default;
};

// Equality over every field decides whether a writer creates a new font object.
struct Font {
  QString family;
  int height = 0;       // character height in pixels
  int escapement = 0;   // tenths of a degree, counter-clockwise
  int weight = 400;
  bool italic = false;
  bool operator==(const Font&) const = default;
};

// One recorded drawing call. Lines and Area use points, pen and fill; Text uses text, at, top,
// font, textColor and advances. A clip of nullopt means unclipped.
struct Shape {
  enum class Type { Lines, Area, Text } type = Type::Lines;
  QPolygonF points;  // device pixels
  Pen pen;
  Fill fill;
  // Text: drawn from its baseline's left end (at) or its top left corner (top).
  QString text;
  QPointF at, top;
  Font font;
  QColor textColor;
  // One horizontal advance in device pixels per QChar of text, each rounded after scaling.
  std::vector<int> advances;
  std::optional<QRect> clip;
};

// Maps Qt styles onto the Windows pen style numbers; solid, custom dash and any other style become
// 0.
int PenStyle(Qt::PenStyle style) {
  switch (style) {
    case Qt::DashLine: return 1;
    case Qt::DotLine: return 2;
    case Qt::DashDotLine: return 3;
    case Qt::DashDotDotLine: return 4;
    case Qt::NoPen: return 5;
    default: return 0;
  }
}

// A brush's one colour: gradients and patterns are drawn in their base colour.
QColor BrushColor(const QBrush& brush) {
  // A gradient with stops uses its first stop's colour; one without stops falls back to
  // brush.color().
  if (const QGradient* g = brush.gradient(); g != nullptr && !g->stops().isEmpty()) return g->stops().front().second;
  return brush.color();
}

// Metafiles have no transparency: a see-through colour is mixed with white,
// the paper it is meant to be seen on.
QColor Opaque(const QColor& c, qreal opacity) {
  // Example: red (255,0,0) at alpha 0.5 and opacity 1 gives a = 0.5; mix(255) = 255, mix(0) =
  // lround(127.5) = 128, so the result is (255,128,128).
  const double a = c.alphaF() * std::clamp(opacity, 0.0, 1.0);
  const auto mix = [a](int v) { return static_cast<int>(std::lround(v * a + 255 * (1 - a))); };
  return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

// The transform's area scale factor: a uniform scale of 2 has determinant 4, so the result is 2,
// and a pure rotation gives 1. Pen widths, font heights and advances are multiplied by it.
double Scale(const QTransform& t) { return std::sqrt(std::abs(t.determinant())); }

// Records what a painter draws on the device, in device pixels.
class Recorder final : public QPaintEngine {
 public:
  // Claiming every feature makes QPainter hand its drawing straight to this engine instead of
  // emulating unsupported features itself.
  Recorder() : QPaintEngine(QPaintEngine::AllFeatures) {}

  // Nothing needs setting up or finishing; the shapes stay in `shapes` after the painter ends.
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  // The state as it changes: a widget's own painter shares this engine while
  // it paints, so the painter to ask is the one whose state this is.
  void updateState(const QPaintEngineState& s) override {
    const QPaintEngine::DirtyFlags dirty = s.state();
    if (dirty & DirtyPen) pen_ = s.pen();
    if (dirty & DirtyBrush) brush_ = s.brush();
    if (dirty & DirtyTransform) transform_ = s.transform();
    if (dirty & DirtyOpacity) opacity_ = s.opacity();
    // The clip is re-read on a transform change as well, because it is kept in device pixels. Only
    // the clip's bounding rectangle is kept, mapped through the current transform and widened to
    // whole pixels.
    if (dirty & (DirtyClipEnabled | DirtyClipRegion | DirtyClipPath | DirtyTransform)) {
      const QPainter* p = s.painter();
      // Cleared first so that a clip that was switched off leaves no rectangle behind.
      clip_.reset();
      if (p != nullptr && p->hasClipping()) clip_ = transform_.mapRect(p->clipBoundingRect()).toAlignedRect();
    }
  }
  Type type() const override { return QPaintEngine::User; }

  // toSubpathPolygons flattens curves and applies the transform, and each subpath becomes its own
  // shape.
  void drawPath(const QPainterPath& path) override {
    const QTransform t = transform_;
    const Fill fill = CurrentFill();
    for (const QPolygonF& polygon : path.toSubpathPolygons(t)) Add(polygon, fill.on);
  }
  // PolylineMode is stroke-only; every other mode is filled when the current brush is on.
  void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
    const QPolygonF polygon = transform_.map(QPolygonF(QList<QPointF>(points, points + count)));
    Add(polygon, mode != PolylineMode && CurrentFill().on);
  }
  // Each line becomes a two-point unfilled shape.
  void drawLines(const QLineF* lines, int count) override {
    const QTransform t = transform_;
    for (int i = 0; i < count; ++i) Add(QPolygonF({t.map(lines[i].p1()), t.map(lines[i].p2())}), false);
  }
  void drawRects(const QRectF* rects, int count) override {
    const QTransform t = transform_;
    for (int i = 0; i < count; ++i) {
      // QPolygonF from a rectangle is closed, with five points that start and end at the top-left
      // corner. Mapping the polygon rather than the rectangle keeps rotations.
      QPolygonF polygon = t.map(QPolygonF(rects[i]));
      Add(polygon, CurrentFill().on);
    }
  }
  // Goes through drawPath so the ellipse is flattened and filled like any other path.
  void drawEllipse(const QRectF& rect) override {
    QPainterPath path;
    path.addEllipse(rect);
    drawPath(path);
  }
  void drawPoints(const QPointF* points, int count) override {
    const QTransform t = transform_;
    for (int i = 0; i < count; ++i) {
      const QPointF p = t.map(points[i]);
      // A point becomes a one-pixel stroke to its right, so it is drawn with the current pen.
      Add(QPolygonF({p, p + QPointF(1, 0)}), false);
    }
  }
  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    const QString text = item.text();
    // Empty text and fully transparent text produce no shape.
    if (text.isEmpty() || opacity_ <= 0) return;
    const QTransform t = transform_;
    const QFont font = item.font();
    const double scale = Scale(t);
    // The pixel size when one is set, otherwise points converted at 96 dpi: 12 pt gives 12 * 96 /
    // 72 = 16 px.
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * kDpi / 72.0;
    Shape s;
    s.type = Shape::Type::Text;
    s.text = text;
    s.at = t.map(p);
    const QFontMetricsF metrics(font);
    // The baseline point moved up by the ascent. WMF places text by this corner; EMF uses `at`
    // with baseline alignment.
    s.top = t.map(QPointF(p.x(), p.y() - metrics.ascent()));
    s.font.family = font.family();
    // Example: 16 px under a scale of 1.5 gives 24. The height is at least 1.
    s.font.height = std::max(1, static_cast<int>(std::lround(pixels * scale)));
    // Qt turns clockwise on the screen, Windows counter-clockwise.
    s.font.escapement = static_cast<int>(std::lround(-std::atan2(t.m12(), t.m11()) * 1800.0 / std::numbers::pi));
    // Kept within 100..900, the range of Windows font weights.
    s.font.weight = std::clamp(static_cast<int>(font.weight()), 100, 900);
    s.font.italic = font.italic();
    s.textColor = Opaque(pen_.color(), opacity_);
    // Each character is measured with the unscaled font metrics and then multiplied by the
    // transform's scale.
    for (const QChar c : text) s.advances.push_back(static_cast<int>(std::lround(metrics.horizontalAdvance(c) * scale)));
    s.clip = Clip();
    shapes.push_back(std::move(s));
  }
  // Pixmaps produce no shape.
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}

  // In drawing order; the writers emit them in this order, so later shapes cover earlier ones.
  std::vector<Shape> shapes;

 private:
  QPen pen_;
  QBrush brush_;
  // Maps the painter's logical coordinates to device pixels; every recorded point passes through
  // it.
  QTransform transform_;
  qreal opacity_ = 1;
  std::optional<QRect> clip_;

  Pen CurrentPen() const {
    const QPen& pen = pen_;
    Pen out;
    out.on = pen.style() != Qt::NoPen && pen.color().alpha() != 0 && opacity_ > 0;
    if (!out.on) return out;
    // A pen with a non-solid brush takes that brush's single colour.
    out.color = Opaque(pen.brush().style() == Qt::SolidPattern ? pen.color() : BrushColor(pen.brush()), opacity_);
    // A cosmetic pen's width is already in pixels; any other width is scaled. Example: width 2
    // under scale 1.5 rounds to 3, and a width of 0 becomes 1.
    const double width = pen.widthF() * (pen.isCosmetic() ? 1.0 : Scale(transform_));
    out.width = std::max(1, static_cast<int>(std::lround(width)));
    out.style = PenStyle(pen.style());
    return out;
  }
  Fill CurrentFill() const {
    const QBrush& brush = brush_;
    Fill out;
    // Off for NoBrush, a fully transparent colour or zero opacity.
    out.on = brush.style() != Qt::NoBrush && BrushColor(brush).alpha() != 0 && opacity_ > 0;
    if (out.on) out.color = Opaque(BrushColor(brush), opacity_);
    return out;
  }
  std::optional<QRect> Clip() const { return clip_; }
  void Add(const QPolygonF& polygon, bool filled) {
    // Fewer than two points cannot form a line or an area.
    if (polygon.size() < 2) return;
    Shape s;
    s.type = filled ? Shape::Type::Area : Shape::Type::Lines;
    s.pen = CurrentPen();
    if (filled) s.fill = CurrentFill();
    // A shape that neither strokes nor fills would draw nothing.
    if (!s.pen.on && !s.fill.on) return;
    s.clip = Clip();
    // Long lines go in pieces that share their end points.
    for (qsizetype from = 0; from < polygon.size() - 1; from += kMaxPoints - 1) {
      // Example: a 20000-point line becomes pieces from indices 0, 7999 and 15998, holding 8000,
      // 8000 and 4002 points.
      s.points = polygon.mid(from, kMaxPoints);
      shapes.push_back(s);
      // An area is written once, from its first kMaxPoints points.
      if (filled) break;
    }
  }
};

// A fixed-size 96 dpi device, so the widget lays out and paints in the same pixels the metafile
// header describes.
class Device final : public QPaintDevice {
 public:
  explicit Device(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  Recorder& Engine() { return engine_; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      // Example: 960 px gives 960 * 254 / 960 = 254 mm; the integer division truncates.
      case PdmWidthMM: return size_.width() * 254 / (10 * kDpi);
      case PdmHeightMM: return size_.height() * 254 / (10 * kDpi);
      case PdmNumColors: return 0x7FFFFFFF;
      case PdmDepth: return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return kDpi;
      case PdmDevicePixelRatio: return 1;
      // A device pixel ratio of 1 expressed in the scaled units QPaintDevice uses.
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      default: return QPaintDevice::metric(m);
    }
  }

 private:
  QSize size_;
  // Mutable because paintEngine() is const but must return a non-const engine.
  mutable Recorder engine_;
};

// Little-endian bytes.
class Bytes {
 public:
  void U8(std::uint8_t v) { data_.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  // Out-of-range values are clamped: 40000 is written as 32767.
  void I16(int v) { U16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -32768, 32767)))); }
  // Negative values are written in two's complement, so -1 becomes FF FF FF FF.
  void I32(int v) { U32(static_cast<std::uint32_t>(v)); }
  // Writes the float's IEEE bits unchanged.
  void F32(float v) {
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof bits);
    U32(bits);
  }
  void Pad(std::size_t multiple) {
    while (data_.size() % multiple != 0) U8(0);
  }
  // Overwrites bytes that were already written, such as a size placeholder; `at` + 3 must lie
  // within the data.
  void PutU32At(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[static_cast<qsizetype>(at) + i] = static_cast<char>(v >> (8 * i));
  }
  void PutU16At(std::size_t at, std::uint16_t v) {
    data_[static_cast<qsizetype>(at)] = static_cast<char>(v);
    data_[static_cast<qsizetype>(at) + 1] = static_cast<char>(v >> 8);
  }
  std::size_t Size() const { return static_cast<std::size_t>(data_.size()); }
  void Append(const Bytes& other) { data_.append(other.data_); }
  const QByteArray& Data() const { return data_; }

 private:
  QByteArray data_;
};

// A Windows COLORREF, 0x00BBGGRR: pure red gives 0x000000FF. Alpha is dropped because Opaque has
// already mixed it in.
std::uint32_t ColorRef(const QColor& c) {
  return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
         static_cast<std::uint32_t>(c.blue()) << 16;
}

// The ±32000 clamp keeps every coordinate within a 16-bit field.
int Px(double v) { return static_cast<int>(std::lround(std::clamp(v, -32000.0, 32000.0))); }

// The whole-pixel rectangle enclosing every point, written as the bounds of an EMF polygon record.
QRect PointBounds(const QPolygonF& points) { return points.boundingRect().toAlignedRect(); }

// ---- Enhanced metafile ---------------------------------------------------------

class EmfWriter {
 public:
  explicit EmfWriter(QSize size) : size_(size) {}

  // Three state records come first. Then each shape is drawn inside a saved context whose clip is
  // its own, and the context is restored at the end.
  QByteArray Write(const std::vector<Shape>& shapes) {
    Record(17, {1});   // EMR_SETMAPMODE: MM_TEXT
    Record(18, {1});   // EMR_SETBKMODE: TRANSPARENT
    Record(22, {24});  // EMR_SETTEXTALIGN: TA_BASELINE | TA_LEFT
    std::optional<QRect> clip;
    bool saved = false;
    for (const Shape& s : shapes) {
      // `!saved` forces a SAVEDC before the first shape even when it has no clip, so every shape
      // runs inside exactly one save/restore pair.
      if (s.clip != clip || !saved) {
        if (saved) Restore();
        Record(33, {});                        // EMR_SAVEDC
        saved = true;
        clip = s.clip;
        if (clip) {
          Begin(30);  // EMR_INTERSECTCLIPRECT
          Rect(*clip);
          End();
        }
      }
      if (s.type == Shape::Type::Text)
        Text(s);
      else
        Poly(s);
    }
    if (saved) Restore();
    // The EOF record's last value is its own size: an 8-byte header plus three 4-byte values makes
    // 20.
    Record(14, {0, 16, 20});  // EMR_EOF: no palette
    return Finish();
  }

 private:
  // Handle-table indices; index 0 is reserved, which is why the header declares four handles.
  static constexpr std::uint32_t kPen = 1, kBrush = 2, kFont = 3;
  static constexpr std::uint32_t kNullBrush = 0x80000005u, kNullPen = 0x80000008u, kSystemFont = 0x8000000Du;

  // Writes the type and a zero size placeholder and remembers where the record starts. Only one
  // record can be open at a time.
  void Begin(std::uint32_t type) {
    start_ = body_.Size();
    body_.U32(type);
    body_.U32(0);
  }
  // The size is patched in after 4-byte padding. Example: Record(17, {1}) is 8 + 4 = 12 bytes.
  void End() {
    body_.Pad(4);
    body_.PutU32At(start_ + 4, static_cast<std::uint32_t>(body_.Size() - start_));
    ++records_;
  }
  void Record(std::uint32_t type, std::initializer_list<std::uint32_t> values) {
    Begin(type);
    for (std::uint32_t v : values) body_.U32(v);
    End();
  }
  // QRect's right and bottom are inclusive, and they are written as they are.
  void Rect(const QRect& r) {
    body_.I32(r.left());
    body_.I32(r.top());
    body_.I32(r.right());
    body_.I32(r.bottom());
  }

  // Restoring the device context also brings back the objects selected when
  // it was saved: whatever is needed next is selected again.
  void Restore() {
    Record(34, {0xFFFFFFFFu});  // EMR_RESTOREDC -1
    // Only the selection state is cleared; the objects already made remain, so Use selects them
    // again by handle without creating new ones.
    selectedPen_.reset();
    selectedFill_.reset();
    selectedFont_.reset();
    textColor_.reset();
  }

  // Selects the object `value` stands for into slot `handle`. It is made anew
  // only when it differs from the one made last, which is let go of (the
  // stock object selected in its place) and deleted first.
  template <typename T, typename Create>
  void Use(const T& value, std::optional<T>& made, std::optional<T>& selected, std::uint32_t handle,
           std::uint32_t stock, Create create) {
    if (selected == value) return;
    selected = value;
    if (!(made == value)) {
      Record(37, {stock});  // EMR_SELECTOBJECT
      if (made) Record(40, {handle});  // EMR_DELETEOBJECT
      create();
      made = value;
    }
    // Reached both for a newly created object and for an existing one that a restore deselected.
    Record(37, {handle});
  }

  void UsePen(const Pen& pen) {
    Use(pen, pen_, selectedPen_, kPen, kNullPen, [&] {
      Begin(38);  // EMR_CREATEPEN
      body_.U32(kPen);
      // A pen that is off is created with style 5, the null style.
      body_.U32(static_cast<std::uint32_t>(pen.on ? pen.style : 5));
      // The width is the x of a POINT; its y, the next value, is unused and written as 0.
      body_.I32(pen.width);
      body_.I32(0);
      body_.U32(ColorRef(pen.color));
      End();
    });
  }
  void UseFill(const Fill& fill) {
    Use(fill, fill_, selectedFill_, kBrush, kNullBrush, [&] {
      Begin(39);  // EMR_CREATEBRUSHINDIRECT
      body_.U32(kBrush);
      body_.U32(fill.on ? 0 : 1);  // BS_SOLID, BS_NULL
      body_.U32(ColorRef(fill.color));
      body_.U32(0);
      End();
    });
  }
  void UseFont(const Font& font) {
    Use(font, font_, selectedFont_, kFont, kSystemFont, [&] {
      Begin(82);  // EMR_EXTCREATEFONTINDIRECTW with a LOGFONTW
      body_.U32(kFont);
      // A negative LOGFONT height asks for this character height instead of the cell height.
      body_.I32(-font.height);
      body_.I32(0);
      // Escapement and orientation get the same angle, so the characters turn with the line of
      // text.
      body_.I32(font.escapement);
      body_.I32(font.escapement);
      body_.I32(font.weight);
      // Italic, underline, strike-out, charset 1, output precision, clip precision, quality and
      // pitch-and-family, in this order.
      for (std::uint8_t b : {std::uint8_t{font.italic}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{1},
                             std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}})
        body_.U8(b);
      // At most 31 UTF-16 units, so the 32-unit face field always ends with a zero.
      const QString face = font.family.left(31);
      for (int i = 0; i < 32; ++i) body_.U16(i < face.size() ? face[i].unicode() : 0);
      End();
    });
  }

  void Poly(const Shape& s) {
    UsePen(s.pen);
    UseFill(s.fill);
    // Record 86 closes and fills the outline; record 87 only strokes it.
    Begin(s.type == Shape::Type::Area ? 86 : 87);  // EMR_POLYGON16, EMR_POLYLINE16
    Rect(PointBounds(s.points));
    body_.U32(static_cast<std::uint32_t>(s.points.size()));
    for (const QPointF& p : s.points) {
      body_.I16(Px(p.x()));
      body_.I16(Px(p.y()));
    }
    End();
  }

  void Text(const Shape& s) {
    UseFont(s.font);
    // The colour is written only when it changes or after a restore has cleared it.
    if (!textColor_ || *textColor_ != s.textColor) {
      Record(24, {ColorRef(s.textColor)});  // EMR_SETTEXTCOLOR
      textColor_ = s.textColor;
    }
    const int x = Px(s.at.x()), y = Px(s.at.y());
    int width = 0;
    for (int a : s.advances) width += a;
    const std::uint32_t chars = static_cast<std::uint32_t>(s.text.size());
    constexpr std::uint32_t kStringAt = 76;
    // The string starts 76 bytes into the record, after the header, bounds, graphics mode, scales
    // and EMRTEXT. The advances follow the string padded to 4 bytes: 3 characters take 6 bytes,
    // padded to 8, so dxAt is 84.
    const std::uint32_t dxAt = kStringAt + ((chars * 2 + 3) & ~3u);
    Begin(84);  // EMR_EXTTEXTOUTW
    // Bounds estimated from the baseline: one font height above it and a quarter of it below,
    // across the sum of the advances.
    Rect(QRect(QPoint(x, y - s.font.height), QPoint(x + width, y + s.font.height / 4)));
    body_.U32(1);  // GM_COMPATIBLE
    body_.F32(0);
    body_.F32(0);
    body_.I32(x);
    body_.I32(y);
    body_.U32(chars);
    body_.U32(kStringAt);
    body_.U32(0);  // no options
    // No options are set, so readers ignore this rectangle.
    Rect(QRect(0, 0, 1, 1));
    body_.U32(dxAt);
    for (const QChar c : s.text) body_.U16(c.unicode());
    body_.Pad(4);
    for (int a : s.advances) body_.I32(a);
    End();
  }

  // The 88-byte header goes in front of the body now that the body's size and record count are
  // known.
  QByteArray Finish() {
    Bytes head;
    head.U32(1);   // EMR_HEADER
    head.U32(88);  // its size
    head.I32(0);
    head.I32(0);
    // The bounds are inclusive device pixels, so a 100-pixel width ends at 99.
    head.I32(size_.width() - 1);
    head.I32(size_.height() - 1);
    // The frame in 0.01 mm.
    head.I32(0);
    head.I32(0);
    // Example: 960 px gives 960 * 2540 / 96 = 25400, that is 254 mm.
    head.I32(size_.width() * 2540 / kDpi);
    head.I32(size_.height() * 2540 / kDpi);
    head.U32(0x464D4520);  // " EMF"
    head.U32(0x00010000);
    head.U32(static_cast<std::uint32_t>(88 + body_.Size()));
    // The body's records plus the header itself.
    head.U32(records_ + 1);
    head.U16(4);  // three objects and the reserved index 0
    head.U16(0);
    head.U32(0);
    head.U32(0);
    head.U32(0);
    // A reference device of 96 dpi: 960 pixels are 254 mm.
    head.I32(960);
    head.I32(960);
    head.I32(254);
    head.I32(254);
    head.Append(body_);
    return head.Data();
  }

  QSize size_;
  Bytes body_;
  std::size_t start_ = 0;
  // Counts the body's records only; Finish adds one for the header.
  std::uint32_t records_ = 0;
  // The objects created, and those selected now.
  std::optional<Pen> pen_, selectedPen_;
  std::optional<Fill> fill_, selectedFill_;
  std::optional<Font> font_, selectedFont_;
  std::optional<QColor> textColor_;
};

// ---- Placeable Windows metafile ------------------------------------------------

class WmfWriter {
 public:
  explicit WmfWriter(QSize size) : size_(size) {}

  QByteArray Write(const std::vector<Shape>& shapes) {
    // WMF records list their parameters in reverse, so the origin is given as y, x.
    Record(0x020B, {0, 0});  // META_SETWINDOWORG: y, x
    // One logical unit per pixel: the window's extent is the widget's size.
    Record(0x020C, {static_cast<std::uint16_t>(size_.height()), static_cast<std::uint16_t>(size_.width())});
    Record(0x0102, {1});  // META_SETBKMODE: TRANSPARENT
    // Texts are placed by their top left corner, the alignment every reader knows.
    std::optional<QRect> clip;
    bool saved = false;
    for (const Shape& s : shapes) {
      if (s.clip != clip || !saved) {
        if (saved) Restore();
        Record(0x001E, {});                   // META_SAVEDC
        saved = true;
        clip = s.clip;
        if (clip)  // META_INTERSECTCLIPRECT: bottom, right, top, left
          Record(0x0416, {Word(clip->bottom() + 1), Word(clip->right() + 1), Word(clip->top()), Word(clip->left())});
      }
      if (s.type == Shape::Type::Text)
        Text(s);
      else
        Poly(s);
    }
    if (saved) Restore();
    Record(0x0000, {});  // META_EOF
    return Finish();
  }

 private:
  enum Slot { kPenSlot, kBrushSlot, kFontSlot };
  // Indices into used_; current_ holds the object index each slot has selected, -1 for none.
  static constexpr int kObjects = 6;  // two of each, so a new one is selected before the old goes

  // Clamps into 16 bits and keeps the two's-complement pattern: -1 becomes 0xFFFF.
  static std::uint16_t Word(int v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -32768, 32767))); }

  // A WMF record starts with its size in 16-bit words (a 32-bit field) and then its function
  // number.
  void Begin(std::uint16_t function) {
    start_ = body_.Size();
    body_.U32(0);
    body_.U16(function);
  }
  void End() {
    body_.Pad(2);
    // Example: Record(0x0102, {1}) is 4 + 2 + 2 = 8 bytes, that is 4 words. The largest record
    // goes into the header.
    const std::size_t words = (body_.Size() - start_) / 2;
    body_.PutU32At(start_, static_cast<std::uint32_t>(words));
    maxRecord_ = std::max<std::size_t>(maxRecord_, words);
  }
  void Record(std::uint16_t function, std::initializer_list<std::uint16_t> words) {
    Begin(function);
    for (std::uint16_t w : words) body_.U16(w);
    End();
  }
  void ColorWords(const QColor& c) { body_.U32(ColorRef(c)); }

  // Objects take the lowest free index when they are created.
  int Create() {
    for (int i = 0; i < kObjects; ++i)
      if (!used_[static_cast<std::size_t>(i)]) {
        used_[static_cast<std::size_t>(i)] = true;
        return i;
      }
    // used_ is set only here and Replace then makes it a slot's current index, so at most three
    // indices are in use when this runs; -1 is not reached.
    return -1;
  }
  void Replace(Slot slot, int created) {
    // The new object is selected before the old one is deleted, so a deleted object is never the
    // selected one.
    Record(0x012D, {static_cast<std::uint16_t>(created)});  // META_SELECTOBJECT
    int& current = current_[slot];
    if (current >= 0) {
      Record(0x01F0, {static_cast<std::uint16_t>(current)});  // META_DELETEOBJECT
      used_[static_cast<std::size_t>(current)] = false;
    }
    current = created;
  }

  // As in the enhanced metafile: a restored context selects its old objects.
  void Restore() {
    Record(0x0127, {0xFFFF});  // META_RESTOREDC -1
    selectedPen_.reset();
    selectedFill_.reset();
    selectedFont_.reset();
    textColor_.reset();
  }
  // Selects the slot's existing object again; false when there is none.
  bool Reselect(Slot slot) {
    if (current_[slot] < 0) return false;
    Record(0x012D, {static_cast<std::uint16_t>(current_[slot])});
    return true;
  }

  // Selects the object `value` stands for into its slot: the one made last
  // again where it is the same, else one made anew, which takes the slot and
  // lets the old one go.
  template <typename T, typename Make>
  void Use(const T& value, std::optional<T>& made, std::optional<T>& selected, Slot slot, Make make) {
    if (selected == value) return;
    selected = value;
    if (made == value && Reselect(slot)) return;
    make();
    Replace(slot, Create());
    made = value;
  }

  void UsePen(const Pen& pen) {
    Use(pen, pen_, selectedPen_, kPenSlot, [&] {
      Begin(0x02FA);  // META_CREATEPENINDIRECT
      // Style, then the width as the x of a POINT whose y is 0, then the colour.
      body_.U16(static_cast<std::uint16_t>(pen.on ? pen.style : 5));
      body_.I16(pen.width);
      body_.I16(0);
      ColorWords(pen.color);
      End();
    });
  }
  void UseFill(const Fill& fill) {
    Use(fill, fill_, selectedFill_, kBrushSlot, [&] {
      Begin(0x02FC);  // META_CREATEBRUSHINDIRECT
      // Style (0 solid, 1 null), colour, and a hatch of 0.
      body_.U16(fill.on ? 0 : 1);
      ColorWords(fill.color);
      body_.U16(0);
      End();
    });
  }
  void UseFont(const Font& font) {
    Use(font, font_, selectedFont_, kFontSlot, [&] {
      Begin(0x02FB);  // META_CREATEFONTINDIRECT
      body_.I16(-font.height);
      body_.I16(0);
      body_.I16(font.escapement);
      body_.I16(font.escapement);
      body_.I16(font.weight);
      // Italic, underline, strike-out, charset 0, and four zero precision, quality and pitch
      // bytes.
      for (std::uint8_t b : {std::uint8_t{font.italic}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0},
                             std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}})
        body_.U8(b);
      // Single-byte text from ui::FromQString, cut to 31 bytes so the 32-byte face field always
      // ends with a zero.
      const std::string face = ui::FromQString(font.family).substr(0, 31);
      for (std::size_t i = 0; i < 32; ++i) body_.U8(i < face.size() ? static_cast<std::uint8_t>(face[i]) : 0);
      End();
    });
  }

  void Poly(const Shape& s) {
    UsePen(s.pen);
    UseFill(s.fill);
    Begin(s.type == Shape::Type::Area ? 0x0324 : 0x0325);  // META_POLYGON, META_POLYLINE
    // Unlike EMF, a WMF polygon has no bounds: the count comes first, then the points.
    body_.I16(static_cast<int>(s.points.size()));
    for (const QPointF& p : s.points) {
      body_.I16(Px(p.x()));
      body_.I16(Px(p.y()));
    }
    End();
  }

  void Text(const Shape& s) {
    UseFont(s.font);
    if (!textColor_ || *textColor_ != s.textColor) {
      Begin(0x0209);  // META_SETTEXTCOLOR
      ColorWords(s.textColor);
      End();
      textColor_ = s.textColor;
    }
    // Converted to single bytes and cut to 4000 of them, which keeps the record's size well within
    // its field.
    const std::string text = ui::FromQString(s.text).substr(0, 4000);
    Begin(0x0A32);  // META_EXTTEXTOUT: y, x, length, options, string, advances
    // No text alignment record is written, so the top corner is used rather than the baseline.
    body_.I16(Px(s.top.y()));
    body_.I16(Px(s.top.x()));
    body_.I16(static_cast<int>(text.size()));
    // With options 0, no clip rectangle follows before the string.
    body_.U16(0);
    for (char c : text) body_.U8(static_cast<std::uint8_t>(c));
    body_.Pad(2);
    // One advance per byte; bytes beyond the recorded advances get 0.
    for (std::size_t i = 0; i < text.size(); ++i) body_.I16(i < s.advances.size() ? s.advances[i] : 0);
    End();
  }

  QByteArray Finish() {
    Bytes out;
    // The placeable header: key, no handle, bounds, units per inch, checksum.
    const std::array<std::uint16_t, 10> words = {0xCDD7, 0x9AC6, 0, 0, 0, Word(size_.width()), Word(size_.height()),
                                                 static_cast<std::uint16_t>(kDpi), 0, 0};
    // The checksum is the XOR of the ten words before it.
    std::uint16_t checksum = 0;
    for (std::uint16_t w : words) {
      out.U16(w);
      checksum ^= w;
    }
    out.U16(checksum);
    // The metafile header: memory metafile, nine words, version 3.
    out.U16(1);
    out.U16(9);
    out.U16(0x0300);
    // The header's 18 bytes plus the body, counted in 16-bit words.
    out.U32(static_cast<std::uint32_t>((18 + body_.Size()) / 2));
    out.U16(kObjects);
    out.U32(static_cast<std::uint32_t>(maxRecord_));
    out.U16(0);
    out.Append(body_);
    return out.Data();
  }

  QSize size_;
  Bytes body_;
  std::size_t start_ = 0;
  // Starts at 3, the size in words of the EOF record that ends every file.
  std::size_t maxRecord_ = 3;
  std::array<bool, kObjects> used_{};
  std::array<int, 3> current_ = {-1, -1, -1};
  std::optional<Pen> pen_, selectedPen_;
  std::optional<Fill> fill_, selectedFill_;
  std::optional<Font> font_, selectedFont_;
  std::optional<QColor> textColor_;
};

}  // namespace

QByteArray Render(QWidget& widget, Kind kind) {
  const QSize size = widget.size();
  if (size.isEmpty()) return {};
  Device device(size);
  {
    QPainter painter(&device);
    widget.render(&painter);
  }
  const std::vector<Shape>& shapes = device.Engine().shapes;
  // Kind::Enhanced writes EMF; any other kind writes the placeable WMF.
  return kind == Kind::Enhanced ? EmfWriter(size).Write(shapes) : WmfWriter(size).Write(shapes);
}

}  // namespace metafile

