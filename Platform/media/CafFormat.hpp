#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::platform::CafFormat {

// The layout our capture files use: file header, 'desc' chunk, 'data' chunk with its edit count.
inline constexpr std::size_t fileHeaderBytes = 8;
inline constexpr std::size_t chunkHeaderBytes = 12;
inline constexpr std::size_t descriptionBytes = 32;
inline constexpr std::size_t editCountBytes = 4;
inline constexpr std::size_t dataSizeOffset = fileHeaderBytes + chunkHeaderBytes + descriptionBytes + 4;
inline constexpr std::size_t audioOffset = fileHeaderBytes + 2 * chunkHeaderBytes + descriptionBytes + editCountBytes;
inline constexpr std::uint32_t littleEndianFlag = 2;

}  // namespace quorvel::platform::CafFormat
