// The whole command-line sync of a long shoot against the ffmpeg command-line
// tool decoding the same files to 8000 Hz mono float, in the same run, and
// where the sync's time goes.
//
//   sync_bench <corvane> <project.fcpxml> <runs> <media file>...
//
// Prints the median wall time of each side over <runs> runs, their ratio,
// the sync's peak resident memory, then one in-process sync broken down into
// decoding, each pass (reference spectrum, matching) and writing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "base/parallel.h"
#include "bench_util.h"
#include "sync/input_loader.h"
#include "sync/sync_pipeline.h"

extern char** environ;

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct ChildRun {
  double wall = 0;
  long maxRssKiB = 0;
  int status = -1;
};

// Runs a command with its output thrown away; measures wall time and the
// child's peak resident memory.
ChildRun spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ChildRun run;
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return run;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.wall = seconds(Clock::now() - t0);
  run.maxRssKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

using corvane::bench::median;

// One sync in this process: the time of each file's decoding through the
// audio seam, and of each stage as the run reports it.
void breakdown(const std::string& project, double medianSync) {
  // The run decodes on several threads; the refinement's short reads at
  // the full rate are added up apart.
  std::mutex lock;
  std::vector<std::pair<std::string, double>> decodes;
  double refinementReads = 0;
  int refinementCount = 0;
  auto audio = [&](const Url& url, double start, double duration, int decim) {
    auto t = Clock::now();
    auto samples = audio::decode(url, start, duration, decim);
    const double took = seconds(Clock::now() - t);
    std::lock_guard<std::mutex> hold(lock);
    if (decim > 1)
      decodes.emplace_back(url.lastPathComponent(), took);
    else
      refinementReads += took, ++refinementCount;
    return samples;
  };

  struct StageTimes : SyncObserver {
    void stageFinished(SyncStage stage, int pass, double s) override { stages.push_back({stage, pass, s}); }
    struct Entry {
      SyncStage stage;
      int pass;
      double seconds;
    };
    std::vector<Entry> stages;
  } observer;

  SyncPipeline::Options options;
  options.audio = audio;
  auto t0 = Clock::now();
  SyncResult result = SyncPipeline(options, &observer).run(loadInput(project).project);
  auto t1 = Clock::now();

  std::printf("\nOne sync in process, %.2f s in all:\n", seconds(t1 - t0));
  for (const auto& [stage, pass, s] : observer.stages) {
    if (pass > 0) std::printf("  pass %d %-11s %8.2f s\n", pass, stageName(stage), s);
    else std::printf("  %-18s %8.2f s\n", stageName(stage), s);
    if (stage == SyncStage::decoding) {
      // A project of hundreds of files: the slowest, and the rest summed.
      std::sort(decodes.begin(), decodes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      double rest = 0;
      for (size_t k = 0; k < decodes.size(); ++k)
        if (k < 8) std::printf("    %-30s %8.2f s\n", decodes[k].first.c_str(), decodes[k].second);
        else rest += decodes[k].second;
      if (decodes.size() > 8) std::printf("    %zu more files              %8.2f s\n", decodes.size() - 8, rest);
    }
    if (stage == SyncStage::refining)
      std::printf("    %d reads at the full rate      %8.2f s\n", refinementCount, refinementReads);
  }
  std::printf("  clips placed: %d, not placed: %zu\n", result.syncedCount(), result.failed().size());
  size_t clips = 0;
  for (const auto& angle : result.project->angles) clips += angle->clips.size();
  std::printf("  cost per clip (corvane --cli's median over %zu clips): %.1f ms\n", clips,
              1000 * medianSync / double(std::max<size_t>(clips, 1)));
  // What the run asks the machine for before it starts, to set beside the
  // peak measured above: it must not be below it, nor far above.
  std::printf("  memory estimate before the run: %.0f MB\n",
              double(SyncPipeline::estimateMemory(*result.project, *result.reference, machineWorkers())) / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <corvane> <project.fcpxml> <runs> <media file>...\n", argv[0]);
    return 2;
  }
  const std::string corvane = argv[1], project = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  std::vector<std::string> media(argv + 4, argv + argc);
  const std::string output = "/tmp/corvane-sync-bench-" + std::to_string(getpid()) + ".fcpxml";

  std::vector<double> ffmpegTimes, corvaneTimes;
  long peakKiB = 0;
  for (int i = 0; i < runs; ++i) {
    double ffmpeg = 0;
    for (const auto& file : media) {
      ChildRun run = spawn({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-vn", "-ac", "1", "-ar", "8000",
                            "-f", "f32le", "-y", "/dev/null"});
      if (run.status != 0) {
        std::fprintf(stderr, "ffmpeg failed on %s\n", file.c_str());
        return 1;
      }
      ffmpeg += run.wall;
    }
    ChildRun sync = spawn({corvane, "--cli", project, output});
    if (sync.status != 0) {
      std::fprintf(stderr, "corvane failed (status %d)\n", sync.status);
      return 1;
    }
    ffmpegTimes.push_back(ffmpeg);
    corvaneTimes.push_back(sync.wall);
    peakKiB = std::max(peakKiB, sync.maxRssKiB);
    std::printf("run %d: ffmpeg %.2f s, corvane --cli %.2f s, peak %.0f MB\n", i + 1, ffmpeg, sync.wall,
                sync.maxRssKiB / 1024.0);
  }
  unlink(output.c_str());
  const double f = median(ffmpegTimes), c = median(corvaneTimes);
  std::printf("\nmedian of %d: ffmpeg decoding %.2f s, corvane --cli %.2f s, ratio %.2f\n", runs, f, c, c / f);
  std::printf("peak resident memory of corvane --cli: %.0f MB\n", peakKiB / 1024.0);
  std::fflush(stdout);
  breakdown(project, c);
  return 0;
}
