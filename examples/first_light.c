/* The README's first program: open the first adapter and read the JEDEC ID of the flash on its
 * SPI bus. */
#include <stdio.h>
#include "zorbelt.h"

int main(void) {
  DeviceIndex i = Zorbelt_OpenDevice(); /* the first adapter present */
  if (i == INVALID_DEVICE_INDEX) return puts("no adapter"), 1;
  uint8_t cmd = 0x9F, id[3]; /* JEDEC ID of the flash on the SPI bus */
  if (Zorbelt_SPIRead(i, &cmd, 1, id, 3, 1000)) printf("%02X %02X %02X\n", id[0], id[1], id[2]);
  Zorbelt_CloseDevice(i);
  return 0;
}
