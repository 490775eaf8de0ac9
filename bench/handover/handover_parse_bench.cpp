// handover_parse_bench [runs]: the status and queue files any member of the group may write, at
// the 16 MiB bound of the shared-names table, as the main program reads them every 3 s and
// LpMceTray takes from the queue: time per read-and-parse (or take) and the peak memory it adds
// above the process's resting size. Each case runs in a child of its own, so one case's peak is
// not another's. Goal: at most a few times the file's size (the file read whole, plus a record).
#include "handover/handover.h"
#include "handover_polling/handover_polling.h"
#include "mce_sink/conv_task_queue.h"
#include "platform/shared_names.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr size_t kBound = lp::shared::kStatusFileBound;

long peakKb() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Writes head, then unit repeated up to the bound, without holding the file in memory: the
// peak of the process is what a case adds.
void writeFilled(const fs::path& path, const std::string& head, const std::string& unit) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  size_t size = head.size();
  std::fputs(head.c_str(), file);
  for (; size + unit.size() <= kBound; size += unit.size()) std::fwrite(unit.data(), 1, unit.size(), file);
  std::fclose(file);
  fs::permissions(path, fs::perms(0660));
}

// Runs setup, then op runs times in a child, each after an untimed prepare; prints ms per run
// and the peak it added.
void measure(const char* name, const std::function<void()>& setup, const std::function<void()>& op, int runs,
             const std::function<void()>& prepare = [] {}) {
  const pid_t child = fork();
  if (child == 0) {
    setup();
    prepare();
    const long before = peakKb();
    double ms = 0;
    for (int i = 0; i < runs; ++i) {
      if (i > 0) prepare();
      const auto start = std::chrono::steady_clock::now();
      op();
      ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("%-52s %8.1f ms/run %8.1f MB above rest (file %.1f MB)\n", name, ms / runs,
                (peakKb() - before) / 1024.0, kBound / 1048576.0);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  char root[] = "/tmp/handover_parse_bench-XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("LUMAPORT_ROOT", root, 1);
  const fs::path feed = fs::path(root) / "feed";
  fs::create_directories(feed);
  const fs::path status = lp::shared::pathOf(lp::handover::kDownloadingFile);
  const fs::path names = lp::shared::pathOf(lp::handover::kVideoNameFile);
  lp::shared::prepareFolder(status.parent_path());

  auto progress = [&](const std::string& unit) {
    return [&, unit] { writeFilled(status, "", unit); };
  };
  auto parseProgress = [&] {
    std::string text;
    lp::handover::ReadStatusFile(status, text);
    size_t records = 0;
    lp::handover::ForEachProgressRecord(text, lp::handover::ProgressFile::Downloads, feed,
                                        [&](const lp::handover::ProgressRecord&) { ++records; });
  };
  measure("RSSDonwloading.txt of line ends", progress("\n"), parseProgress, runs);
  measure("RSSDonwloading.txt of shortest records", progress("0\tu\t7\n\n"), parseProgress, runs);
  measure("RSSVideoName.txt of shortest pairs", [&] { writeFilled(names, "", "a\n\n"); },
          [&] {
            std::string text;
            lp::handover::ReadStatusFile(names, text);
            size_t pairs = 0;
            lp::handover::ForEachResultPair(text, [&](std::string_view, std::string_view) { ++pairs; });
          },
          runs);

  // Taking the head rewrites the rest (to the disk, synced): the file is made anew, untimed,
  // before each take.
  const std::string queue = lp::mce::GetConvTaskPath();
  lp::shared::prepareFolder(fs::path(queue).parent_path());
  // The queue is copied from a file made once, so the peak counts only the take.
  const fs::path made = fs::path(root) / "queue";
  // The head names a recording that is there; a take passes over lines that name none.
  const fs::path head = fs::path(root) / "head.dvr-ms";
  std::fclose(std::fopen(head.c_str(), "wb"));
  auto queueOf = [&](const std::string& unit, bool withHead = true) {
    return [&, unit, withHead] {
      writeFilled(made, "\xEF\xBB\xBF" + (withHead ? head.string() + "\r\n" : std::string()), unit);
    };
  };
  auto requeue = [&] {
    fs::copy_file(made, queue, fs::copy_options::overwrite_existing);
    lp::mce::ClearInProgressTask();
  };
  auto take = [] { lp::mce::TakeQueuedTask(); };
  measure("ConvTask.txt of line ends: take the head", queueOf("\n"), take, runs, requeue);
  measure("ConvTask.txt of short paths: take the head", queueOf("/r/a\r\n"), take, runs, requeue);
  // A planted queue: about 300,000 lines naming recordings that are not there, drained by one take.
  measure("ConvTask.txt of missing recordings: one take drains",
          queueOf("/r/a-recording-of-this-queue-that-is-not-there.dvr-ms\r\n", false), take, runs, requeue);
  fs::remove_all(root);
  return 0;
}
