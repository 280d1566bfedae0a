// Dumps the SPI NOR flash on the first adapter's SPI bus into a file, with the C++ wrapper:
//   dump_flash OUTPUT [BYTES]     (BYTES defaults to the capacity the JEDEC ID gives)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "zorbelt.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: dump_flash OUTPUT [BYTES]\n");
    return 2;
  }
  try {
    zorbelt::Adapter adapter;  // the first adapter present; closed when it goes
    const uint8_t read_id[] = {0x9F};
    const std::vector<uint8_t> id = adapter.spi_read(read_id, 3);
    const uint32_t capacity = id[2] < 32 ? 1u << id[2] : 0;
    const uint32_t size =
        argc == 3 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)) : capacity;
    std::printf("adapter %s, flash %02X %02X %02X, dumping %u bytes\n", adapter.serial().c_str(),
                id[0], id[1], id[2], size);

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
      std::perror(argv[1]);
      return 2;
    }
    constexpr uint32_t kBlock = 64 * 1024;  // one SPI read request per block
    std::vector<uint8_t> block(kBlock);
    for (uint32_t at = 0; at < size; at += kBlock) {
      const uint32_t n = size - at < kBlock ? size - at : kBlock;
      const uint8_t read[] = {0x03, static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 8),
                              static_cast<uint8_t>(at)};
      adapter.spi_read_into(read, std::span(block).first(n));
      std::fwrite(block.data(), 1, n, out);
    }
    std::fclose(out);
    std::printf("wrote %s\n", argv[1]);
    return 0;
  } catch (const zorbelt::Error& e) {
    std::fprintf(stderr, "%s; see Zorbelt.log\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
