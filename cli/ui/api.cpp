// The console's routes, each a command of the tool.
#include "api.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <fstream>

#include "../errors.h"
#include "../json_text.h"

namespace zorbelt::cli::ui {
namespace {

using httplib::Request;
using httplib::Response;
using Words = std::vector<std::string>;

// The group catches the adapter's serial, which handlers read as req.matches[1]. It stops at the
// next slash, so "/api/adapters/AB12/spi/read" gives "AB12".
constexpr char kAdapter[] = R"(/api/adapters/([^/]+))";

// A run turned away because the adapter is busy also carries kExitFailed, so send() has to look
// for "busy" before it asks here.
int http_status(int exit_status) {
  if (exit_status == 0) return 200;
  if (exit_status == kExitBadInput) return 400;
  if (exit_status == kExitFailed) return 500;
  return 503;  // stopped
}

void send_json(Response& res, int status, const nlohmann::json& doc) {
  res.status = status;
  res.set_content(json_text(doc), "application/json");
}

// The "busy" key is tested first because the run's status alone would make it a 500; 409 tells the
// page that the same request may work later.
void send(Response& res, const CommandRun& run) {
  send_json(res, run.doc.contains("busy") ? 409 : http_status(run.status), run.doc);
}

// Gives the reply the "error" and "status" keys a failed command's document has, so the page can
// read both alike. The document says kExitBadInput even where the HTTP status is 404, 409 or 413.
void refuse(Response& res, int status, const std::string& why) {
  send_json(res, status, {{"error", why}, {"status", kExitBadInput}});
}

// Input the page sent that no command should see: a value that reads as an option.
class BadRequest : public std::runtime_error {
 public:
  explicit BadRequest(const std::string& why) : std::runtime_error(why) {}
};

// An empty body counts as {}, so a POST without fields is no error here. Parsing runs with
// exceptions off: malformed text yields a discarded value, which is no object either, so "{" and
// "[1]" end in the same BadRequest.
nlohmann::json body_of(const Request& req) {
  if (req.body.empty()) return nlohmann::json::object();
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  if (!body.is_object()) throw BadRequest("the request's body is not a JSON object");
  return body;
}

// Field `name` as a command's word: numbers in decimal, text as it stands; "" when absent.
std::string word(const nlohmann::json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || it->is_null()) return "";
  std::string text;
  // The JSON parser stores whole numbers from zero up as unsigned, so 256 becomes "256", while -1,
  // 1.5 and true match neither branch and are refused.
  if (it->is_number_unsigned())
    text = std::to_string(it->get<uint64_t>());
  else if (it->is_string())
    text = it->get<std::string>();
  else
    throw BadRequest(fmt::format("{}: give a string or an unsigned number", name));
  // The text joins a command's word list, where a leading '-' would make it an option: "--chip"
  // sent as an address must not turn into a flag.
  if (text.starts_with("-")) throw BadRequest(fmt::format("{}: {} is no value", name, text));
  return text;
}

// The counterpart of word() for parameters in the address. An absent parameter comes back as ""
// and is passed on that way, for the command to judge.
std::string query_word(const Request& req, const char* name) {
  const std::string text = req.get_param_value(name);
  if (text.starts_with("-")) throw BadRequest(fmt::format("{}: {} is no value", name, text));
  return text;
}

// A handler whose refusals of its input come back as 400.
template <typename F>
httplib::Server::Handler guarded(F handler) {
  // The handler is captured by value because the server keeps the returned function long after the
  // registering call has ended. Only BadRequest is caught; other exceptions travel on to the
  // server.
  return [handler](const Request& req, Response& res) {
    try {
      handler(req, res);
    } catch (const BadRequest& e) {
      refuse(res, 400, e.what());
    }
  };
}

// The name the page gave the chosen file, as text to show: never a path the console opens. A
// control character in it shows as '?'.
std::string upload_name(const Request& req) {
  std::string name = req.get_param_value("name");
  if (name.empty()) return "the uploaded file";
  // Bytes from 0x80 up stay, so UTF-8 names survive. The cast matters where char is signed: such
  // bytes would be negative there and count as control characters.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return name;
}

// The tool names the file it read, the console's scratch copy of the upload; the user knows it
// by the name they chose. The rest of the line stays as the tool says it.
void name_the_upload(CommandRun& run, const std::string& scratch, const std::string& name) {
  // Successful runs have no "error" and pass through unchanged.
  const auto error = run.doc.find("error");
  if (error == run.doc.end() || !error->is_string()) return;
  std::string line = error->get<std::string>();
  // The search resumes after the inserted name, not inside it. A name that itself contains the
  // scratch path would otherwise be replaced over and over without end.
  for (std::size_t at = 0; (at = line.find(scratch, at)) != std::string::npos; at += name.size())
    line.replace(at, scratch.size(), name);
  *error = line;
}

std::string now_text() {
  // One reading of the clock feeds both the seconds and the milliseconds, so the two parts belong
  // to the same moment.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm utc{};
#ifdef _WIN32
  // The two platforms take the arguments in opposite order. Both fill the caller's own struct,
  // unlike std::gmtime with its shared one, which handlers on several threads would overwrite for
  // each other.
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // strftime knows no milliseconds, so they are added here, padded to three digits: 7 ms after
  // 12:00:05 ends in "12:00:05.007Z".
  return fmt::format("{}.{:03}Z", text, ms.count());
}

}  // namespace

