// The whole run on generated boards against dd reading the same user file, both from the page
// cache, and the peak resident memory of each run.
//
//   palvex_bench [--board-dir=DIR] [google benchmark flags]
//
// Boards are made once in DIR (default: the system's temporary directory) and kept for the next
// run; the largest is 1 GiB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "board_generator.h"

namespace fs = std::filesystem;

namespace {

fs::path boardRoot = fs::temp_directory_path() / "palvex-bench";

// A board of `users` callers with the example configuration, made unless it is already there.
fs::path board(std::int64_t users) {
  fs::path dir = boardRoot / ("users-" + std::to_string(users));
  fs::path userFile = dir / "USERS.DAT";
  std::error_code ignored;
  if (fs::file_size(userFile, ignored) != static_cast<std::uintmax_t>(users) * 1024) {
    fs::create_directories(dir);
    fs::copy_file(PALVEX_EXAMPLE_CONFIG, dir / "PALVEX.CFG", fs::copy_options::overwrite_existing);
    palvex::tools::writeUserFile(userFile,
                                 palvex::tools::generateLevels(static_cast<std::uint64_t>(users), 7));
  }
  // Read it once so both contenders find it in the page cache.
  std::ifstream in(userFile, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
  }
  return dir;
}

// Runs a program in `dir` with its output discarded; returns its peak resident memory in KiB.
long runIn(const fs::path& dir, const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

void measure(benchmark::State& state, const std::vector<std::string>& argv) {
  fs::path dir = board(state.range(0));
  long peak = 0;
  for (auto _ : state) {
    long kib = runIn(dir, argv);
    if (kib < 0) {
      state.SkipWithError("the run failed");
      return;
    }
    peak = std::max(peak, kib);
  }
  state.counters["peak_KiB"] = static_cast<double>(peak);
  state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(state.range(0)) / 1024.0,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void Palvex(benchmark::State& state) { measure(state, {PALVEX_BINARY}); }
void Dd(benchmark::State& state) {
  measure(state, {"dd", "if=USERS.DAT", "of=/dev/null", "bs=1M", "status=none"});
}

BENCHMARK(Palvex)->Arg(1024)->Arg(65536)->Arg(1048576)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Dd)->Arg(1048576)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the real time of each run, for the ratio at the end.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> realTime;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) realTime[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--board-dir=", 12) == 0) {
      boardRoot = argv[i] + 12;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  auto palvex = recorder.realTime.find("Palvex/1048576/real_time");
  auto dd = recorder.realTime.find("Dd/1048576/real_time");
  if (palvex != recorder.realTime.end() && dd != recorder.realTime.end()) {
    std::printf("\nwhole run on 1,048,576 users / dd bs=1M of the same file: %.3f (goal: at most 1.10)\n",
                palvex->second / dd->second);
  }
  return 0;
}
