// The whole command-line sync of a shoot against the ffmpeg command-line
// tool decoding the same files to 8000 Hz mono float, in the same run, on
// several numbers of processors, and where the sync's time goes.
//
//   sync_bench [--baseline <corvane>] [--stages-on <processors>]
//              <corvane> <project.fcpxml> <runs> <processors> <media file>...
//   sync_bench --stages <project.fcpxml> [threads]
//
// <processors> is a list such as "1,2,4,8,all": for each count, the first
// that many of the processors this process may use (all of them for "all";
// a count beyond them is taken as all), every program pinned to them with
// taskset. On each it prints the median over <runs> runs of the sync's wall
// and processor time, of ffmpeg decoding the files one after another and all
// at once (as many ffmpeg processes at a time as there are processors), the
// sync's peak resident memory, and the sync's wall time against each
// ffmpeg's. With --baseline, another build's corvane runs beside it in every
// run, on the same processors, and a second table sets the two side by side.
//
// Then one sync in process (the second form, which it runs itself under
// taskset) on one processor and on two, or on the counts --stages-on lists
// ("" for none), broken down into decoding, each pass (reference spectrum,
// matching), refining and writing, in wall and processor time, with the
// process's peak memory. Given `threads`, that sync runs on so many whatever
// the processors: the memory a larger machine would hold, measured on a
// small one.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_decoder.h"
#include "base/parallel.h"
#include "bench_util.h"
#include "sync/input_loader.h"
#include "sync/sync_pipeline.h"
#include "base/memory.h"

