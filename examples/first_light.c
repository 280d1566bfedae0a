/* The smallest Zorbelt program: load the library, switch the trace on and leave. The library's
 * log, Zorbelt.log, then shows what it did at load and unload. */
#include <stdio.h>

#include "zorbelt.h"

int main(void) {
  Zorbelt_SetUSBNotify(1, NULL);
  puts("Zorbelt loaded; see Zorbelt.log");
  return 0;
}