// The handlers keep `this`, so the Api must outlive the server's last request. The list runs with
// an empty serial, which has a lock of its own: lists take turns with each other, not with work on
// an adapter.
void Api::add_routes(httplib::Server& server) {
  server.Get("/api/adapters",
             [this](const Request&, Response& res) { send(res, runner_.run("", {"list"})); });
  adapter_routes(server);
  flash_routes(server);
  job_routes(server);
}

void Api::adapter_routes(httplib::Server& server) {
  const std::string a = kAdapter;
  // A request on the adapter in the path: `words` from the request, run as one command.
  auto command = [this](std::function<Words(const Request&)> words) {
    // words(req) is evaluated before run() is entered, so a field it refuses becomes a 400 without
    // the adapter being touched. `words` is copied because the handler outlives this function.
    return guarded([this, words](const Request& req, Response& res) {
      send(res, runner_.run(req.matches[1], words(req)));
    });
  };
  // Captures `command` by reference, which is fine only because it is called during registration;
  // the handler it returns holds its own copy of the words.
  auto fixed = [&](Words words) { return command([words](const Request&) { return words; }); };

  server.Get(a + "/info", fixed({"info"}));
  server.Post(a + "/reset", fixed({"reset"}));

  server.Get(a + "/spi/config", fixed({"spi", "config", "get"}));
  server.Post(a + "/spi/config", command([](const Request& req) {
                return Words{"spi", "config", "set", word(body_of(req), "hex")};
              }));
  server.Post(
      a + "/spi/read", command([](const Request& req) {
        const nlohmann::json body = body_of(req);
        // Option and value share one word, so an absent field cannot make the option take the
        // following word as its value.
        return Words{"spi", "read", "--cmd=" + word(body, "cmd"), "--len=" + word(body, "len")};
      }));
  server.Post(a + "/spi/write", command([](const Request& req) {
                const nlohmann::json body = body_of(req);
                Words words{"spi", "write", "--cmd=" + word(body, "cmd")};
                // Without data the option is left out altogether, so the command sees no "--data"
                // rather than an empty one.
                if (const std::string data = word(body, "data"); !data.empty())
                  words.push_back("--data=" + data);
                return words;
              }));
  server.Post(a + "/spi/xfer", command([](const Request& req) {
                return Words{"spi", "xfer", word(body_of(req), "hex")};
              }));

  // The lines: the configuration and the inputs read now, the outputs as last written here
  // (the adapter has no request that reads them back).
  server.Get(a + "/gpio", guarded([this](const Request& req, Response& res) {
               const std::string serial = req.matches[1];
               // The two reads are separate commands that each wait for their turn, so other work
               // on the adapter may come between them. The first that fails supplies the whole
               // reply.
               CommandRun config = runner_.run(serial, {"gpio", "config", "get"});
               if (config.status != 0) return send(res, config);
               CommandRun inputs = runner_.run(serial, {"gpio", "read"});
               if (inputs.status != 0) return send(res, inputs);
               config.doc["inputs"] = inputs.doc["inputs"];
               // Locked only after both commands have run, so a slow adapter does not hold up
               // requests that need outputs_ for another one.
               const std::lock_guard lock(outputs_mutex_);
               const auto it = outputs_.find(serial);
               // null tells the page that no output has been written through this console since it
               // started; the map lives in memory only.
               config.doc["outputs"] = it == outputs_.end() ? nlohmann::json() : it->second;
               send(res, config);
             }));
  server.Post(a + "/gpio/config", command([](const Request& req) {
                return Words{"gpio", "config", "set", word(body_of(req), "word")};
              }));
  server.Post(a + "/gpio/write", guarded([this](const Request& req, Response& res) {
                const nlohmann::json body = body_of(req);
                const std::string serial = req.matches[1];
                const CommandRun run =
                    runner_.run(serial, {"gpio", "write", word(body, "a"), word(body, "b")});
                // A failed write leaves the remembered bytes as they were. They come from the
                // command's document, not from the request, so they have the form the command
                // reports.
                if (run.status == 0) {
                  const std::lock_guard lock(outputs_mutex_);
                  outputs_[serial] = run.doc["outputs"];
                }
                send(res, run);
              }));

  server.Get(
      a + "/buffer", command([](const Request& req) {
        return Words{"buffer", "read", query_word(req, "address"), query_word(req, "length")};
      }));
  server.Post(a + "/buffer", command([](const Request& req) {
                const nlohmann::json body = body_of(req);
                return Words{"buffer", "write", word(body, "address"), word(body, "hex")};
              }));

  server.Get(a + "/trigger", fixed({"trigger", "get"}));
  server.Post(a + "/trigger", command([](const Request& req) {
                return Words{"trigger", "set", word(body_of(req), "hex")};
              }));
  server.Post(a + "/trigger/on", fixed({"trigger", "on"}));
  server.Post(a + "/trigger/off", fixed({"trigger", "off"}));

  server.Post(a + "/fifo/init", fixed({"fifo", "init"}));
  server.Get(a + "/fifo/left", fixed({"fifo", "left"}));
  server.Post(a + "/fifo/read", guarded([this](const Request& req, Response& res) {
                const nlohmann::json body = body_of(req);
                Words words{"fifo", "read"};
                if (const std::string max = word(body, "max"); !max.empty())
                  words.push_back("--max=" + max);
                CommandRun run = runner_.run(req.matches[1], words);
                // Stamped after the command returns, so it is the time the read ended, and it is
                // set on a failed run too.
                run.doc["read_at"] = now_text();
                send(res, run);
              }));
}

