#include "app/screenshot_hook.h"

#include <cstdio>

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include "app/content_view.h"

namespace corvane::app {

namespace {

void grabAndQuit(ContentView* view, const QString& file) {
  // Let pending layout and paint events settle first.
  QTimer::singleShot(300, view, [view, file] {
    const bool saved = view->window()->grab().save(file, "PNG");
    std::fprintf(stderr, "screenshot %s: %s\n", saved ? "saved" : "FAILED", qPrintable(file));
    QApplication::exit(saved ? 0 : 1);
  });
}

}  // namespace

void installScreenshotHook(ContentView* view) {
  const QString file = qEnvironmentVariable("CORVANE_SCREENSHOT");
  if (file.isEmpty()) return;
  QString phase = qEnvironmentVariable("CORVANE_SCREENSHOT_PHASE");
  if (phase.isEmpty()) phase = QStringLiteral("done");
  Model* model = view->model();
  auto done = std::make_shared<bool>(false);
  auto once = [view, file, done] {
    if (*done) return;
    *done = true;
    grabAndQuit(view, file);
  };
  if (phase == QLatin1String("idle")) {
    once();
  } else if (phase == QLatin1String("working")) {
    // Midway: once the run has reported some progress. The run goes on
    // while the picture is taken, so it freezes the bar where it was.
    QObject::connect(model, &Model::fractionChanged, view, [model, view, file, done](double fraction) {
      if (*done || fraction < 0.3 || model->phase() != Model::Phase::Working) return;
      *done = true;
      const bool saved = view->window()->grab().save(file, "PNG");
      std::fprintf(stderr, "screenshot %s: %s\n", saved ? "saved" : "FAILED", qPrintable(file));
      QApplication::exit(saved ? 0 : 1);
    });
  } else {
    const Model::Phase wanted = phase == QLatin1String("failed") ? Model::Phase::Failed : Model::Phase::Done;
    QObject::connect(model, &Model::phaseChanged, view, [wanted, once](Model::Phase now) {
      if (now == wanted) once();
    });
  }
}

}  // namespace corvane::app
