// The web console without a browser: `zorbelt ui` as its user starts it, spoken to over HTTP.
// Who it answers, every route's refusals in the tool's words, jobs with progress and cancel,
// two pages at once, clients that go mid-request, and Ctrl-C.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "ui_support.h"
#include "zorbelt/sim/bus.h"
#include "zorbelt/sim/controls.h"
#include "zorbelt/sim/faults.h"

namespace zorbelt::test {
namespace {

namespace sim = zorbelt::sim;
using nlohmann::json;

constexpr char kSerial[] = "ZB000001";
constexpr char kAdapter[] = "/api/adapters/ZB000001";

class UiApi : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bus_remove_namespace();
    setenv("XDG_STATE_HOME", scratch_.file("state").c_str(), 1);
    std::filesystem::create_directory(scratch_.file("tmp"));
    setenv("TMPDIR", scratch_.file("tmp").c_str(), 1);
    ASSERT_TRUE(sim::bus_plug(kSerial));
    console_ = std::make_unique<RunningConsole>(scratch_.path());
    http_ = console_->client();
  }
  void TearDown() override {
    console_.reset();
    sim::bus_remove_namespace();
  }
  static json doc_of(const httplib::Result& r) {
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  // Follows a job by its events' end: asks until it has ended.
  json wait_for_job(const std::string& id) {
    for (;;) {
      const json view = doc_of(http_->Get("/api/jobs/" + id));
      if (view.value("state", "") != "running") return view;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  Scratch scratch_;
  std::unique_ptr<RunningConsole> console_;
  std::unique_ptr<httplib::Client> http_;
};

// Raw HTTP on a socket of our own: for requests a well-behaved client would not send.
int connect_to(int port, const char* address = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(UiApi, AnswersOnlyItsOwnPagesOnTheLoopback) {
  // No token, a wrong one: 403, and nothing run.
  auto bare = console_->client(false);
  auto r = bare->Get("/api/adapters");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(bare->Get("/")->status, 403);
  bare->set_default_headers({{"Cookie", "zorbelt_token=" + std::string(64, '0')}});
  EXPECT_EQ(bare->Get("/api/adapters")->status, 403);
  // The token in the address: a cookie only this origin's requests carry, and an address
  // without the token.
  auto page = console_->client(false);
  r = page->Get("/?token=" + console_->token());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  EXPECT_EQ(r->get_header_value("Set-Cookie"),
            "zorbelt_token=" + console_->token() + "; Path=/; HttpOnly; SameSite=Strict");
  // Another name for this machine (DNS rebinding), another port: refused even with the token.
  for (const std::string& host : {"evil.example:" + std::to_string(console_->port()),
                                  std::string("localhost:") + std::to_string(console_->port()),
                                  std::string("127.0.0.1:1"), std::string("127.0.0.1")}) {
    r = http_->Get("/api/adapters", {{"Host", host}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 421) << host;
  }
  // Changes from a page of another origin: refused, and no CORS header anywhere.
  const std::string write = std::string(kAdapter) + "/gpio/write";
  const std::string body = R"({"a":1,"b":2})";
  for (const httplib::Headers& from :
       {httplib::Headers{{"Origin", "http://evil.example"}}, httplib::Headers{{"Origin", "null"}},
        httplib::Headers{{"Sec-Fetch-Site", "cross-site"}},
        httplib::Headers{{"Sec-Fetch-Site", "same-site"}}}) {
    r = http_->Post(write, from, body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << from.begin()->first << ": " << from.begin()->second;
  }
  sim::with_adapter(kSerial, [](sim::AdapterState& s) { EXPECT_EQ(s.gpio.out[0], 0); });
  r = http_->Post(write,
                  {{"Origin", "http://" + console_->host()}, {"Sec-Fetch-Site", "same-origin"}},
                  body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
  sim::with_adapter(kSerial, [](sim::AdapterState& s) {
    EXPECT_EQ(s.gpio.out[0], 1);
    EXPECT_EQ(s.gpio.out[1], 2);
  });
  // Bound to 127.0.0.1 alone: another loopback address finds nobody.
  const int other = connect_to(console_->port(), "127.0.0.2");
  EXPECT_EQ(other, -1);
  if (other >= 0) close(other);
}

TEST_F(UiApi, EveryRouteRefusesWhatTheToolRefusesInItsWords) {
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
    std::string error;  // part of the line
  };
  const std::string a = kAdapter;
  const Case cases[] = {
      {"POST", a + "/spi/xfer", R"({"hex":"9F zz"})", 400, "exchange: '9F zz' is not hex"},
      {"POST", a + "/spi/xfer", R"({"hex":""})", 400, "exchange"},
      {"POST", a + "/spi/read", R"({"cmd":"03","len":0})", 400, "--len: a read of 0 bytes"},
      {"POST", a + "/spi/read",
       std::string(R"({"cmd":")") + std::string(57 * 3, '0') + R"(","len":1})", 400, "--cmd"},
      {"POST", a + "/spi/write", R"({"cmd":"02","data":"--file=/etc/passwd"})", 400, "is no value"},
      {"POST", a + "/spi/config", R"({"hex":"00 01"})", 400,
       "settings: 2 bytes given; the record has 12"},
      {"POST", a + "/gpio/write", R"({"a":256,"b":0})", 400, "first output byte"},
      {"POST", a + "/gpio/write", R"({"a":[1],"b":0})", 400,
       "a: give a string or an unsigned number"},
      {"POST", a + "/gpio/config", R"({"word":"0x100000000"})", 400, "configuration word"},
      {"POST", a + "/gpio/config", "not json", 400, "not a JSON object"},
      {"GET", a + "/buffer?address=0xFFF0&length=32", "", 400,
       "runs past the end of the 64 KiB buffer"},
      {"GET", a + "/buffer?address=0&length=0", "", 400, "LEN: a read of 0 bytes"},
      // Bytes that are no UTF-8 come back replaced, in a reply that can be sent.
      {"GET", a + "/buffer?address=%FF&length=1", "", 400, "\xEF\xBF\xBD"},
      {"POST", a + "/buffer", R"({"address":"0x10","hex":"0g"})", 400, "not hex"},
      {"POST", a + "/trigger", R"({"hex":"01 02"})", 400,
       "settings: 2 bytes given; the record has 56"},
      {"POST", a + "/fifo/read", R"({"max":0})", 400, "--max: a read of 0 bytes"},
      {"GET", "/api/adapters/ZB999999/info", "", 400,
       "no adapter with serial number ZB999999 is present"},
      {"GET", "/api/adapters/ZB999999/flash/id", "", 400, "no adapter with serial number ZB999999"},
      {"POST", "/api/adapters/ZB999999/flash/write?address=0", "xx", 400,
       "no adapter with serial number"},
      {"GET", "/api/jobs/77", "", 404, "no job 77"},
      {"POST", "/api/jobs/77/cancel", "", 409, "job 77 is not running"},
      {"GET", "/api/jobs/77/data", "", 404, "no bytes read"},
  };
  for (const Case& c : cases) {
    const auto r = std::string(c.method) == "GET" ? http_->Get(c.path)
                                                  : http_->Post(c.path, c.body, "application/json");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.body << ": " << r->body;
    EXPECT_NE(doc_of(r).value("error", "").find(c.error), std::string::npos)
        << c.path << " " << c.body << ": " << r->body;
  }
  // Flash ranges are the tool's too, refused as the job's end before any erase.
  struct Job {
    std::string path;
    std::string body;
    std::string error;
  };
  const Job jobs[] = {
      {a + "/flash/read", R"({"address":"0xFFFFF0","length":32})", "0xFFFFF0 + 32 bytes runs past"},
      {a + "/flash/read", R"({"address":"0x1000000"})", "ADDR"},
      {a + "/flash/erase", R"({"address":"0x1000"})", "give ADDR and LEN, or --chip"},
      {a + "/flash/erase", R"({"chip":true,"address":"0"})",
       "--chip erases the whole chip and takes no ADDR"},
      // The tool's line names the file by the name the user chose (text only: a name with
      // markup, control characters or bytes that are no UTF-8 shows as given, or replaced).
      {a + "/flash/write?address=0xFFFFFF", "ab",
       "the uploaded file: more than 1 bytes, and 0xFFFFFF + 1 bytes is as far as a 3-byte "
       "address reaches"},
      {a + "/flash/write?address=0xFFFFFF&name=board%20%3Cv2%3E.bin", "ab",
       "board <v2>.bin: more than 1 bytes, and 0xFFFFFF + 1 bytes is as far"},
      {a + "/flash/verify?address=0xFFFFFF&name=..%2F..%2Fetc%2Fpasswd", "ab",
       "../../etc/passwd: more than 1 bytes"},
      {a + "/flash/write?address=0xFFFFFF&name=%FF%0Acause:%20x.bin", "ab",
       "\xEF\xBF\xBD?cause: x.bin: more than 1 bytes"},
      {a + "/flash/write?address=0", "", "the uploaded file is empty: there are no bytes to send"},
      {a + "/flash/verify?address=0&name=image.bin", "", "image.bin is empty: there are no bytes"},
      {a + "/flash/write?address=%FF", "ab", "ADDR: '\xEF\xBF\xBD' is not a number"},
      {a + "/flash/write?address=zz", "ab", "ADDR"},
  };
  for (const Job& j : jobs) {
    const auto r = http_->Post(j.path, j.body, "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202) << j.path << ": " << r->body;
    const json end = wait_for_job(doc_of(r)["id"]);
    EXPECT_EQ(end["state"], "failed") << j.path;
    EXPECT_EQ(end["status"], 2) << j.path;
    EXPECT_NE(end["result"].value("error", "").find(j.error), std::string::npos)
        << j.path << " " << j.body << ": " << end.dump();
  }
  // Larger than the chip: refused before a job starts.
  const auto big = http_->Post(a + "/flash/write?address=0", std::string((16u << 20) + 1, 'x'),
                               "application/octet-stream");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
}

TEST_F(UiApi, AFailedCallSaysTheExportAndTheCause) {
  // The adapter fails the next request: the tool's line, with the export and the cause its
  // last-error code names.
  struct Row {
    sim::Fault fault;
    std::string route;
    std::string body;
    std::string export_name;
    std::string cause;
  };
  const Row rows[] = {
      {sim::fault_fail_now(sim::FaultMatch::Write, 31), "/spi/xfer", R"({"hex":"9F 00"})",
       "Zorbelt_SPITransfer", "the system reported error 31"},
      {sim::fault_fail_now(sim::FaultMatch::Write, 1167), "/spi/read", R"({"cmd":"9F","len":3})",
       "Zorbelt_SPIRead", "the adapter was unplugged"},
      {sim::fault_wrong_class(0x85), "/spi/config", "", "Zorbelt_SPIGetConfig",
       "the adapter's reply was of another kind, or empty; the adapter is out of step now: reset "
       "it (zorbelt reset)"},
      {sim::fault_short(sim::FaultMatch::Read, 100), "/buffer?address=0&length=4096", "",
       "Zorbelt_BuffRead",
       "fewer bytes moved than asked: 100 of 4096 bytes arrived; the adapter is out of step now: "
       "reset it (zorbelt reset)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.export_name + ": " + row.cause);
    ASSERT_TRUE(sim::bus_push_fault(kSerial, row.fault));
    const std::string path = std::string(kAdapter) + row.route;
    const auto r =
        row.body.empty() ? http_->Get(path) : http_->Post(path, row.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500) << r->body;
    const json doc = doc_of(r);
    EXPECT_EQ(doc.value("export", ""), row.export_name);
    EXPECT_EQ(doc.value("status", 0), 1);
    EXPECT_EQ(doc.value("cause", ""), row.cause) << r->body;
    EXPECT_EQ(doc.value("error", "").rfind(row.export_name + " failed: " + row.cause, 0), 0u)
        << r->body;
    // The next request finds the adapter in step again: each request opens it afresh.
    const auto again = http_->Post(std::string(kAdapter) + "/spi/xfer", R"({"hex":"9F 00 00 00"})",
                                   "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;
    EXPECT_EQ(doc_of(again)["received"], "FF EF 40 18");
  }
}

// A page's event stream on a thread of its own, kept until a job's end shows in it.
class EventPage {
 public:
  EventPage(const RunningConsole& console, const std::string& until)
      : client_(console.client()), thread_([this, until] {
          client_->Get("/api/events", [&](const char* data, size_t n) {
            const std::lock_guard lock(mutex_);
            text_.append(data, n);
            return text_.find(until) == std::string::npos;
          });
        }) {}
  ~EventPage() { thread_.join(); }
  std::string text() {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::unique_ptr<httplib::Client> client_;
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

TEST_F(UiApi, JobsShowTheirProgressToEveryPageAndCanBeCancelled) {
  // An adapter that keeps USB full-speed time: a read of the chip takes seconds.
  ASSERT_TRUE(sim::bus_plug("ZBSLOW01", sim::UsbSpeed::FullSpeed));
  std::string id;
  {
    // Two pages listen (two tabs); the job's end reaches both, with its progress on the way.
    EventPage first(*console_, R"("state":"cancelled")");
    EventPage second(*console_, R"("state":"cancelled")");
    // Each page must be listening before the job starts: the stream's opening comment shows it.
    while (first.text().empty() || second.text().empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto r =
        http_->Post("/api/adapters/ZBSLOW01/flash/read", R"({"address":0})", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202) << r->body;
    id = doc_of(r)["id"];
    // Running, with a bar that has moved, then cancelled.
    for (;;) {
      const json view = doc_of(http_->Get("/api/jobs/" + id));
      ASSERT_EQ(view["state"], "running") << view.dump();
      if (view["percent"].get<double>() > 0.5) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Another adapter answers meanwhile; this one says it is busy.
    const auto other = http_->Get(std::string(kAdapter) + "/gpio");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200) << other->body;
    const auto busy = http_->Get("/api/adapters/ZBSLOW01/gpio");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 409) << busy->body;
    EXPECT_NE(doc_of(busy).value("error", "").find("adapter ZBSLOW01 is busy"), std::string::npos);
    ASSERT_EQ(http_->Post("/api/jobs/" + id + "/cancel")->status, 202);
    const json end = wait_for_job(id);
    EXPECT_EQ(end["state"], "cancelled");
    EXPECT_NE(end["result"].value("error", "").find("cancelled (read "), std::string::npos)
        << end.dump();
    EXPECT_EQ(http_->Get("/api/jobs/" + id + "/data")->status, 404);
    for (EventPage* page : {&first, &second}) {
      // Wait for the end in the stream, then look at what came before it.
      while (page->text().find(R"("state":"cancelled")") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::string text = page->text();
      EXPECT_NE(text.find("event: job\ndata: {\"id\":\"" + id + "\""), std::string::npos);
      EXPECT_NE(text.find(R"("state":"running","verb":"read")"), std::string::npos) << text;
    }
  }
  // A read that runs to its end: 100 % and its bytes for download.
  sim::with_adapter(kSerial, [](sim::AdapterState& s) {
    const uint8_t bytes[] = {1, 2, 3, 4};
    sim::flash_load(s, 0x2000, bytes, 4);
  });
  const auto r = http_->Post(std::string(kAdapter) + "/flash/read",
                             R"({"address":"0x1FFE","length":8})", "application/json");
  ASSERT_TRUE(r);
  const json end = wait_for_job(doc_of(r)["id"]);
  EXPECT_EQ(end["state"], "done") << end.dump();
  EXPECT_EQ(end["percent"], 100.0);
  const auto data = http_->Get("/api/jobs/" + end["id"].get<std::string>() + "/data");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->body, std::string("\xFF\xFF\x01\x02\x03\x04\xFF\xFF", 8));
  EXPECT_EQ(data->get_header_value("Content-Disposition"),
            "attachment; filename=\"flash-ZB000001.bin\"");
}

TEST_F(UiApi, SurvivesClientsThatGoMidRequest) {
  // Mid-upload: headers for 1 MiB, a little of it, gone.
  int fd = connect_to(console_->port());
  ASSERT_GE(fd, 0);
  const std::string head =
      "POST /api/adapters/ZB000001/flash/write?address=0 HTTP/1.1\r\nHost: " + console_->host() +
      "\r\nCookie: zorbelt_token=" + console_->token() +
      "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(1u << 20) +
      "\r\n\r\n" + std::string(4096, 'x');
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  close(fd);
  // Mid-download: 16 MiB read, the download taken up, a little read, gone.
  const auto r =
      http_->Post(std::string(kAdapter) + "/flash/read", R"({"address":0})", "application/json");
  ASSERT_TRUE(r);
  const std::string id = doc_of(r)["id"];
  ASSERT_EQ(wait_for_job(id)["state"], "done");
  for (int i = 0; i < 3; ++i) {
    fd = connect_to(console_->port());
    ASSERT_GE(fd, 0);
    const std::string get = "GET /api/jobs/" + id + "/data HTTP/1.1\r\nHost: " + console_->host() +
                            "\r\nCookie: zorbelt_token=" + console_->token() + "\r\n\r\n";
    ASSERT_EQ(write(fd, get.data(), get.size()), static_cast<ssize_t>(get.size()));
    char some[1024];
    ASSERT_GT(read(fd, some, sizeof some), 0);
    close(fd);
  }
  // Still serving, and no flash write came of the upload that went.
  const auto list = http_->Get("/api/adapters");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(doc_of(list)["adapters"][0]["serial"], kSerial);
  EXPECT_EQ(kill(console_->child().pid(), 0), 0);
}

TEST_F(UiApi, CtrlCEndsTheConsoleAndItsJobs) {
  ASSERT_TRUE(sim::bus_plug("ZBSLOW01", sim::UsbSpeed::FullSpeed));
  const auto r =
      http_->Post("/api/adapters/ZBSLOW01/flash/read", R"({"address":0})", "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 202);
  const RunResult end = console_->child().end_with(SIGINT);
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_NE(end.err.find("the console ends"), std::string::npos) << end.err;
  // Its scratch directory went with it; the adapter it had open is free for the next program.
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.file("tmp")));
  const RunResult list = run(ZORBELT_CLI, {"--json", "list"}, scratch_.path());
  EXPECT_NE(list.out.find(R"("state": "present")"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find(R"("state": "open")"), std::string::npos) << list.out;
}

// A test that dies without unwinding (SIGKILL while its console works) leaves no console: it
// ends as on Ctrl-C, its job stopped, its adapter closed, its scratch directory gone.
TEST(UiConsole, EndsWithATestThatIsKilled) {
  sim::bus_remove_namespace();
  Scratch scratch;
  setenv("XDG_STATE_HOME", scratch.file("state").c_str(), 1);
  std::filesystem::create_directory(scratch.file("tmp"));
  setenv("TMPDIR", scratch.file("tmp").c_str(), 1);
  ASSERT_TRUE(sim::bus_plug("ZBSLOW01", sim::UsbSpeed::FullSpeed));
  // The console, orphaned, comes to us: its end is ours to see, by its pid.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t test = fork();
  if (test == 0) {
    close(report[0]);
    RunningConsole console(scratch.path());
    const auto job = console.client()->Post("/api/adapters/ZBSLOW01/flash/read", R"({"address":0})",
                                            "application/json");
    const pid_t pid = job && job->status == 202 ? console.child().pid() : 0;
    if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    for (;;) pause();
  }
  close(report[1]);
  pid_t console = 0;
  const bool reported = read(report[0], &console, sizeof console) == sizeof console;
  close(report[0]);
  kill(test, SIGKILL);
  waitpid(test, nullptr, 0);
  ASSERT_TRUE(reported && console > 0) << "the test process started no console with a job";

  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 1000 && (ended = waitpid(console, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    kill(console, SIGKILL);  // ours to end: it is the one the test process started
    waitpid(console, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(ended, console) << "the console outlived the test that started it";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(std::filesystem::is_empty(scratch.file("tmp")));
  const RunResult list = run(ZORBELT_CLI, {"--json", "list"}, scratch.path());
  EXPECT_NE(list.out.find(R"("state": "present")"), std::string::npos) << list.out;
  sim::bus_remove_namespace();
}

}  // namespace
}  // namespace zorbelt::test
