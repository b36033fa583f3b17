// The whole run, as a process, on generated boards: palvex as it ships (mapping the user file
// where the page cache holds it in large pages, reading it in blocks elsewhere), palvex reading
// it in blocks always (a preloaded library refuses the mapping) and dd bs=1M copying it, run by
// turns so that each round compares them under the same conditions; with the peak resident memory
// of every run. And the start-up of a run on a 10-user board against /bin/true and against the
// durability floor, a minimal program that replaces the display file as durably as palvex does;
// and the peak memory of a run whose display directory holds 200,000 names of the temporaries'
// pattern, against one on the same board without them.
//
//   palvex_bench [--board-dir=DIR] [google benchmark flags]
//
// Boards are made once in DIR (default: the system's temporary directory) and kept for the next
// run; the largest is 1 GiB. DIR must be on a disk: on a file system in memory (tmpfs, as /tmp
// often is) a file is never read back from a disk and a sync writes nothing, so the bench refuses
// it. Before each benchmark its user file is put in a known page-cache
// state: "read" drops it from the cache and reads it back, as a file is cached after it came from
// disk; "written" writes it anew in record-sized writes, as the generator (or a board) writes it.
// The kernel caches the two in pages of different sizes, which a mapping feels and a copy hardly
// does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "board_directory.h"
#include "board_generator.h"

namespace fs = std::filesystem;

namespace {

fs::path boardRoot = fs::temp_directory_path() / "palvex-bench";

enum class CacheState { Read, Written };

struct Command {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> environment;  // "NAME=value", added to the bench's own
};

struct Outcome {
  double ms = 0;
  long peakKiB = 0;
};

const Command kPalvex{"palvex", {PALVEX_BINARY}, {}};
// A static palvex takes no preloaded library: this one is its twin with the shared C library,
// which starts about half a millisecond later.
const Command kBlocks{
    "blocks", {PALVEX_PRELOADABLE_BINARY}, {"LD_PRELOAD=" PALVEX_PRELOAD, "PALVEX_NO_MAP=1"}};
const Command kDd{"dd", {"dd", "if=USERS.DAT", "of=/dev/null", "bs=1M", "status=none"}, {}};
const Command kTrue{"true", {"/bin/true"}, {}};

// A board of `users` callers with the example configuration, made unless it is already there,
// its user file in the page cache in `state`.
fs::path board(std::int64_t users, CacheState state) {
  fs::path dir = boardRoot / ("users-" + std::to_string(users));
  fs::path userFile = dir / "USERS.DAT";
  std::error_code ignored;
  bool made = fs::file_size(userFile, ignored) == static_cast<std::uintmax_t>(users) * 1024;
  if (!made) {
    fs::create_directories(dir);
    fs::copy_file(PALVEX_EXAMPLE_CONFIG, dir / "PALVEX.CFG", fs::copy_options::overwrite_existing);
  }
  if (!made || state == CacheState::Written) {
    palvex::tools::writeUserFile(
        userFile, palvex::tools::generateLevels(static_cast<std::uint64_t>(users), 7));
  }
  int file = open(userFile.c_str(), O_RDONLY);
  // Clean pages: the cache can drop them, and no write-back runs while the contenders do.
  fsync(file);
  if (state == CacheState::Read) {
    posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<char> buffer(1 << 20);
    while (read(file, buffer.data(), buffer.size()) > 0) {
    }
  }
  close(file);
  return dir;
}

// Puts each command's program in the page cache as it comes there from disk. A program the build
// has just written is cached in the small pages its writes made, and starts some 0.1 ms later
// than a copy of it: what a start-up figure compares must not hang on how each file was made.
void programsFromDisk(const std::vector<Command>& commands) {
  for (const auto& command : commands) {
    fs::path program = command.argv[0];
    if (!program.is_absolute()) {
      const char* path = std::getenv("PATH");
      std::string dirs = path ? path : "/usr/bin:/bin";
      for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t colon = std::min(dirs.find(':', start), dirs.size());
        fs::path candidate = fs::path(dirs.substr(start, colon - start)) / program;
        if (access(candidate.c_str(), X_OK) == 0) {
          program = candidate;
          break;
        }
        start = colon + 1;
      }
    }
    int file = open(program.c_str(), O_RDONLY);
    if (file < 0) continue;
    fsync(file);  // clean pages, which the cache can drop
    posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    close(file);
  }
}

