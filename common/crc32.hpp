#pragma once
// CRC-32 (zlib's, the checksum of gzip and PNG): what the stores' own files check themselves
// with. A store's journals hold tens of megabytes that every process opening the store checks,
// so on a processor with carry-less multiplication the bytes are folded sixteen at a time.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace nurvex::common {

// The CRC-32 of the bytes, of any length.
std::uint32_t crc32_of(std::string_view bytes);

// The CRC-32 of each text, worked out on several threads; a long text is split among them.
std::vector<std::uint32_t> crc32_of_each(std::span<const std::string_view> texts);

}  // namespace nurvex::common