void Api::flash_routes(httplib::Server& server) {
  const std::string a = kAdapter;
  server.Get(a + "/flash/id", guarded([this](const Request& req, Response& res) {
               send(res, runner_.run(req.matches[1], {"flash", "id"}));
             }));

  // A job's start: 202 and the job, or the tool's refusal.
  auto start = [this](Response& res, const std::string& kind, const std::string& serial,
                      const std::string& input, Jobs::Work work) {
    const std::string id = jobs_.start(kind, serial, input, std::move(work));
    // The reply does not wait for the work. The view carries the job's id, which the page needs
    // for the /api/jobs routes.
    send_json(res, 202, *jobs_.view(id));
  };

  server.Post(a + "/flash/read", guarded([this, start](const Request& req, Response& res) {
                const nlohmann::json body = body_of(req);
                const std::string serial = req.matches[1];
                Words words{"flash", "read", word(body, "address")};
                if (const std::string length = word(body, "length"); !length.empty())
                  words.push_back(length);
                // All captures are copies: the work runs on the job's thread, when the request and
                // this handler's locals may be gone.
                start(res, "read", serial, "", [this, serial, words](const auto& file, auto& job) {
                  Words all = words;
                  // The scratch file's path is known only once the job calls the work, so the
                  // option is added here, to a copy, as the captured words are const.
                  all.push_back("--output=" + file.string());
                  return runner_.run(serial, all, &job);
                });
              }));

  // Write and verify take the file as the body (?address=ADDR&name=NAME, the name the user
  // knows it by); no larger than the chip.
  for (const char* kind : {"write", "verify"}) {
    // `kind` points to a string literal, so the copied pointer stays valid after the loop, and
    // each route keeps its own.
    server.Post(a + "/flash/" + kind,
                guarded([this, start, kind](const Request& req, Response& res) {
                  const std::string serial = req.matches[1];
                  const std::string address = query_word(req, "address");
                  const std::string name = upload_name(req);
                  // The chip's size is asked before a job exists, so an oversized file is refused
                  // at once and no scratch file is written for it.
                  const CommandRun id = runner_.run(serial, {"flash", "id"});
                  if (id.status != 0) return send(res, id);
                  // A document without "size" counts as 0, which refuses every upload that is not
                  // empty.
                  const uint64_t size = id.doc.value("size", uint64_t{0});
                  // A file of exactly the chip's size passes: for a chip of 8388608 bytes, 8388608
                  // is accepted and 8388609 gets 413.
                  if (req.body.size() > size)
                    return refuse(res, 413,
                                  fmt::format("{} bytes: the file is larger than the {}-byte flash",
                                              req.body.size(), size));
                  start(res, kind, serial, req.body,
                        [this, serial, address, kind, name](const auto& file, auto& job) {
                          CommandRun run = runner_.run(
                              serial, {"flash", kind, address, "--file=" + file.string()}, &job);
                          // Done before the result is handed to the job, so the views and events
                          // that carry it show the user's name for the file.
                          name_the_upload(run, file.string(), name);
                          return run;
                        });
                }));
  }

  server.Post(a + "/flash/erase", guarded([this, start](const Request& req, Response& res) {
                const nlohmann::json body = body_of(req);
                const std::string serial = req.matches[1];
                Words words{"flash", "erase"};
                if (body.value("chip", false)) words.push_back("--chip");
                if (body.value("widen", false)) words.push_back("--widen");
                // The order counts: these words go without their field names, so the command tells
                // them apart by position.
                for (const char* name : {"address", "length"})
                  if (const std::string value = word(body, name); !value.empty())
                    words.push_back(value);
                start(res, "erase", serial, "", [this, serial, words](const auto&, auto& job) {
                  return runner_.run(serial, words, &job);
                });
              }));

  // The map: one cell per smallest erase unit, "1" where it holds data, "0" where blank. Read a
  // piece at a time, so that other requests on the adapter go between the pieces.
  server.Post(a + "/flash/map", guarded([this, start](const Request& req, Response& res) {
                const std::string serial = req.matches[1];
                start(res, "map", serial, "", [this, serial](const auto& file, auto& job) {
                  return map_flash(serial, file, job);
                });
              }));
}

