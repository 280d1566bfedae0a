/* Test helper, in three modes, each lasting until its stdin ends:
 *   cli_holder SERIAL          opens the adapter, prints "open <index>" (or "failed")
 *   cli_holder --write SERIAL  the same, then writes 64 KiB to the adapter's buffer, waiting
 *                              for as long as that takes
 *   cli_holder --keep SERIAL   only waits for the adapter to be in the table, prints "ready":
 *                              the table stays enumerated for the processes that come after */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "zorbelt.h"

int main(int argc, char** argv) {
  const int keep = argc == 3 && strcmp(argv[1], "--keep") == 0;
  const int write = argc == 3 && strcmp(argv[1], "--write") == 0;
  if (argc != 2 && !keep && !write) return 2;
  const char* wanted = argv[argc - 1];
  /* The library fills the table on its own thread after load: let it find the adapter first. */
  for (int tries = 0; tries < 2000; ++tries) {
    int found = 0;
    for (DeviceIndex i = 0; i < 10 && !found; ++i) {
      char serial[11] = {0};
      found = Zorbelt_GetSerialNo(i, serial) != DEV_NOT_EXIST && strcmp(serial, wanted) == 0;
    }
    if (found) break;
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
  }
  if (keep) {
    puts("ready");
    fflush(stdout);
    while (getchar() != EOF) {
    }
    return 0;
  }
  const DeviceIndex index = Zorbelt_OpenDeviceByNumber(wanted);
  if (index == INVALID_DEVICE_INDEX) {
    puts("failed");
    return 1;
  }
  printf("open %u\n", (unsigned)index);
  fflush(stdout);
  if (write) {
    static uint8_t block[65535];
    printf("wrote %u\n", (unsigned)Zorbelt_BuffWrite(index, 0, block, sizeof block, 0xFFFFFFFFu));
    fflush(stdout);
  }
  while (getchar() != EOF) {
  }
  Zorbelt_CloseDevice(index);
  return 0;
}
