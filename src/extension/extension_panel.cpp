#include "extension/extension_panel.h"

#include <QEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/content_view.h"

namespace corvane::extension {

ExtensionPanel::ExtensionPanel(QWidget* parent)
    : QWidget(parent), content_(new app::ContentView(true, app::Model::Hooks::system(), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_);
  // The content's minimum becomes ours, for hosts that resize us directly
  // as much as for hosts that lay us out: resize() never goes below it.
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  resize(initialSize);
  followParent();
}

QSize ExtensionPanel::sizeHint() const {
  // A host that lays the panel out around us starts it at our size.
  return initialSize.expandedTo(minimumSize());
}

bool ExtensionPanel::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) followParent();
  return QWidget::event(event);
}

void ExtensionPanel::followParent() {
  if (followed_ == parentWidget()) return;
  if (followed_) followed_->removeEventFilter(this);
  followed_ = parentWidget();
  if (followed_) followed_->installEventFilter(this);
}

bool ExtensionPanel::eventFilter(QObject* watched, QEvent* event) {
  // A panel without a layout leaves our size to us: take on every change of
  // its size, as a width- and height-sizable view does. A layout places us
  // by itself.
  if (watched == followed_ && event->type() == QEvent::Resize && !followed_->layout()) {
    const auto* resize = static_cast<QResizeEvent*>(event);
    if (resize->oldSize().isValid()) {
      frame_ += resize->size() - resize->oldSize();
      this->resize(frame_.expandedTo(minimumSize()));
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ExtensionPanel::resizeEvent(QResizeEvent* event) {
  // Sized from outside (by a layout or the host itself): that is the new
  // frame to follow the panel from.
  if (event->size() != frame_.expandedTo(minimumSize())) frame_ = event->size();
  QWidget::resizeEvent(event);
}

}  // namespace corvane::extension
