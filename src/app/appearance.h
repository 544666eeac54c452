// How the window looks: text styles, the accent and secondary colours, the
// symbols, and a one-line label that elides. Sizes are in pixels, one per
// point of the layout's design.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace corvane::app {

enum class TextStyle { Title3, Headline, Body, Callout };

/// @brief The application font in one of the text styles.
QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal);

/// @brief The accent colour: the palette's highlight.
QColor accentColor(const QPalette& palette);
/// @brief The colour of secondary text: the palette's placeholder text.
QColor secondaryColor(const QPalette& palette);
/// @brief `color` with `opacity` (0 to 1) applied.
QColor withOpacity(QColor color, double opacity);

/// The symbols the window shows. The neutral ones come from the icon theme
/// when it has them; the status ones are always our own drawings, because
/// their colour carries the meaning (green placed, orange to check, red not
/// placed).
enum class Symbol {
  StackDown,          ///< the invitation to drop
  WarningTriangle,    ///< a failed run
  CheckCircle,        ///< every clip placed
  ExclamationCircle,  ///< some clips to align by hand
  Check,              ///< a placed clip
  Cross,              ///< a clip not placed
  Info,               ///< a warning
  HandDraw,           ///< the drag handle
};

/// @brief The symbol, tinted with `color` where it is our own drawing.
QIcon symbol(Symbol which, const QColor& color);

/// The system colours the status symbols use.
QColor green();
QColor orange();
QColor red();

/// @brief A label that shows `icon` at `size` pixels.
QLabel* symbolLabel(Symbol which, const QColor& color, int size, QWidget* parent = nullptr);

/// @brief Makes a label's text the secondary colour.
void makeSecondary(QWidget* widget);

/// A label on one line that ends in "…" when it does not fit.
class ElidedLabel : public QWidget {
  Q_OBJECT
  // Readable through the meta-object, like a QLabel's: for hosts and
  // accessibility tools that know only Qt's types.
  Q_PROPERTY(QString text READ text WRITE setText)
 public:
  explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  /// @brief The text as drawn at the current width.
  QString shownText() const;
  void setAlignment(Qt::Alignment alignment);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace corvane::app
