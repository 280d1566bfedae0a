// The figures of a benchmark program's runs, kept as the console shows them, for the table of
// targets the program prints after its runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zorbelt::bench {

// One benchmark's figures: its real time per iteration and its counters.
struct RunFigures {
  double seconds = 0;
  std::map<std::string, double> counters;

  // The counter `name`, 0 if the benchmark has none of that name.
  double counter(const std::string& name) const {
    const auto it = counters.find(name);
    return it == counters.end() ? 0.0 : it->second;
  }
};

// Reports to the console as usual and keeps each run's figures by benchmark name.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      RunFigures& figures = results_[run.benchmark_name()];
      figures.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      for (const auto& [name, counter] : run.counters) figures.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The figures of the benchmark `name`; all zero if it did not run (left out by a filter, or
  // failed).
  RunFigures Find(const std::string& name) const {
    const auto it = results_.find(name);
    return it == results_.end() ? RunFigures{} : it->second;
  }

 private:
  std::map<std::string, RunFigures> results_;
};

}  // namespace zorbelt::bench