CommandRun Api::map_flash(const std::string& serial, const std::filesystem::path& file,
                          Jobs::Progress& job) {
  // Finds the size and erase unit, then reads the chip piece by piece into the one scratch file
  // and turns each unit into a character. Each read is a command of its own and gives up the
  // adapter's lock when it ends, which lets other requests in.
  CommandRun id = runner_.run(serial, {"flash", "id"}, &job);
  if (id.status != 0) return id;
  const uint64_t size = std::min<uint64_t>(id.doc["size"].get<uint64_t>(), kLargestUpload);
  // Takes the first size listed as the smallest, so it relies on the id command giving them in
  // ascending order.
  const uint64_t unit = id.doc["erase_sizes"].at(0).get<uint64_t>();
  // At least one whole unit per piece. With 4096-byte units a piece of 262144 bytes gives 64
  // cells.
  const uint64_t piece = std::max<uint64_t>(kMapPiece, unit);
  std::string cells;
  std::vector<char> block(static_cast<std::size_t>(unit));
  // Rounds up so that a shorter last piece is counted: 327680 bytes in pieces of 262144 make 2.
  const auto count = static_cast<unsigned>((size + piece - 1) / piece);
  for (unsigned i = 0; i < count; ++i) {
    // Places the coming read's own progress within the whole, so the bar does not start again with
    // every piece.
    job.at(i, count);
    const uint64_t at = i * piece;
    // The last piece takes what is left: in the 327680-byte example the second one is 65536 bytes.
    const uint64_t n = std::min(piece, size - at);
    CommandRun read = runner_.run(
        serial,
        {"flash", "read", std::to_string(at), std::to_string(n), "--output=" + file.string()},
        &job);
    if (read.status != 0) return read;
    // Opened anew for each piece, as the next read replaces the contents, and closed at the end of
    // the pass, since Windows may refuse to overwrite an open file.
    std::ifstream in(file, std::ios::binary);
    // read() fails on a remainder shorter than a unit, so such a tail gets no cell. Erased flash
    // reads as 0xFF, and the literal is a char so that the comparison holds whether char is signed
    // or not.
    while (in.read(block.data(), static_cast<std::streamsize>(unit)))
      cells +=
          std::all_of(block.begin(), block.end(), [](char c) { return c == '\xFF'; }) ? '0' : '1';
  }
  // The file holds just the last piece by now. The map is complete without it, so a failed removal
  // does not fail the job.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  CommandRun map;
  map.doc = {{"size", size}, {"unit", unit}, {"cells", cells}};
  return map;
}

