/*
 * Supplies the window's look: fonts and colours derived from the application font and the caller's
 * palette, vector-drawn symbols, and a one-line label that shortens its text. A symbol request
 * wraps the drawing routine in an icon engine, so the same shapes are painted afresh at whatever
 * size is asked for, and a few symbols prefer the desktop's icon theme. Labels made from symbols
 * hold a finished pixmap, while the eliding label works out its visible text from its current
 * width at each paint. Nothing here keeps shared state, but the fonts and pixmaps need a running
 * QApplication.
 */
#include "app/appearance.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace corvane::app {

QFont textFont(TextStyle style, QFont::Weight weight) {
  QFont f = QApplication::font();
  switch (style) {
    case TextStyle::Title3: f.setPixelSize(15); break;
    // Headline sets a floor, not a fixed weight: Normal is raised to DemiBold, while Bold stays
    // Bold.
    case TextStyle::Headline: f.setPixelSize(13); weight = std::max(weight, QFont::DemiBold); break;
    case TextStyle::Body: f.setPixelSize(13); break;
    case TextStyle::Callout: f.setPixelSize(12); break;
  }
  f.setWeight(weight);
  return f;
}

QColor accentColor(const QPalette& palette) { return palette.color(QPalette::Highlight); }

QColor secondaryColor(const QPalette& palette) {
  QColor c = palette.color(QPalette::PlaceholderText);
  // Some styles leave it equal to the text: fall back to a mid-grey between
  // text and background.
  if (!c.isValid() || c == palette.color(QPalette::WindowText)) {
    const QColor text = palette.color(QPalette::WindowText), back = palette.color(QPalette::Window);
    // Averages each channel, so black text on white gives 127, 127, 127. The result is opaque
    // whatever alpha the palette colours had.
    c = QColor((text.red() + back.red()) / 2, (text.green() + back.green()) / 2, (text.blue() + back.blue()) / 2);
  }
  return c;
}

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with opacity
// 0.5 ends at 0.25.
QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(float(color.alphaF() * opacity));
  return color;
}

QColor green() { return QColor(0x28, 0xa7, 0x45); }
QColor orange() { return QColor(0xf0, 0x8c, 0x00); }
QColor red() { return QColor(0xe0, 0x30, 0x30); }

namespace {

// Draws one symbol in a square, at any size.
void draw(QPainter& p, Symbol which, const QColor& color, const QRectF& box) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  // Centres the largest square that fits: a 40 × 24 box gives s = 24 and moves the drawing 8 to
  // the right. The move comes before the scaling, so it is measured in the caller's units and not
  // in grid units.
  p.translate(box.center().x() - s / 2, box.center().y() - s / 2);
  p.scale(s / 24.0, s / 24.0);  // draw on a 24 × 24 grid
  QPen line(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  const QColor knockout = Qt::white;
  // Draws a white bar and dot over a shape that is already filled, so it must come after the fill.
  // It leaves the painter with no pen and a white brush.
  auto exclamation = [&](double top, double bottom, double dot) {
    p.setPen(QPen(knockout, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, top), QPointF(12, bottom));
    p.setPen(Qt::NoPen);
    p.setBrush(knockout);
    p.drawEllipse(QPointF(12, dot), 1.4, 1.4);
  };
  switch (which) {
    case Symbol::StackDown: {
      p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(2.5, 2.5, 12, 12), 2.5, 2.5);
      p.drawRoundedRect(QRectF(5.5, 5.5, 12, 12), 2.5, 2.5);
      // Only the front square is tinted; the brush is set after the two behind it, whose outlines
      // show through the faint fill.
      p.setBrush(withOpacity(color, 0.25));
      p.drawRoundedRect(QRectF(8.5, 8.5, 13, 13), 2.5, 2.5);
      p.drawLine(QPointF(12.5, 12.5), QPointF(18, 18));
      p.drawLine(QPointF(18, 18), QPointF(18, 14));
      p.drawLine(QPointF(18, 18), QPointF(14, 18));
      break;
    }
    case Symbol::WarningTriangle: {
      QPainterPath triangle;
      triangle.moveTo(12, 2.5);
      triangle.lineTo(22.5, 21);
      triangle.lineTo(1.5, 21);
      triangle.closeSubpath();
      // The stroke has the fill's colour, so its round joins soften the corners. It adds 1 unit
      // all round, which takes the right corner from 22.5 to 23.5, still inside the grid.
      p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(color);
      p.drawPath(triangle);
      exclamation(8.5, 14.2, 17.6);
      break;
    }
    case Symbol::CheckCircle:
    case Symbol::ExclamationCircle: {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
      if (which == Symbol::ExclamationCircle) {
        exclamation(6.5, 13.2, 17);
      } else {
        p.setPen(QPen(knockout, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
      }
      break;
    }
    case Symbol::Check:
      line.setWidthF(2.6);
      p.setPen(line);
      p.drawPolyline(QPolygonF({QPointF(4, 13), QPointF(9.5, 18.5), QPointF(20, 6)}));
      break;
    case Symbol::Cross:
      line.setWidthF(2.6);
      p.setPen(line);
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case Symbol::Info:
      p.setPen(QPen(color, 1.6));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
      p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(12, 11), QPointF(12, 17));
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 7.5), 1.3, 1.3);
      break;
    case Symbol::HandDraw: {
      // A hand's pointing finger over the squiggle it draws.
      p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      QPainterPath squiggle;
      squiggle.moveTo(2, 20);
      squiggle.cubicTo(5, 15, 8, 24, 11, 19);
      p.drawPath(squiggle);
      QPainterPath hand;
      hand.moveTo(11, 15);
      hand.lineTo(8, 5);
      hand.cubicTo(7.5, 3, 10, 2.5, 10.5, 4.5);
      hand.lineTo(12.5, 10);
      hand.lineTo(13, 8);
      hand.cubicTo(13.5, 6.5, 15.5, 7, 15.3, 8.6);
      hand.lineTo(15.8, 8.8);
      hand.cubicTo(16.5, 7.5, 18.5, 8.3, 18, 10);
      hand.cubicTo(19, 9.3, 21, 10, 20.5, 12);
      hand.lineTo(19.5, 17);
      hand.cubicTo(19, 20, 16, 21.5, 13.5, 20);
      hand.closeSubpath();
      // Set only now, so that the open squiggle above stays a bare line and the hand alone is
      // filled.
      p.setBrush(withOpacity(color, 0.2));
      p.drawPath(hand);
      break;
    }
  }
  p.restore();
}

