// SPDX-License-Identifier: MIT
// The image formats korvane opens, by QEMU's names as its format= takes
// them: the values of --format, and the names disk/ gives the images it
// recognises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace korvane {

enum class image_format : std::uint8_t { raw, qcow2, qcow, qed, vdi, vmdk, vpc, vhdx, parallels, bochs };

// By image_format; --format's refusal lists them in this order.
inline constexpr const char* IMAGE_FORMATS[] = {"raw", "qcow2", "qcow", "qed", "vdi",
                                                "vmdk", "vpc", "vhdx", "parallels", "bochs"};
static_assert(std::size(IMAGE_FORMATS) == static_cast<std::size_t>(image_format::bochs) + 1);

constexpr const char* format_name(image_format format) { return IMAGE_FORMATS[static_cast<std::size_t>(format)]; }

}  // namespace korvane