void Api::job_routes(httplib::Server& server) {
  server.Get(R"(/api/jobs/(\d+))", [this](const Request& req, Response& res) {
    const auto view = jobs_.view(req.matches[1]);
    // An id that was never given out and one whose job has been dropped look the same here.
    if (!view) return refuse(res, 404, fmt::format("no job {}", std::string(req.matches[1])));
    send_json(res, 200, *view);
  });
  server.Post(R"(/api/jobs/(\d+)/cancel)", [this](const Request& req, Response& res) {
    // This only asks the job to stop, hence 202: the view sent back may still say "running", and
    // the end arrives later as an event.
    if (!jobs_.cancel(req.matches[1]))
      return refuse(res, 409, fmt::format("job {} is not running", std::string(req.matches[1])));
    send_json(res, 202, *jobs_.view(req.matches[1]));
  });
  // The bytes a flash read job read, as a download.
  server.Get(R"(/api/jobs/(\d+)/data)", [this](const Request& req, Response& res) {
    const std::filesystem::path file = jobs_.file_of_finished(req.matches[1]);
    const auto view = jobs_.view(req.matches[1]);
    // The kind matters because every job has a file: that of a write or verify job holds the
    // upload, not bytes read from the chip.
    if (file.empty() || !view || (*view)["kind"] != "read")
      return refuse(res, 404, "no bytes read by such a job");
    // Binary mode keeps Windows from translating line ends within the data.
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.set_header("Content-Disposition", fmt::format("attachment; filename=\"flash-{}.bin\"",
                                                      (*view)["serial"].get<std::string>()));
    res.set_content(std::move(bytes), "application/octet-stream");
  });
}

}  // namespace zorbelt::cli::ui
