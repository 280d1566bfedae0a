// A run over several adapters: the choice checked, one worker thread per adapter, and the table
// (or the JSON document) of how each one ended.
#include "gang.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "../errors.h"
#include "../files.h"
#include "../interrupt.h"
#include "../outcome.h"
#include "board.h"
#include "selection.h"

namespace zorbelt::cli {
namespace {

struct WorkerEnd {
  Outcome outcome;
  std::string after_failure;  // where a rescue file is
  nlohmann::json doc;
  double seconds = 0;
};

std::string result_of(const Outcome& o) {
  if (o.status == 0) return "ok";
  if (o.status == kExitBadInput) return "refused";
  if (o.status > 128) return "interrupted";
  return "failed";
}

// The cause column: the failed call's cause as the single run tells it, and where its rescue
// file is; otherwise the run's own line.
std::string cause_of(const WorkerEnd& end) {
  if (end.outcome.status == 0) return "";
  if (end.outcome.cause.empty()) return end.outcome.message;
  return end.after_failure.empty() ? end.outcome.cause
                                   : end.outcome.cause + "; " + end.after_failure;
}

// Refusals that need no adapter: before any worker starts.
void check_arguments(FlashWork work, const FlashArgs& args,
                     const std::vector<std::string>& serials) {
  if (work == FlashWork::Read) {
    if (args.output.find("{serial}") == std::string::npos)
      throw UsageError(
          "-o: with several adapters give a file name that holds {serial}, as in -o "
          "flash-{serial}.bin: each adapter's read goes to a file of its own");
    for (const std::string& serial : serials) check_writable(output_for(args.output, serial));
  }
  if (work == FlashWork::Write || work == FlashWork::Verify) read_file(args.file);
}

WorkerEnd work_on(const Context& parent, OutputSink& sink, const std::string& serial,
                  FlashWork work, FlashArgs args) {
  Context context = parent.for_adapter(serial, &sink);
  if (work == FlashWork::Read) args.output = output_for(args.output, serial);
  WorkerEnd end;
  const auto started = std::chrono::steady_clock::now();
  try {
    run_flash_work(context, work, args);
  } catch (...) {
    end.outcome = outcome_of_exception(context);
  }
  end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  end.after_failure = context.after_failure();
  end.doc = std::move(context.doc());
  if (end.outcome.detail.is_object()) end.doc.update(end.outcome.detail);
  return end;
}

// What takes the place of a worker's bar: how it failed; "" when it succeeded.
std::string summary_of(const WorkerEnd& end) {
  if (end.outcome.status == 0) return "";
  return fmt::format("{}: {}", result_of(end.outcome), end.outcome.message);
}

void print_table(Context& context, const std::vector<std::string>& serials,
                 const std::vector<WorkerEnd>& ends) {
  context.say("{:<10} {:<11} {:>10} {:>9}  {}\n", "serial", "result", "bytes", "time", "cause");
  for (std::size_t i = 0; i < serials.size(); ++i) {
    const WorkerEnd& end = ends[i];
    const std::string bytes =
        end.doc.contains("bytes") ? fmt::format("{}", end.doc["bytes"].get<uint64_t>()) : "-";
    context.say("{:<10} {:<11} {:>10} {:>7.3f} s  {}\n", serials[i], result_of(end.outcome), bytes,
                end.seconds, cause_of(end));
  }
}

}  // namespace

void run_gang(Context& context, FlashWork work, const FlashArgs& args) {
  context.begin();
  const std::vector<std::string> serials = choose_adapters(context.options);
  check_arguments(work, args, serials);

  GangBoard::Mode mode = GangBoard::Mode::Lines;
  if (context.options.json) {
    mode = GangBoard::Mode::Quiet;
  } else if (isatty(fileno(stderr)) != 0) {
#ifndef _WIN32  // a console may not take the escapes that move the cursor
    mode = GangBoard::Mode::Terminal;
#endif
  }
  std::vector<WorkerEnd> ends(serials.size());
  {
    GangBoard board(serials, mode);
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < serials.size(); ++i)
      workers.emplace_back([&, i] {
        ends[i] = work_on(context, board.sink(i), serials[i], work, args);
        board.finished(i, summary_of(ends[i]));
      });
    for (std::jthread& w : workers) w.join();
    board.close();
  }
  std::fflush(stderr);
  print_table(context, serials, ends);

  nlohmann::json entries = nlohmann::json::array();
  std::size_t failed = 0, refused = 0;
  int signal = 0;
  std::string failing;
  for (std::size_t i = 0; i < serials.size(); ++i) {
    const Outcome& o = ends[i].outcome;
    nlohmann::json entry = ends[i].doc;
    entry["serial"] = serials[i];
    entry["result"] = result_of(o);
    entry["status"] = o.status;
    entry["run_seconds"] = ends[i].seconds;
    if (o.status != 0) {
      entry["error"] = o.message;
      ++failed;
      if (o.status == kExitBadInput) ++refused;
      if (o.status > 128) signal = o.status - 128;
      failing += (failing.empty() ? "" : ", ") + serials[i];
      // The whole line (the log, the command that writes a rescue file back), which the
      // terminal's lines cut short.
      if (mode == GangBoard::Mode::Terminal)
        fmt::print(stderr, "zorbelt: {}: {}\n", serials[i], o.message);
    }
    entries.push_back(std::move(entry));
  }
  nlohmann::json& doc = context.doc();
  doc["work"] = flash_work_name(work);
  doc["adapters"] = std::move(entries);
  doc["succeeded"] = serials.size() - failed;
  doc["failed"] = failed;
  if (failed == 0) return;
  const int status = signal != 0                 ? 128 + signal
                     : refused == serials.size() ? kExitBadInput
                                                 : kExitFailed;
  throw NotEveryAdapter(
      status, fmt::format("{} {} of {} adapters: {}", signal != 0 ? "interrupted on" : "failed on",
                          failed, serials.size(), failing));
}

}  // namespace zorbelt::cli
