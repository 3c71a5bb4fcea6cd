#pragma once
// SHA-256, for recognising the voice module this player was built with.

#include <array>
#include <cstddef>
#include <cstdint>

namespace card {

std::array<uint8_t, 32> Sha256(const unsigned char* data, size_t size);

}  // namespace card
