#include "app/desktop_app.h"

#include <QApplication>
#include <QFileOpenEvent>
#include <QIcon>
#include <QKeySequence>
#include <QLocale>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/content_view.h"
#include "base/l10n.h"
#include "app/screenshot_hook.h"

namespace corvane::app {

DesktopApp::DesktopApp() {
  if (qApp) qApp->installEventFilter(this);
}

QString DesktopApp::windowTitle() { return QStringLiteral("Corvane ") + QStringLiteral(CORVANE_VERSION); }

ContentView* DesktopApp::newWindow() {
  // The window wraps the view, so that its size limits follow the view's
  // content: it can never be made smaller than what the view needs.
  auto* window = new QWidget;
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(windowTitle());
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new ContentView(false, Model::Hooks::system(), window);
  layout->addWidget(view);
  auto* another = new QShortcut(QKeySequence::New, window);
  connect(another, &QShortcut::activated, this, [this] { newWindow(); });
  auto* close = new QShortcut(QKeySequence::Close, window);
  connect(close, &QShortcut::activated, window, &QWidget::close);
  auto* quit = new QShortcut(QKeySequence::Quit, window);
  connect(quit, &QShortcut::activated, qApp, &QApplication::closeAllWindows);
  window->resize(window->sizeHint());
  window->show();
  front_ = view;
  return view;
}

void DesktopApp::open(const QString& file) {
  ContentView* view = nullptr;
  if (QWidget* active = QApplication::activeWindow(); active && active->findChild<ContentView*>())
    view = active->findChild<ContentView*>();
  else if (front_) view = front_;
  else view = newWindow();
  view->open(file);
}

bool DesktopApp::eventFilter(QObject* watched, QEvent* event) {
  // macOS asks the application to open a file with this event (a double-click
  // in the Finder, a drop on the Dock icon).
  if (watched == qApp && event->type() == QEvent::FileOpen) {
    const QString file = static_cast<QFileOpenEvent*>(event)->file();
    if (!file.isEmpty()) {
      open(file);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

int DesktopApp::run(int& argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Corvane"));
  QApplication::setApplicationName(QStringLiteral("Corvane"));
  QApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
  // The installed desktop entry and icon are named by the application's id.
  QApplication::setDesktopFileName(QStringLiteral("org.corvane.Corvane"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.corvane.Corvane")));
  // Numbers as the user's locale writes them, whether or not the system
  // has generated that locale for the C library.
  l10n::setDecimalSeparator(QLocale().decimalPoint().toStdString());

  DesktopApp app;
  ContentView* window = app.newWindow();
  installScreenshotHook(window);
  // Files named on the command line (QApplication has taken its own options).
  // Several are one shoot, as when dropped together.
  const QStringList arguments = QApplication::arguments();
  QStringList files;
  for (qsizetype i = 1; i < arguments.size(); ++i)
    if (!arguments[i].startsWith(QLatin1Char('-'))) files << arguments[i];
  window->open(files);
  return QApplication::exec();
}

}  // namespace corvane::app
