#include "app/screenshot_hook.h"

#include <cstdio>

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/content_view.h"
#include "app/result_view.h"
#include "app/timeline_view.h"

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

// The first clip of the result that `wanted` takes, lane by lane.
const TimelineClip* firstClip(const SyncResult& result, bool (*wanted)(const TimelineClip&)) {
  for (const auto& angle : result.project->angles)
    for (const auto& clip : angle->clips)
      if (wanted(*clip)) return clip.get();
  return nullptr;
}

// A press on `clip`'s bar, a move that carries its start to `seconds` and a
// release: a drag as a hand makes it.
void drag(TimelineView* timeline, const TimelineClip* clip, double seconds) {
  const QRectF bar = timeline->barRect(clip);
  const QPointF from = bar.center();
  const double perSecond = bar.width() / clip->duration;
  const QPointF to(from.x() + (seconds - clip->position) * perSecond, from.y());
  auto send = [timeline](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, timeline->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(timeline, &event);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  send(QEvent::MouseMove, QPointF((from.x() + to.x()) / 2, from.y()), Qt::LeftButton);
  send(QEvent::MouseMove, to, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::NoButton);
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
  } else if (phase == QLatin1String("listen") || phase == QLatin1String("placed")) {
    const bool placing = phase == QLatin1String("placed");
    QObject::connect(model, &Model::phaseChanged, view, [view, model, placing, once](Model::Phase now) {
      if (now != Model::Phase::Done || !model->result()) return;
      // Once the report is laid out, so that the bars are where they are drawn.
      QTimer::singleShot(300, view, [view, model, placing, once] {
        ResultView* report = view->resultView();
        const SyncResult& result = *model->result();
        const TimelineClip* clip =
            placing ? firstClip(result, [](const TimelineClip& c) { return !c.synced && !c.candidates.empty(); })
                    : firstClip(result, [](const TimelineClip& c) { return c.synced && !c.isReference; });
        if (!report || !clip) return once();
        report->selectClip(clip);
        if (!placing) return once();
        QObject::connect(model, &Model::placementsChanged, view, [once] { once(); });
        drag(report->timeline(), clip, clip->candidates.front());
      });
    });
  } else {
    const Model::Phase wanted = phase == QLatin1String("failed") ? Model::Phase::Failed : Model::Phase::Done;
    QObject::connect(model, &Model::phaseChanged, view, [view, wanted, once](Model::Phase now) {
      if (now != wanted) return;
      // What a user does with the report, once it is laid out.
      QTimer::singleShot(200, view, [view, once] {
        bool ok = false;
        const int output = qEnvironmentVariableIntValue("CORVANE_SCREENSHOT_OUTPUT", &ok);
        if (ok && output >= 0 && output < view->outputBox()->count()) view->outputBox()->setCurrentIndex(output);
        if (ResultView* report = view->resultView())
          for (int i = qEnvironmentVariableIntValue("CORVANE_SCREENSHOT_NEXT"); i > 0; --i)
            report->nextToAlignButton()->click();
        once();
      });
    });
  }
  if (qEnvironmentVariableIsSet("CORVANE_SCREENSHOT_MAXIMISED")) {
    // Xvfb has no window manager to honour showMaximized: the window takes
    // the screen itself.
    QWidget* window = view->window();
    if (const QScreen* screen = window->screen()) window->setGeometry(screen->availableGeometry());
    window->showMaximized();
  }
}

}  // namespace corvane::app
