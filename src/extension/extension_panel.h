// ExtensionPanel: what Final Cut Pro shows in the extension's panel. It
// hosts the window's ContentView, marked as being inside Final Cut Pro, with
// a Model of its own.
//
// The host asks for it by the principal class name of the bundle
// description ("AlderExtensionViewController", see principal_classes.h) and
// puts it into its panel. It starts at 620 × 480 and follows the panel's size, in either way a host may hold
// it: in a layout (it asks to expand), or as a plain child that the host
// sized, in which case it grows and shrinks by as much as the panel does. It
// never becomes smaller than its content's minimum (560 × 330, more once a
// report needs it).
#pragma once

#include <QSize>
#include <QWidget>

namespace corvane::app {
class ContentView;
}

namespace corvane::extension {

class ExtensionPanel : public QWidget {
  Q_OBJECT
 public:
  /// The size the panel first gets.
  static constexpr QSize initialSize{620, 480};

  explicit ExtensionPanel(QWidget* parent = nullptr);

  /// The hosted view; owned by the panel.
  app::ContentView* contentView() const { return content_; }

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void followParent();

  app::ContentView* content_;
  QWidget* followed_ = nullptr;
  /// The size the panel's changes ask for, before the minimum is applied;
  /// kept so that a panel shrunk below the minimum and enlarged again gives
  /// back the same size.
  QSize frame_ = initialSize;
};

}  // namespace corvane::extension
