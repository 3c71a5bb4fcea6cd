# Writes the header that tells the player which voice module it accepts: the SHA-256 of the
# "MP.dat" built beside it. Run with -DMODULE=path -DOUT=header.
file(SHA256 "${MODULE}" digest)
string(REGEX MATCHALL ".." bytes "${digest}")
list(TRANSFORM bytes PREPEND "0x")
list(JOIN bytes ", " list)
set(text "#pragma once\n// Generated from the voice module built with this player.\n#include <array>\n#include <cstdint>\nnamespace card {\ninline constexpr std::array<uint8_t, 32> VoiceModuleDigest = {${list}};\n}\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
