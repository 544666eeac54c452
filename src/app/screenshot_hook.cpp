#include "app/screenshot_hook.h"

#include <cstdio>
#include <optional>

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/content_view.h"
#include "app/model.h"
#include "app/result_view.h"
#include "app/timeline_view.h"
#include "audio/envelope.h"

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

// Where the reference and an aligned clip both hear their loudest: the bin
// where the two, each as a share of its own loudest, are together highest
// (a clap, heard by all), then back to where that sound starts, the first
// bin of the run within 6 dB of it that leads up to it (50 ms at most). Nothing when no aligned clip
// meets the reference.
std::optional<double> transientOf(const SyncResult& result) {
  using audio::Envelope;
  if (!result.reference) return std::nullopt;
  std::optional<double> best;
  const TimelineClip* in = nullptr;
  double most = 0;
  for (const auto& ref : result.reference->clips) {
    const Envelope* e = ref->envelope.get();
    if (!e || e->empty()) continue;
    for (const auto& angle : result.project->angles) {
      if (angle.get() == result.reference) continue;
      for (const auto& clip : angle->clips) {
        const Envelope* c = clip->envelope.get();
        if (!clip->synced || !c || c->empty()) continue;
        const double from = std::max(ref->position, clip->position);
        const double to = std::min(ref->position + ref->duration, clip->position + clip->duration);
        for (double t = from; t + Envelope::kBinSeconds <= to; t += Envelope::kBinSeconds) {
          const double both = double(e->over(t - ref->position, t - ref->position).high / e->peak()) *
                              double(c->over(t - clip->position, t - clip->position).high / c->peak());
          if (both <= most) continue;
          most = both;
          best = t;
          in = ref.get();
        }
      }
    }
  }
  if (!best) return std::nullopt;
  const Envelope& e = *in->envelope;
  const size_t at = size_t((*best - in->position) * Envelope::kBinsPerSecond);
  size_t onset = at;
  while (onset > 0 && at - onset < 25 && e.code(onset - 1) >= e.code(at) - 2) --onset;
  return in->position + double(onset) * Envelope::kBinSeconds;
}

void zoomOnTransient(ContentView* view) {
  const std::optional<SyncResult>& result = view->model()->result();
  auto* timeline = view->window()->findChild<TimelineView*>(QStringLiteral("timeline"));
  if (!result || !timeline) return;
  if (const std::optional<double> t = transientOf(*result)) timeline->showTime(*t - 0.006, *t + 0.014);
}

}  // namespace

void installScreenshotHook(ContentView* view) {
  const QString file = qEnvironmentVariable("CORVANE_SCREENSHOT");
  if (file.isEmpty()) return;
  QString phase = qEnvironmentVariable("CORVANE_SCREENSHOT_PHASE");
  if (phase.isEmpty()) phase = QStringLiteral("done");
  Model* model = view->model();
  auto done = std::make_shared<bool>(false);
  const bool zoom = qEnvironmentVariable("CORVANE_SCREENSHOT_ZOOM") == QLatin1String("transient");
  // CORVANE_SCREENSHOT_SIZE=1280x720: the window at that size, as on a
  // laptop's screen.
  const QStringList size = qEnvironmentVariable("CORVANE_SCREENSHOT_SIZE").split(QLatin1Char('x'));
  if (size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0)
    view->window()->resize(size[0].toInt(), size[1].toInt());
  auto once = [view, file, done, zoom] {
    if (*done) return;
    *done = true;
    if (zoom) QTimer::singleShot(100, view, [view] { zoomOnTransient(view); });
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
