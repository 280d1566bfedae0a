// The header and footer lines of "Zorbelt.log".
#include "log_file.h"

#include "build_identity.h"
#include "trace_lines.h"

namespace zorbelt {

void WriteLogHeader(std::FILE* stream, const SYSTEMTIME& now) {
  std::fprintf(stream, "BUILD_VERSION: %s\n", BUILD_VERSION);
  std::fprintf(stream, "BUILD_DATE: %s\n", BUILD_DATE);
  std::fprintf(stream, "BUILD_TIME: %s\n", BUILD_TIME);
  // Width 2 pads with a blank, not a zero: 5 March 2024, 09:07:02 gives "2024/ 3/ 5  9: 7: 2".
  std::fprintf(stream, "\n-----------%4d/%2d/%2d %2d:%2d:%2d-----------\n", now.wYear, now.wMonth,
               now.wDay, now.wHour, now.wMinute, now.wSecond);
}

void WriteDetachEntry(std::FILE* stream) {
  // Comes out as "Dll_Process_Detach++", bypassing LogTrace and so its switch test.
  std::fprintf(stream, kEntryLine, "Dll_Process_Detach");
}

void WriteLogFooter(std::FILE* stream) {
  // The "--" line pairs with WriteDetachEntry's "++", so it precedes the end marker.
  std::fprintf(stream, kExitLine, "Dll_Process_Detach");
  std::fprintf(stream, "-----------      End       -----------\n");
}

}  // namespace zorbelt
