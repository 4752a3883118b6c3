# SPDX-License-Identifier: MIT
# Prints the size of KORVANE.COM (COM) and fails the build when it could
# not load: a .COM file holds at most 65280 bytes (64 KiB less the PSP).
file(SIZE ${COM} com_size)
if(com_size GREATER 65280)
  message(FATAL_ERROR "${COM}: ${com_size} bytes, a .COM file holds at most 65280")
endif()
message(STATUS "KORVANE.COM: ${com_size} bytes")
