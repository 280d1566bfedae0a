/* Test helper: a program that loads the library and traces when told, one command a line on stdin:
 *   call N [TIMES]   Zorbelt_GetVersion(N, 0, ...) TIMES times (1 if not given): lines with N
 *   crash            ends at once with _exit, as a crash does: the library is never unloaded
 * Prints "ready" once loaded and "done" after each call; at the end of stdin it returns from main
 * and the library unloads as usual. */
#include <stdio.h>
#include <unistd.h>

#include "zorbelt.h"

int main(void) {
  puts("ready");
  fflush(stdout);
  char line[64];
  while (fgets(line, sizeof line, stdin) != NULL) {
    unsigned index = 0, times = 1;
    if (sscanf(line, "call %u %u", &index, &times) >= 1) {
      char text[64];
      for (unsigned i = 0; i < times; ++i) Zorbelt_GetVersion((DeviceIndex)index, 0, text);
      puts("done");
      fflush(stdout);
    } else if (line[0] == 'c') {
      _exit(3);
    }
  }
  return 0;
}
