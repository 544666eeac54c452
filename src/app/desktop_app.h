// DesktopApp: the application. Its windows each show their own ContentView,
// hence their own Model; files the system asks it to open, on the command
// line or by a file-open event, go to a window's model.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace corvane::app {

class ContentView;

class DesktopApp : public QObject {
  Q_OBJECT
 public:
  DesktopApp();

  /// @brief "Corvane " and the version of this build.
  static QString windowTitle();

  /// @brief Opens a new window and returns its view.
  ContentView* newWindow();
  /// @brief Hands `file` to the front window, making one when there is none.
  void open(const QString& file);

  /// @brief Runs the application: the window, the files named on the
  /// command line, then the event loop. Returns the exit status.
  static int run(int& argc, char** argv);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<ContentView> front_;
};

}  // namespace corvane::app
