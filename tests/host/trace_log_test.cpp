// The trace formatter's conversions, the trace switch and a missing log stream.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "frame/process_state.h"
#include "frame/trace_log.h"

namespace {

// What a file holds, from its start.
std::string Contents(int file) {
  std::string text;
  char chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t got = pread(file, chunk, sizeof chunk, at);
    if (got <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
}

std::string Format(const char* format, ...) {
  const int file = memfd_create("zorbelt-format", MFD_CLOEXEC);
  zorbelt::TraceBatch batch;
  zorbelt::TraceText out(batch, file);
  std::va_list arguments;
  va_start(arguments, format);
  zorbelt::WriteTrace(out, format, arguments);
  va_end(arguments);
  zorbelt::FlushTraceBatch(batch, file);
  std::string result = Contents(file);
  close(file);
  return result;
}

TEST(WriteTrace, Conversions) {
  EXPECT_EQ(Format("plain text\n"), "plain text\n");
  EXPECT_EQ(Format("RAZ2ivu[%d] %s++\n", 3, "Zorbelt_GPIORead"), "RAZ2ivu[3] Zorbelt_GPIORead++\n");
  EXPECT_EQ(Format("%d", -42), "-42");
  EXPECT_EQ(Format("%x|%X", 255, 255), "FF|FF");  // both upper case, no prefix
  EXPECT_EQ(Format("%x", 0x8E), "8E");
  EXPECT_EQ(Format("%X", 0xDEADBEEFu), "DEADBEEF");
  EXPECT_EQ(Format("%c%c", 'o', 0x16B), "ok");  // the low byte only
  EXPECT_EQ(Format("%f", 1.5), "1.500000");
  EXPECT_EQ(Format("%g", 0.25), "0.25");
  EXPECT_EQ(Format("100%%", 7), "100%");  // takes no argument
  EXPECT_EQ(Format("%%%d", 7), "%7");
  EXPECT_EQ(Format("cut%"), "cut");       // a trailing "%" writes nothing
  EXPECT_EQ(Format("%2d", 65), "Ad");     // the "2" is a conversion of its own
  EXPECT_EQ(Format("[%q]", 'Z'), "[Z]");  // any other character: a low byte
  EXPECT_EQ(Format("%s=%d,%s", "a", 1, "b"), "a=1,b");
}

class LogTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = memfd_create("zorbelt-trace", MFD_CLOEXEC);
    zorbelt::g_log_file.store(file_);
  }
  void TearDown() override {
    zorbelt::g_log_file.store(zorbelt::platform::kNoLogFile);
    zorbelt::g_trace_switch.store(0);
    close(file_);
  }
  std::string Written() const { return Contents(file_); }
  int file_ = -1;
};

TEST_F(LogTraceTest, WritesOnlyWhileTheSwitchIsOn) {
  zorbelt::g_trace_switch.store(1);
  zorbelt::LogTrace("%s++\n", "A");
  zorbelt::g_trace_switch.store(0);
  zorbelt::LogTrace("%s++\n", "B");
  zorbelt::g_trace_switch.store(0x80);  // any value but 0 is on
  zorbelt::LogTrace("%s--\n", "C");
  EXPECT_EQ(Written(), "A++\nC--\n");
}

TEST_F(LogTraceTest, WritesNothingWithoutAStream) {
  zorbelt::g_trace_switch.store(1);
  zorbelt::g_log_file.store(zorbelt::platform::kNoLogFile);
  zorbelt::LogTrace("%s\n", "lost");
  zorbelt::g_log_file.store(file_);
  EXPECT_EQ(Written(), "");
}

}  // namespace
