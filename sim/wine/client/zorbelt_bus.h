/* Plugging and unplugging simulated adapters from a program that runs on the virtual bus under
 * Wine. Plain C: build sim/wine/client/zorbelt_bus.c into the program (with the include
 * directories sim/wine/client and sim/wine/include), or link the `zorbelt_bus` library that the
 * win64 and win32 builds make. */
#ifndef ZORBELT_SIM_WINE_ZORBELT_BUS_H
#define ZORBELT_SIM_WINE_ZORBELT_BUS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Plug a fresh adapter with this serial, or unplug it. A serial is 1 to 31 letters, digits, '_',
 * '.' or '-'; give 8, the length Zorbelt_GetSerialNo reports. Each returns once the system lists
 * the device, or no longer does: 0, or a Win32 error (87 for a bad serial, 183 for one plugged
 * already, 1168 for one that is not plugged, 2 when the bus is not installed). */
unsigned long zorbelt_bus_plug(const char* serial);
unsigned long zorbelt_bus_unplug(const char* serial);

#ifdef __cplusplus
}
#endif

#endif
