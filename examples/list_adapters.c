/* Lists the adapters in the device table, then opens the first one and reads the JEDEC ID of the
 * SPI NOR flash on its SPI bus (command 0x9F, three bytes back). */
#include <stdio.h>

#include "zorbelt.h"

int main(void) {
  int present = 0;
  for (DeviceIndex i = 0; i < 10; ++i) {
    char serial[11] = {0}; /* the field is 10 bytes and may hold no zero byte */
    const uint8_t state = Zorbelt_GetSerialNo(i, serial);
    if (state == DEV_NOT_EXIST) continue;
    printf("slot %u: %s (%s)\n", (unsigned)i, serial,
           state == DEV_EXIST_OPENED ? "open" : "closed");
    ++present;
  }
  if (present == 0) {
    puts("no adapter present");
    return 1;
  }

  const DeviceIndex index = Zorbelt_OpenDevice();
  if (index == INVALID_DEVICE_INDEX) {
    puts("Zorbelt_OpenDevice failed; see Zorbelt.log");
    return 1;
  }
  const uint8_t read_id = 0x9F;
  uint8_t id[3];
  const int ok = Zorbelt_SPIRead(index, &read_id, 1, id, sizeof id, 1000);
  if (ok)
    printf("JEDEC ID %02X %02X %02X\n", id[0], id[1], id[2]);
  else
    puts("Zorbelt_SPIRead failed; see Zorbelt.log");
  Zorbelt_CloseDevice(index);
  return ok ? 0 : 1;
}
