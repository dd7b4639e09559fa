// Benchmarks whose anchor is a Python script beside them (bench/<script>): the script times
// its own rounds inside the interpreter and prints the mean seconds of one round, so the
// interpreter's start-up is not counted. Use with ->UseManualTime().
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace vn::bench {

// Runs `python3 bench/<script> <file> <rounds>` once per iteration and reports its mean.
inline void RunPythonAnchor(benchmark::State& state, const std::string& script, const std::string& file,
                            int rounds = 3) {
  std::string path = std::string(VN_BENCH_DIR) + "/" + script;
  for (auto _ : state) {
    std::string cmd = "python3 '" + path + "' '" + file + "' " + std::to_string(rounds);
    FILE* p = popen(cmd.c_str(), "r");
    double secs = 0;
    if (!p || std::fscanf(p, "%lf", &secs) != 1) {
      if (p) pclose(p);
      state.SkipWithError(("python3 could not run " + script).c_str());
      break;
    }
    pclose(p);
    state.SetIterationTime(secs);
  }
}

}  // namespace vn::bench