// Keeps just the symbol and its colour and no cached image, so each size is drawn sharply. The
// QIcon built on an engine owns it, and clone() gives a copied icon its own when it needs one.
class SymbolEngine : public QIconEngine {
 public:
  SymbolEngine(Symbol which, QColor color) : which_(which), color_(color) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    draw(*painter, which_, mode == QIcon::Disabled ? withOpacity(color_, 0.4) : color_, rect);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pm(size);
    // A new pixmap's contents are undefined, and the symbol covers only part of it, so it must be
    // cleared first.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    return pm;
  }
  QIconEngine* clone() const override { return new SymbolEngine(which_, color_); }

 private:
  Symbol which_;
  QColor color_;
};

// Icon-theme names for the neutral symbols (freedesktop naming).
const char* themeName(Symbol which) {
  switch (which) {
    case Symbol::StackDown: return "document-import";
    case Symbol::Info: return "dialog-information";
    // Null means the symbol is never looked up in the theme, so its colour is sure to be the one
    // asked for.
    default: return nullptr;
  }
}

}  // namespace

QIcon symbol(Symbol which, const QColor& color) {
  QIcon own(new SymbolEngine(which, color));
  const char* name = themeName(which);
  // The theme's icon wins when it exists, and then `color` has no effect; otherwise our drawing is
  // the fallback.
  return name ? QIcon::fromTheme(QString::fromLatin1(name), own) : own;
}

QLabel* symbolLabel(Symbol which, const QColor& color, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  // With a ratio of 2, a size of 30 yields a drawing 60 device pixels wide that still takes up 30
  // in the layout. The ratio is read once, here.
  const qreal ratio = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
  QPixmap pm = symbol(which, color).pixmap(QSize(size, size), ratio);
  label->setPixmap(pm);
  label->setFixedSize(size, size);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

void makeSecondary(QWidget* widget) {
  QPalette p = widget->palette();
  // WindowText is the role ElidedLabel paints with. The colours are computed from the widget's
  // palette at the time of the call.
  p.setColor(QPalette::WindowText, secondaryColor(p));
  p.setColor(QPalette::Text, secondaryColor(p));
  widget->setPalette(p);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  // Progress updates may repeat the same message; returning early spares a new layout and repaint.
  if (text_ == text) return;
  text_ = text;
  updateGeometry();
  update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QString ElidedLabel::shownText() const { return fontMetrics().elidedText(text_, Qt::ElideRight, width()); }

// Asks for the whole text on one line. The spare pixel is slack against rounding, which could
// otherwise elide text at exactly its own width.
QSize ElidedLabel::sizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height());
}

// Does not depend on the text, so a long message cannot force the window wider: with an ellipsis
// 10 pixels wide the minimum is 30.
QSize ElidedLabel::minimumSizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(rect(), int(alignment_), shownText());
}

}  // namespace corvane::app