// Runs a command in `dir` with its output discarded: its real time and peak resident memory.
Outcome runIn(const fs::path& dir, const Command& command) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    for (const auto& entry : command.environment) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const auto& a : command.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
  return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs every command once a round, in an order drawn anew each round (the same draws every
// time), so that neither drift nor the command run just before favours one: a run that follows
// another's fsync finds the journal in another state than one that follows /bin/true. The time
// of the state's iteration is that of the first command.
bool byTurns(benchmark::State& state, const fs::path& dir, const std::vector<Command>& commands,
             std::vector<std::vector<Outcome>>& outcomes) {
  outcomes.assign(commands.size(), {});
  std::minstd_rand draws(1);
  std::vector<std::size_t> order(commands.size());
  for (auto _ : state) {
    std::iota(order.begin(), order.end(), 0);
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[draws() % i]);
    for (std::size_t which : order) {
      Outcome outcome = runIn(dir, commands[which]);
      if (outcome.ms < 0) {
        state.SkipWithError((commands[which].name + " failed").c_str());
        return false;
      }
      outcomes[which].push_back(outcome);
    }
    state.SetIterationTime(outcomes[0].back().ms / 1000);
  }
  return true;
}

std::vector<double> times(const std::vector<Outcome>& outcomes) {
  std::vector<double> ms;
  for (const auto& outcome : outcomes) ms.push_back(outcome.ms);
  return ms;
}

// Median over rounds of a per-round figure of two commands.
template <typename F>
double pairedMedian(const std::vector<Outcome>& a, const std::vector<Outcome>& b, F figure) {
  std::vector<double> values;
  for (std::size_t i = 0; i < a.size(); ++i) values.push_back(figure(a[i].ms, b[i].ms));
  return median(values);
}

double peakMiB(const std::vector<Outcome>& outcomes) {
  long peak = 0;
  for (const auto& outcome : outcomes) peak = std::max(peak, outcome.peakKiB);
  return static_cast<double>(peak) / 1024.0;
}

// palvex as it ships, palvex reading blocks and dd on one board.
void Paths(benchmark::State& state, CacheState cache) {
  std::int64_t users = state.range(0);
  fs::path dir = board(users, cache);
  std::vector<std::vector<Outcome>> out;
  programsFromDisk({kPalvex, kBlocks, kDd});
  if (!byTurns(state, dir, {kPalvex, kBlocks, kDd}, out)) return;
  auto ratio = [](double a, double b) { return a / b; };
  state.counters["palvex_ms"] = median(times(out[0]));
  state.counters["blocks_ms"] = median(times(out[1]));
  state.counters["dd_ms"] = median(times(out[2]));
  state.counters["palvex/dd"] = pairedMedian(out[0], out[2], ratio);
  state.counters["blocks/dd"] = pairedMedian(out[1], out[2], ratio);
  state.counters["palvex_MiB"] = peakMiB(out[0]);
  state.counters["blocks_MiB"] = peakMiB(out[1]);
  state.counters["dd_MiB"] = peakMiB(out[2]);
}

