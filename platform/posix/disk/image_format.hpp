// SPDX-License-Identifier: MIT
// What an image holds, told from its content alone (never from its name):
// a raw disk, or an emulator's container whose own header sits where a raw
// disk's sector 0 would be. The magic numbers are the ones each format's
// published description gives. A fixed VHD is raw data with a 512-byte
// footer behind it: a raw disk that ends where the footer begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_formats.hpp"

namespace korvane {

// How many bytes from the start of an image recognise_image() looks at.
inline constexpr std::size_t IMAGE_HEAD_SIZE = 512;
// The size of a VHD footer (a fixed VHD's last 512 bytes).
inline constexpr std::size_t VHD_FOOTER_SIZE = 512;

struct image_kind {
  // QEMU's name of the format (one of IMAGE_FORMATS), as its format= takes it.
  const char* format = format_name(image_format::raw);
  // The words a line names it by: "a qcow2 image", "a dynamic VHD image".
  std::string description = "a raw disk image";
  // True for a container whose header a write of sector 0 would destroy.
  bool container = false;
  // Bytes at the end that are no part of the disk: a fixed VHD's footer.
  std::uint64_t footer_bytes = 0;
  // Why QEMU can read this container but not write it; null when it can.
  const char* unwritable = nullptr;
  // Why QEMU cannot be trusted with it at all, though it opens it; null
  // when it can.
  const char* unusable = nullptr;
};

// The kind of an image from its first `head_length` bytes (up to
// IMAGE_HEAD_SIZE; fewer when the image is that short) and, for an image
// file of `size` bytes, its last VHD_FOOTER_SIZE bytes in `tail` (null when
// there is no footer to look for: a block device, or a file too short).
image_kind recognise_image(const std::uint8_t* head, std::size_t head_length, const std::uint8_t* tail,
                           std::uint64_t size);

// The kind --format=FORMAT names, for an image recognise_image() took for
// `seen`: raw is the whole image, footer and all; any other format is a
// container, opened as that format whatever its content says.
image_kind named_format(const char* format, const image_kind& seen);

}  // namespace korvane
