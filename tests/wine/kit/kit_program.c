/* A user's program that knows only the zip and the Wine test kit: linked with the import library
 * and the kit's bus client. The adapter the runner plugged answers with its flash's JEDEC ID;
 * unplugged with the bus client, it answers no more. Exit status 0 when all of that held. */
#include <stdio.h>

#include "zorbelt.h"
#include "zorbelt_bus.h"

int main(void) {
  const DeviceIndex index = Zorbelt_OpenDevice();
  if (index == INVALID_DEVICE_INDEX) return puts("no adapter"), 1;
  const uint8_t read_id = 0x9F;
  uint8_t id[3];
  if (!Zorbelt_SPIRead(index, &read_id, 1, id, sizeof id, 1000)) return puts("no JEDEC ID"), 2;
  printf("JEDEC ID %02X %02X %02X\n", id[0], id[1], id[2]);
  const unsigned long error = zorbelt_bus_unplug("ZBKIT001");
  if (error != 0) return printf("unplug failed with error %lu\n", error), 3;
  if (Zorbelt_SPIRead(index, &read_id, 1, id, sizeof id, 1000)) return puts("still answers"), 4;
  puts("unplugged");
  Zorbelt_CloseDevice(index);
  return 0;
}
