// Asking the flash on the bus for its geometry: its SFDP table, else its JEDEC ID.
#include <fmt/format.h>

#include "errors.h"
#include "flash_geometry.h"
#include "hex.h"
#include "spi_nor.h"

namespace zorbelt::cli {

FlashGeometry read_geometry(SpiNor& nor) {
  const std::array<uint8_t, 3> id = nor.jedec_id();
  const bool none =
      (id[0] == 0xFF && id[1] == 0xFF && id[2] == 0xFF) || (id[0] == 0 && id[1] == 0 && id[2] == 0);
  if (none && nor.busy())
    throw Failure(
        "the flash is busy with earlier work (an erase that was stopped runs on in the "
        "chip); try again when it is done");
  if (none) throw Failure(fmt::format("no flash answers on the SPI bus (JEDEC ID {})", to_hex(id)));
  FlashGeometry g;
  if (parse_sfdp([&](uint32_t at, uint32_t n) { return nor.sfdp(at, n); }, g)) return g;
  return geometry_from_jedec_id(id);
}

}  // namespace zorbelt::cli
