// A command's data: to a file or to stdout.
#include "data_output.h"

#include "errors.h"
#include "files.h"
#include "output.h"

namespace zorbelt::cli {

// Members are initialised in the order the class declares them, path_ first, so name_ and
// to_stdout_ must read path_, as the parameter has been moved from by then.
DataOutput::DataOutput(Context& context, std::string path)
    : path_(std::move(path)), name_(path_), to_stdout_(names_stdout(path_)) {
  if (!to_stdout_) {
    check_writable(path_);
    return;
  }
  if (context.options.json)
    throw UsageError(
        "--json and data on stdout cannot share it: write the data to a file with -o FILE, or "
        "leave out --json");
  name_ = "stdout";
  context.words_to_stderr();
}

void DataOutput::write(std::span<const uint8_t> bytes) const {
  // The file is only created or replaced here; the constructor merely checked it.
  if (!to_stdout_) {
    write_file(path_, bytes);
    return;
  }
  put_data(bytes);
  flush_stdout();
}

}  // namespace zorbelt::cli
