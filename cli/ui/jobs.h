// Long work of the console (flash read, write, verify, erase, the chip's map) as jobs: each on a
// thread of its own, with its progress and its end sent as events, cancellable as Ctrl-C stops
// a command, its file (the upload, or the bytes read) in the console's scratch directory.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../output_sink.h"
#include "command_runner.h"
#include "events.h"

namespace zorbelt::cli::ui {

class Jobs {
  struct Job;

 public:
  Jobs(Events& events, std::filesystem::path scratch);
  ~Jobs();  // cancels every job and waits for it
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Where the job's commands send their progress (CommandRunner::run): it moves the job's bar
  // and goes to the pages as events. Their words go nowhere (the commands run with --json).
  class Progress : public OutputSink {
   public:
    Progress(Jobs& jobs, Job& job) : jobs_(jobs), job_(job) {}
    // Work done in parts (the map reads the chip a piece at a time): the bar shows part `index`
    // of `count` as the commands' progress moves through it.
    void at(unsigned index, unsigned count) { index_ = index, count_ = count; }
    void text(std::string) override {}
    void progress(const std::string& verb, double fraction, const std::string& left) override;

   private:
    Jobs& jobs_;
    Job& job_;
    unsigned index_ = 0, count_ = 1;
    std::chrono::steady_clock::time_point last_{};
    double last_shown_ = -1.0;
  };
  // The work: given the job's file (holding `input`), returns what the job ends with.
  using Work = std::function<CommandRun(const std::filesystem::path& file, Progress& progress)>;
  // Starts `work` and returns the job's id; the file holds `input` before it begins. Throws
  // std::runtime_error when the file cannot be written.
  std::string start(const std::string& kind, const std::string& serial, const std::string& input,
                    Work work);
  // The job as the API shows it; empty for no such job.
  std::optional<nlohmann::json> view(const std::string& id);
  // Asks the job to stop at its next step; false for no such job or one that has ended.
  bool cancel(const std::string& id);
  // The file of a job that ended well (a flash read's bytes); empty when there is none.
  std::filesystem::path file_of_finished(const std::string& id);

 private:
  struct Job {
    std::string id, kind, serial;
    std::filesystem::path file;
    std::atomic<bool> cancel{false};
    std::string verb;
    double fraction = 0.0;
    bool ended = false;
    CommandRun result;
    std::thread thread;
  };
  nlohmann::json view_of(const Job& job) const;  // under mutex_
  void run(Job& job, const Work& work);
  void forget_old();  // under mutex_

  Events& events_;
  std::filesystem::path scratch_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Job>> jobs_;  // oldest first
  unsigned started_ = 0;
};

}  // namespace zorbelt::cli::ui