extern char** environ;

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double processorSeconds(const struct rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct ChildRun {
  double wall = 0;
  double processor = 0;  // user and system time
  long maxRssKiB = 0;
  int status = -1;
};

// Starts a command with its output thrown away; 0 when it could not start.
pid_t start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// What a started command used, once it ended; `pid` -1 for any child.
std::pair<pid_t, ChildRun> reap(pid_t pid) {
  ChildRun run;
  int status = 0;
  struct rusage usage {};
  const pid_t ended = wait4(pid, &status, 0, &usage);
  run.processor = processorSeconds(usage);
  run.maxRssKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return {ended, run};
}

// Runs a command; measures its wall and processor time and peak resident
// memory (taskset runs the command in its own process, so these are the
// command's).
ChildRun spawn(const std::vector<std::string>& args) {
  const auto t0 = Clock::now();
  const pid_t pid = start(args);
  if (pid == 0) return {};
  ChildRun run = reap(pid).second;
  run.wall = seconds(Clock::now() - t0);
  return run;
}

using corvane::bench::median;

// The processors this process may run on, in order. Elsewhere than on
// Linux, where no program can be pinned, the counts only set how many
// ffmpeg processes run at once.
std::vector<int> allowedProcessors() {
  std::vector<int> cpus;
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
#else
  for (unsigned c = 0; c < std::thread::hardware_concurrency(); ++c) cpus.push_back(int(c));
#endif
  if (cpus.empty()) cpus.push_back(0);
  return cpus;
}

// `args` run on the processors `cores` names.
std::vector<std::string> pinned(const std::string& cores, std::vector<std::string> args) {
#if defined(__linux__)
  args.insert(args.begin(), {"taskset", "-c", cores});
#else
  (void)cores;
#endif
  return args;
}

// "1,2,4,8,all" as counts of the `available` processors, each once.
std::vector<size_t> processorCounts(const std::string& list, size_t available) {
  std::vector<size_t> counts;
  std::stringstream in(list);
  std::string word;
  while (std::getline(in, word, ',')) {
    if (word.empty()) continue;
    const size_t n = word == "all" ? available : std::min(available, size_t(std::max(1, std::atoi(word.c_str()))));
    if (std::find(counts.begin(), counts.end(), n) == counts.end()) counts.push_back(n);
  }
  return counts;
}

// The first `n` of `cpus`, as taskset takes them.
std::string coreList(const std::vector<int>& cpus, size_t n) {
  std::string list;
  for (size_t k = 0; k < n; ++k) list += (k ? "," : "") + std::to_string(cpus[k]);
  return list;
}

std::vector<std::string> ffmpegDecode(const std::string& cores, const std::string& file) {
  return pinned(cores, {"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-vn", "-ac", "1", "-ar", "8000", "-f",
                        "f32le", "-y", "/dev/null"});
}

// ffmpeg decoding every file, `at` processes at a time (1: one after
// another): the wall time of all, their processor time summed. After a
// failure no more start, and those running are waited for.
ChildRun ffmpegAll(const std::string& cores, const std::vector<std::string>& media, size_t at) {
  ChildRun all;
  all.status = 0;
  const auto t0 = Clock::now();
  size_t next = 0, running = 0;
  while ((all.status == 0 && next < media.size()) || running > 0) {
    while (all.status == 0 && running < at && next < media.size()) {
      if (start(ffmpegDecode(cores, media[next++])) == 0) all.status = -1;
      else ++running;
    }
    if (running == 0) break;
    const ChildRun one = reap(-1).second;
    --running;
    if (one.status != 0) all.status = one.status;
    all.processor += one.processor;
    all.maxRssKiB = std::max(all.maxRssKiB, one.maxRssKiB);
  }
  all.wall = seconds(Clock::now() - t0);
  return all;
}

// One sync in this process on the processors it was given: the time of each
// file's decoding through the audio seam, and of each stage as the run
// reports it, in wall and processor time.
int stages(const std::string& project, unsigned threads) {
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

  // Stages follow one another on the run's thread: the processor time of
  // all its threads between two reports is the stage's that just ended.
  struct StageTimes : SyncObserver {
    static double used() {
      struct rusage u {};
      getrusage(RUSAGE_SELF, &u);
      return processorSeconds(u);
    }
    void stageFinished(SyncStage stage, int pass, double s) override {
      const double now = used();
      stages.push_back({stage, pass, s, now - last});
      last = now;
    }
    struct Entry {
      SyncStage stage;
      int pass;
      double wall;
      double processor;
    };
    std::vector<Entry> stages;
    double last = used();
  } observer;

  SyncPipeline::Options options;
  options.audio = audio;
  options.workers = threads;
  const double used0 = StageTimes::used();
  observer.last = used0;
  auto t0 = Clock::now();
  SyncResult result = SyncPipeline(options, &observer).run(loadInput(project).project);
  auto t1 = Clock::now();
  const double wall = seconds(t1 - t0), processor = StageTimes::used() - used0;

  const unsigned workers = threads ? threads : machineWorkers();
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);
  std::printf("\nOne sync in process on %u processors, %u threads: %.2f s, processor time %.2f s, peak %.0f MB\n",
              machineWorkers(), workers, wall, processor, double(self.ru_maxrss) / 1024.0);
  std::printf("  %-18s %8s %10s\n", "", "wall", "processor");
  // The passes summed by stage, since a long project has hundreds.
  std::map<SyncStage, std::pair<double, double>> passes;
  int lastPass = 0;
  for (const auto& e : observer.stages) {
    if (e.pass > 0) {
      passes[e.stage].first += e.wall, passes[e.stage].second += e.processor;
      lastPass = std::max(lastPass, e.pass);
      if (e.pass <= 3 || e.processor >= 0.05 * processor)
        std::printf("  pass %-3d %-9s %8.2f s %8.2f s\n", e.pass, stageName(e.stage), e.wall, e.processor);
      continue;
    }
    if (e.stage == SyncStage::refining && lastPass > 0)
      for (const auto& [stage, times] : passes)
        std::printf("  %-3d passes' %-6s %8.2f s %8.2f s\n", lastPass, stageName(stage), times.first, times.second);
    std::printf("  %-18s %8.2f s %8.2f s\n", stageName(e.stage), e.wall, e.processor);
    if (e.stage == SyncStage::decoding) {
      // A project of hundreds of files: the slowest, and the rest summed.
      std::sort(decodes.begin(), decodes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      double rest = 0;
      for (size_t k = 0; k < decodes.size(); ++k)
        if (k < 8) std::printf("    %-30s %8.2f s\n", decodes[k].first.c_str(), decodes[k].second);
        else rest += decodes[k].second;
      if (decodes.size() > 8) std::printf("    %zu more files              %8.2f s\n", decodes.size() - 8, rest);
    }
    if (e.stage == SyncStage::refining)
      std::printf("    %d reads at the full rate      %8.2f s\n", refinementCount, refinementReads);
  }
  std::printf("  clips placed: %d, not placed: %zu\n", result.syncedCount(), result.failed().size());
  size_t clips = 0;
  for (const auto& angle : result.project->angles) clips += angle->clips.size();
  std::printf("  cost per clip: %.1f ms of wall time, %.1f ms of processor time (%zu clips)\n",
              1000 * wall / double(std::max<size_t>(clips, 1)), 1000 * processor / double(std::max<size_t>(clips, 1)),
              clips);
  // What the run asks the machine for before it starts, to set beside the
  // peak measured above: it must not be below it, nor far above.
  std::printf("  memory estimate before the run: %.0f MB\n",
              double(SyncPipeline::estimateMemory(*result.project, *result.reference, workers)) / 1048576.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::returnLargeBlocks();  // as the programs do
  const char* const argv0 = argv[0];
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--stages") == 0)
    return stages(argv[2], argc == 4 ? unsigned(std::max(0, std::atoi(argv[3]))) : 0);
  std::string baseline, stagesOn = "1,2";
  for (bool more = true; more && argc > 2;) {
    if (std::strcmp(argv[1], "--baseline") == 0) baseline = argv[2];
    else if (std::strcmp(argv[1], "--stages-on") == 0) stagesOn = argv[2];
    else more = false;
    if (more) argv += 2, argc -= 2;
  }
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: %s [--baseline <corvane>] [--stages-on <processors>]\n"
                 "         <corvane> <project.fcpxml> <runs> <processors> <media file>...\n"
                 "       %s --stages <project.fcpxml> [threads]\n",
                 argv[0], argv[0]);
    return 2;
  }
  const std::string corvane = argv[1], project = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  const std::vector<int> cpus = allowedProcessors();
  const std::vector<size_t> counts = processorCounts(argv[4], cpus.size());
  std::vector<std::string> media(argv + 5, argv + argc);
  const std::string output = "/tmp/corvane-sync-bench-" + std::to_string(getpid()) + ".fcpxml";

  struct Row {
    size_t processors;
    double wall, cpu, peak, baseWall, baseCpu, basePeak;
  };
  std::vector<Row> rows;
  std::printf(
      "%zu media files; medians of %d runs; \"turn\" and \"once\": corvane's wall time over each ffmpeg's;\n"
      "\"ideal\": over its wall time on one processor divided by the processors\n",
      media.size(), runs);
  std::printf("%10s | %15s | %15s | %15s | %7s | %6s %6s %6s\n", "", "corvane --cli", "ffmpeg in turn",
              "ffmpeg at once", "peak", "turn", "once", "ideal");
  std::printf("%10s | %7s %7s | %7s %7s | %7s %7s | %7s |\n", "processors", "wall", "cpu", "wall", "cpu", "wall",
              "cpu", "MB");
  for (const size_t n : counts) {
    const std::string cores = coreList(cpus, n);
    std::vector<double> syncWall, syncCpu, turnWall, turnCpu, onceWall, onceCpu, baseWall, baseCpu;
    long peakKiB = 0, basePeakKiB = 0;
    for (int i = 0; i < runs; ++i) {
      const ChildRun turn = ffmpegAll(cores, media, 1), once = ffmpegAll(cores, media, n);
      if (turn.status != 0 || once.status != 0) {
        std::fprintf(stderr, "ffmpeg failed on one of the files\n");
        return 1;
      }
      for (const bool base : {false, true}) {
        const std::string& program = base ? baseline : corvane;
        if (program.empty()) continue;
        const ChildRun sync = spawn(pinned(cores, {program, "--cli", project, output}));
        if (sync.status != 0) {
          std::fprintf(stderr, "%s failed (status %d)\n", program.c_str(), sync.status);
          return 1;
        }
        (base ? baseWall : syncWall).push_back(sync.wall);
        (base ? baseCpu : syncCpu).push_back(sync.processor);
        long& peak = base ? basePeakKiB : peakKiB;
        peak = std::max(peak, sync.maxRssKiB);
      }
      turnWall.push_back(turn.wall), turnCpu.push_back(turn.processor);
      onceWall.push_back(once.wall), onceCpu.push_back(once.processor);
    }
    const double s = median(syncWall);
    std::printf("%10zu | %7.2f %7.2f | %7.2f %7.2f | %7.2f %7.2f | %7.0f | %6.2f %6.2f", n, s, median(syncCpu),
                median(turnWall), median(turnCpu), median(onceWall), median(onceCpu), peakKiB / 1024.0,
                s / median(turnWall), s / median(onceWall));
    const double one = n == 1 ? s : !rows.empty() && rows.front().processors == 1 ? rows.front().wall : 0;
    if (one > 0) std::printf(" %6.2f", s * double(n) / one);
    std::printf("\n");
    std::fflush(stdout);
    rows.push_back({n, s, median(syncCpu), peakKiB / 1024.0, median(baseWall), median(baseCpu), basePeakKiB / 1024.0});
  }
  unlink(output.c_str());
  // For the script, which sets shoots of the same audio side by side.
  if (!rows.empty() && rows.front().processors == 1)
    std::printf("processor time on one processor: %.2f s\n", rows.front().cpu);
  if (!baseline.empty()) {
    std::printf("\nagainst %s, in the same runs:\n", baseline.c_str());
    std::printf("%10s | %23s | %23s | %23s\n", "", "wall", "processor", "peak MB");
    std::printf("%10s | %7s %7s %7s | %7s %7s %7s | %7s %7s %7s\n", "processors", "this", "base", "ratio", "this",
                "base", "ratio", "this", "base", "ratio");
    for (const Row& r : rows)
      std::printf("%10zu | %7.2f %7.2f %7.3f | %7.2f %7.2f %7.3f | %7.0f %7.0f %7.3f\n", r.processors, r.wall,
                  r.baseWall, r.wall / r.baseWall, r.cpu, r.baseCpu, r.cpu / r.baseCpu, r.peak, r.basePeak,
                  r.peak / r.basePeak);
  }
  // Where the time goes, on one processor and on two.
  for (const size_t n : processorCounts(stagesOn, cpus.size())) {
    const std::string cores = coreList(cpus, n);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      // This program again, as the system names it: /proc/self/exe would
      // name taskset once it runs.
      char self[4096] = {};
      const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
      const std::vector<std::string> args =
          pinned(cores, {len > 0 ? std::string(self, size_t(len)) : std::string(argv0), "--stages", project});
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}
