#include "app/screenshot_hook.h"

#include <cstdio>
#include <optional>

#include <QApplication>
#include <QPixmap>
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

// Where the reference's loudest sound starts, among the stretches an
// aligned clip plays too: the first bin within 6 dB of the loudest, in the
// 50 ms up to it. Nothing when no aligned clip meets the reference.
std::optional<double> transientOf(const SyncResult& result) {
  using audio::Envelope;
  if (!result.reference) return std::nullopt;
  std::optional<double> best;
  int loudest = 0;
  for (const auto& ref : result.reference->clips) {
    const Envelope* e = ref->envelope.get();
    if (!e) continue;
    for (const auto& angle : result.project->angles) {
      if (angle.get() == result.reference) continue;
      for (const auto& clip : angle->clips) {
        if (!clip->synced || !clip->envelope) continue;
        const double from = std::max(ref->position, clip->position), to = std::min(ref->position + ref->duration,
                                                                                   clip->position + clip->duration);
        for (double t = from; t + Envelope::kBinSeconds <= to; t += Envelope::kBinSeconds) {
          const int code = e->code(size_t((t - ref->position) * Envelope::kBinsPerSecond));
          if (code <= loudest) continue;
          loudest = code;
          best = t;
        }
      }
    }
    if (best) {
      const size_t at = size_t((*best - ref->position) * Envelope::kBinsPerSecond);
      size_t onset = at;
      for (size_t b = at; b + 25 > at && b > 0; --b)
        if (e->code(b - 1) >= loudest - 2) onset = b - 1;
      best = ref->position + double(onset) * Envelope::kBinSeconds;
    }
  }
  return best;
}

void zoomOnTransient(ContentView* view) {
  const std::optional<SyncResult>& result = view->model()->result();
  auto* timeline = view->window()->findChild<TimelineView*>(QStringLiteral("timeline"));
  if (!result || !timeline) return;
  if (const std::optional<double> t = transientOf(*result)) timeline->showTime(*t - 0.0015, *t + 0.0035);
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
  } else {
    const Model::Phase wanted = phase == QLatin1String("failed") ? Model::Phase::Failed : Model::Phase::Done;
    QObject::connect(model, &Model::phaseChanged, view, [wanted, once](Model::Phase now) {
      if (now == wanted) once();
    });
  }
}

}  // namespace corvane::app