// palvex on a 10-user board against /bin/true and the durability floor.
void StartUp(benchmark::State& state) {
  fs::path dir = board(10, CacheState::Read);
  if (runIn(dir, kPalvex).ms < 0) {
    state.SkipWithError("palvex failed");
    return;
  }
  std::ifstream in(dir / "BULLETIN.BBS", std::ios::binary);
  std::string display((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Command floor{"floor", {PALVEX_DURABILITY_FLOOR, "BULLETIN.BBS", display}, {}};
  std::vector<std::vector<Outcome>> out;
  programsFromDisk({kPalvex, floor, kTrue});
  if (!byTurns(state, dir, {kPalvex, floor, kTrue}, out)) return;
  auto over = [](double a, double b) { return a - b; };
  state.counters["true_ms"] = median(times(out[2]));
  state.counters["floor_ms"] = median(times(out[1]));
  state.counters["floor-true_ms"] = pairedMedian(out[1], out[2], over);
  state.counters["palvex-true_ms"] = pairedMedian(out[0], out[2], over);
  state.counters["palvex-floor_ms"] = pairedMedian(out[0], out[1], over);
  state.counters["palvex_MiB"] = peakMiB(out[0]);
}

// How many names of the temporaries' pattern a board's display directory is given, and what
// they are: files that have other names too, which every run looks at and leaves, so they stay
// for the next; or stale files, each a file of its own that the run removes.
constexpr int kPlantedNames = 200000;
enum class Planted { Kept, Stale };

// A planted name: of the pattern, as long as a real temporary's name.
std::string plantedName(int i) {
  char name[64];
  std::snprintf(name, sizeof name, ".palvex-%d-0-%08x.tmp", 100000 + i, i);
  return name;
}

// A 10-user board whose display directory holds kPlantedNames names, planted unless they are
// there already.
fs::path plantedBoard(Planted planted) {
  fs::path dir = boardRoot / (planted == Planted::Kept ? "planted-kept" : "planted-stale");
  fs::path source = board(10, CacheState::Read);
  fs::create_directories(dir);
  for (const char* name : {"PALVEX.CFG", "USERS.DAT"}) {
    fs::copy_file(source / name, dir / name, fs::copy_options::overwrite_existing);
  }
  if (planted == Planted::Kept && !fs::exists(dir / "planted")) {
    // A file system lets one file have only so many names: the names are shared among a few.
    constexpr int kNamesAFile = 50000;
    for (int i = 0; i < kPlantedNames; ++i) {
      fs::path target = dir / ("kept-" + std::to_string(i / kNamesAFile));
      if (i % kNamesAFile == 0) std::ofstream(target) << "another file's name";
      fs::create_hard_link(target, dir / plantedName(i));
    }
    std::ofstream(dir / "planted") << kPlantedNames;
  }
  return dir;
}

// Plants the stale names again, the run having removed them.
void plantStale(const fs::path& dir) {
  for (int i = 0; i < kPlantedNames; ++i) {
    int file = open((dir / plantedName(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file >= 0) close(file);
  }
}

// palvex on a 10-user board and on its twin with the planted names, by turns: its peak memory
// there, and what the names cost it.
void PlantedNames(benchmark::State& state, Planted planted) {
  fs::path bare = board(10, CacheState::Read);
  fs::path with = plantedBoard(planted);
  // A run that must make the display file first looks for its name in other letter cases, in a
  // listing of the whole directory: the board has its display file before the runs that count,
  // so that what is measured is the scan alone.
  if (planted == Planted::Stale) plantStale(with);
  if (runIn(with, kPalvex).ms < 0) {
    state.SkipWithError("palvex failed");
    return;
  }
  programsFromDisk({kPalvex});
  std::vector<Outcome> bareRuns, withRuns;
  std::minstd_rand draws(1);
  for (auto _ : state) {
    if (planted == Planted::Stale) plantStale(with);
    bool bareFirst = draws() % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      bool onBare = (turn == 0) == bareFirst;
      Outcome outcome = runIn(onBare ? bare : with, kPalvex);
      if (outcome.ms < 0) {
        state.SkipWithError("palvex failed");
        return;
      }
      (onBare ? bareRuns : withRuns).push_back(outcome);
    }
    state.SetIterationTime(withRuns.back().ms / 1000);
  }
  if (planted == Planted::Stale && fs::exists(with / plantedName(0))) {
    state.SkipWithError("the stale names stayed");
    return;
  }
  state.counters["bare_ms"] = median(times(bareRuns));
  state.counters["planted_ms"] = median(times(withRuns));
  state.counters["bare_MiB"] = peakMiB(bareRuns);
  state.counters["planted_MiB"] = peakMiB(withRuns);
  state.counters["planted-bare_MiB"] = peakMiB(withRuns) - peakMiB(bareRuns);
}

void registerAll() {
  struct Size {
    std::int64_t users;
    int rounds;
  };
  for (Size size : {Size{1024, 101}, Size{65536, 41}, Size{1048576, 31}}) {
    benchmark::RegisterBenchmark("Paths/read", Paths, CacheState::Read)
        ->Arg(size.users)
        ->Iterations(size.rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Paths/written", Paths, CacheState::Written)
      ->Arg(1048576)
      ->Iterations(31)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("StartUp", StartUp)
      ->Arg(10)
      ->Iterations(301)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PlantedNames/kept", PlantedNames, Planted::Kept)
      ->Arg(kPlantedNames)
      ->Iterations(21)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PlantedNames/stale", PlantedNames, Planted::Stale)
      ->Arg(kPlantedNames)
      ->Iterations(5)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// Keeps the counters of each benchmark, for the goals at the end.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::map<std::string, double>> counters;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      for (const auto& [name, counter] : run.counters) {
        counters[run.run_name.function_name + "/" + run.run_name.args][name] = counter.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::optional<double> at(const std::string& benchmark, const std::string& counter) const {
    auto found = counters.find(benchmark);
    if (found == counters.end() || !found->second.count(counter)) return std::nullopt;
    return found->second.at(counter);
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
  std::error_code made;
  fs::create_directories(boardRoot, made);
  if (auto memory = palvex::bench::memoryFileSystem(boardRoot)) {
    std::fprintf(stderr,
                 "palvex_bench: %s is on %s, which keeps its files in memory alone: a user file "
                 "there never comes from a disk, so the \"read\" state cannot be made, and a "
                 "sync writes nothing. Give a directory on a disk with --board-dir=DIR.\n",
                 boardRoot.c_str(), memory->c_str());
    return 2;
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  registerAll();
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  std::printf("\n");
  for (const char* state : {"read", "written"}) {
    std::string name = std::string("Paths/") + state + "/1048576";
    auto mapped = recorder.at(name, "palvex/dd");
    if (!mapped) continue;
    std::printf("1,048,576 users, %-7s: palvex %.3f x dd (goal: at most %s), blocks %.3f x dd\n",
                state, *mapped, std::strcmp(state, "read") == 0 ? "0.25" : "1",
                *recorder.at(name, "blocks/dd"));
  }
  double peak = 0;
  for (const auto& [name, values] : recorder.counters) {
    for (const char* counter : {"blocks_MiB", "palvex_MiB"}) {
      if (values.count(counter)) peak = std::max(peak, values.at(counter));
    }
  }
  if (peak > 0) std::printf("peak resident memory of palvex: %.1f MiB (goal: at most 8)\n", peak);
  for (const char* planted : {"kept", "stale"}) {
    std::string name = std::string("PlantedNames/") + planted + "/" + std::to_string(kPlantedNames);
    if (auto more = recorder.at(name, "planted-bare_MiB")) {
      std::printf(
          "%d %s names planted: peak resident memory %+.2f MiB over a run without them "
          "(goal: at most 1)\n",
          kPlantedNames, planted, *more);
    }
  }
  if (auto over = recorder.at("StartUp/10", "palvex-floor_ms")) {
    std::printf(
        "start-up on 10 users: floor %+.3f ms over /bin/true, palvex %+.3f ms over the "
        "floor (goal: at most 0.1)\n",
        *recorder.at("StartUp/10", "floor-true_ms"), *over);
  }
  return 0;
}
