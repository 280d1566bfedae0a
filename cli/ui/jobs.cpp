// The console's jobs: threads, progress events, cancelling, their files.
#include "jobs.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "../files.h"
#include "../interrupt.h"

namespace zorbelt::cli::ui {
namespace {

constexpr std::size_t kKeptJobs = 16;  // ended jobs kept for their result and file
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

}  // namespace

Jobs::Jobs(Events& events, std::filesystem::path scratch)
    : events_(events), scratch_(std::move(scratch)) {}

Jobs::~Jobs() {
  std::list<std::unique_ptr<Job>> all;
  {
    const std::lock_guard lock(mutex_);
    for (auto& job : jobs_) job->cancel = true;
    // The jobs are moved out under the lock but joined without it: run() needs mutex_ to record
    // its end, so joining while holding it would never finish.
    all.swap(jobs_);
  }
  for (auto& job : all)
    if (job->thread.joinable()) job->thread.join();
}

std::string Jobs::start(const std::string& kind, const std::string& serial,
                        const std::string& input, Work work) {
  auto job = std::make_unique<Job>();
  job->kind = kind;
  job->serial = serial;
  {
    // Locked just for the number, so that writing a large upload to disk does not hold up the
    // other jobs.
    const std::lock_guard lock(mutex_);
    job->id = fmt::format("{}", ++started_);
  }
  job->file = scratch_ / fmt::format("job-{}.bin", job->id);
  // A job without input gets an empty file, so its path exists before the work begins.
  write_file(job->file.string(),
             std::span(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
  Job& started = *job;
  // Held to the end of the function. The new thread cannot report progress or its end before the
  // first "job" event is out, nor can forget_old meet a job whose thread is not yet set.
  const std::lock_guard lock(mutex_);
  forget_old();
  jobs_.push_back(std::move(job));
  started.thread = std::thread([this, &started, work = std::move(work)] { run(started, work); });
  events_.publish("job", view_of(started));
  return started.id;
}

void Jobs::Progress::progress(const std::string& verb, double fraction, const std::string&) {
  // With index_ 1, count_ 4 and a fraction of 0.5 this gives 0.375.
  const double overall = (index_ + fraction) / count_;
  const auto now = std::chrono::steady_clock::now();
  nlohmann::json view;
  {
    // The job's fields are updated even when no event follows, so a page that asks for the view
    // gets the current figure.
    const std::lock_guard lock(jobs_.mutex_);
    job_.verb = verb;
    job_.fraction = overall;
    // Events at a pace a page can draw; a new step ("read", then "wrote") always shows.
    if (now - last_ < kProgressEvery && overall != 0.0 && overall < 1.0) return;
    // Drops repeats of the same figure, including those at 0 and 1 that the pace limit lets
    // through.
    if (std::fabs(overall - last_shown_) < 1e-9) return;
    last_ = now;
    last_shown_ = overall;
    view = jobs_.view_of(job_);
  }
  jobs_.events_.publish("job", view);
}

void Jobs::run(Job& job, const Work& work) {
  Progress progress(*this, job);
  const CancelWith cancel(job.cancel);
  CommandRun result = work(job.file, progress);
  nlohmann::json view;
  {
    const std::lock_guard lock(mutex_);
    // Result and `ended` change under one lock, so no view shows an ended job without its result.
    job.result = std::move(result);
    job.ended = true;
    // Other ends keep the last fraction, which shows how far the work got.
    if (job.result.status == 0) job.fraction = 1.0;
    view = view_of(job);
  }
  events_.publish("job", view);
}

nlohmann::json Jobs::view_of(const Job& job) const {
  // The percentage is rounded down to a tenth, so 0.9999 shows as 99.9 and not as 100. Success is
  // tested before `cancel`: a job that finished although a cancel was asked for counts as done.
  nlohmann::json view = {{"id", job.id},
                         {"kind", job.kind},
                         {"serial", job.serial},
                         {"verb", job.verb},
                         {"percent", std::floor(job.fraction * 1000.0) / 10.0},
                         {"state", !job.ended               ? "running"
                                   : job.result.status == 0 ? "done"
                                   : job.cancel             ? "cancelled"
                                                            : "failed"}};
  if (job.ended) {
    view["status"] = job.result.status;
    view["result"] = job.result.doc;
  }
  return view;
}

// The caller holds mutex_. Joining under it is possible here because an ended job has already left
// its last locked section. Jobs are kept in order of starting, so with 17 ended the earliest
// started of them goes, while running ones are passed over.
void Jobs::forget_old() {
  std::size_t ended = 0;
  for (const auto& job : jobs_) ended += job->ended ? 1 : 0;
  for (auto it = jobs_.begin(); it != jobs_.end() && ended > kKeptJobs;) {
    if (!(*it)->ended) {
      ++it;
      continue;
    }
    (*it)->thread.join();
    std::error_code ignored;
    std::filesystem::remove((*it)->file, ignored);
    it = jobs_.erase(it);
    --ended;
  }
}

std::optional<nlohmann::json> Jobs::view(const std::string& id) {
  const std::lock_guard lock(mutex_);
  for (const auto& job : jobs_)
    if (job->id == id) return view_of(*job);
  return std::nullopt;
}

bool Jobs::cancel(const std::string& id) {
  const std::lock_guard lock(mutex_);
  // The comma expression sets the flag and returns true. The job ends later, on its own thread.
  for (const auto& job : jobs_)
    if (job->id == id && !job->ended) return job->cancel = true, true;
  return false;
}

// An empty path stands for an unknown, running, failed or cancelled job alike.
std::filesystem::path Jobs::file_of_finished(const std::string& id) {
  const std::lock_guard lock(mutex_);
  for (const auto& job : jobs_)
    if (job->id == id && job->ended && job->result.status == 0) return job->file;
  return {};
}

}  // namespace zorbelt::cli::ui
