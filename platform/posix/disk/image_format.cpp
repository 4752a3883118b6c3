// SPDX-License-Identifier: MIT
#include "image_format.hpp"

#include <cstring>
#include <iterator>

namespace korvane {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A VHD's footer (a fixed VHD's last sector, and the copy a dynamic one
// keeps in front): "conectix", the disk type at 60, and at 64 the one's
// complement of the sum of its other bytes.
constexpr std::size_t VHD_DISK_TYPE = 60;
constexpr std::size_t VHD_CHECKSUM = 64;
constexpr std::uint32_t VHD_FIXED = 2;
constexpr std::uint32_t VHD_DYNAMIC = 3;
constexpr std::uint32_t VHD_DIFFERENCING = 4;

bool is_vhd_footer(const std::uint8_t* footer) {
  if (std::memcmp(footer, "conectix", 8) != 0) return false;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < VHD_FOOTER_SIZE; ++i) {
    if (i < VHD_CHECKSUM || i >= VHD_CHECKSUM + 4) sum += footer[i];
  }
  return ~sum == be32(footer + VHD_CHECKSUM);
}

// The rest of a row's test, past its magic.
bool qcow_version_1(const std::uint8_t* head, std::size_t length) { return length >= 8 && be32(head + 4) == 1; }
bool vhd_differencing(const std::uint8_t* head, std::size_t length) {
  return length > VHD_DISK_TYPE + 4 && be32(head + VHD_DISK_TYPE) == VHD_DIFFERENCING;
}
bool vhd_dynamic(const std::uint8_t* head, std::size_t length) {
  return length > VHD_DISK_TYPE + 4 && be32(head + VHD_DISK_TYPE) == VHD_DYNAMIC;
}
// Bochs keeps the kind of image in a NUL-padded field at 48.
bool bochs_growing(const std::uint8_t* head, std::size_t length) {
  return length >= 56 && std::memcmp(head + 48, "Growing", 8) == 0;
}

// A VMDK descriptor is text: a line "version=1" (2 or 3) outside a
// comment, as QEMU looks for it, also where the "# Disk DescriptorFile"
// line is missing.
bool vmdk_descriptor(const std::uint8_t* head, std::size_t length) {
  const char* p = reinterpret_cast<const char*>(head);
  const char* end = p + length;
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const char* line_end = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (line_end == nullptr) line_end = end;
    auto n = static_cast<std::size_t>(line_end - p);
    if (n > 0 && p[n - 1] == '\r') --n;
    if (n == 9 && std::memcmp(p, "version=", 8) == 0 && p[8] >= '1' && p[8] <= '3') return true;
    p = line_end + (line_end < end ? 1 : 0);
  }
  return false;
}

// A VMDK sparse extent whose grains are compressed (flags bit 16, or the
// compression algorithm at 77): the streamOptimized kind, which QEMU only
// appends to.
bool vmdk_compressed(const std::uint8_t* head, std::size_t length) {
  if (length < 79) return false;
  const std::uint32_t flags = std::uint32_t{head[8]} | (std::uint32_t{head[9]} << 8) |
                              (std::uint32_t{head[10]} << 16) | (std::uint32_t{head[11]} << 24);
  return (flags & (1u << 16)) != 0 || (head[77] | (head[78] << 8)) != 0;
}

struct signature {
  std::size_t offset;
  const char* magic;
  std::size_t magic_length;
  bool (*also)(const std::uint8_t* head, std::size_t length);  // null: the magic says it
  image_format format;
  const char* description;
  const char* unwritable;  // null: QEMU writes it
  const char* unusable = nullptr;  // null: QEMU reads it as it is
};

// First match wins: a row with a further test comes before the row that
// takes the rest of its magic. A header whose fields past the magic are
// damaged still names its format: it is no raw disk either way.
constexpr signature SIGNATURES[] = {
    {0, "QFI\xfb", 4, qcow_version_1, image_format::qcow, "a qcow image (version 1)", nullptr},
    {0, "QFI\xfb", 4, nullptr, image_format::qcow2, "a qcow2 image", nullptr},
    {0, "QED\0", 4, nullptr, image_format::qed, "a QED image", nullptr},
    {64, "\x7f\x10\xda\xbe", 4, nullptr, image_format::vdi, "a VDI image", nullptr},
    {0, "KDMV", 4, vmdk_compressed, image_format::vmdk, "a streamOptimized VMDK image",
     "QEMU reads but cannot write (its grains are compressed)"},
    {0, "KDMV", 4, nullptr, image_format::vmdk, "a VMDK sparse extent", nullptr},
    {0, "COWD", 4, nullptr, image_format::vmdk, "a VMDK sparse extent (version 3)", nullptr},
    {0, "# Disk DescriptorFile", 21, nullptr, image_format::vmdk, "a VMDK text descriptor", nullptr},
    {0, "", 0, vmdk_descriptor, image_format::vmdk, "a VMDK text descriptor", nullptr},
    {0, "conectix", 8, vhd_dynamic, image_format::vpc, "a dynamic VHD image", nullptr},
    // QEMU opens one as if it were dynamic: without its parent, whose
    // sectors it then neither shows nor keeps.
    {0, "conectix", 8, vhd_differencing, image_format::vpc, "a differencing VHD image", nullptr,
     "QEMU would read and write without its parent image"},
    {0, "conectix", 8, nullptr, image_format::vpc, "a VHD image", nullptr},
    {0, "vhdxfile", 8, nullptr, image_format::vhdx, "a VHDX image", nullptr},
    {0, "WithoutFreeSpace", 16, nullptr, image_format::parallels, "a Parallels image", nullptr},
    {0, "WithouFreSpacExt", 16, nullptr, image_format::parallels, "a Parallels image", nullptr},
    {0, "Bochs Virtual HD Image", 23, bochs_growing, image_format::bochs, "a Bochs growing image", nullptr},
    {0, "Bochs Virtual HD Image", 23, nullptr, image_format::bochs, "a Bochs redolog image", nullptr},
};

}  // namespace

image_kind named_format(const char* format, const image_kind& seen) {
  image_kind kind;
  if (std::strcmp(format, format_name(image_format::raw)) == 0) return kind;
  if (std::strcmp(seen.format, format) == 0) {
    kind = seen;
  } else {
    kind.format = format;
    kind.description = std::string("a ") + format + " image as --format says";
  }
  kind.container = true;
  kind.footer_bytes = 0;
  return kind;
}

image_kind recognise_image(const std::uint8_t* head, std::size_t head_length, const std::uint8_t* tail,
                           std::uint64_t size) {
  if (head_length > IMAGE_HEAD_SIZE) head_length = IMAGE_HEAD_SIZE;
  for (const signature& s : SIGNATURES) {
    if (s.offset + s.magic_length > head_length) continue;
    if (std::memcmp(head + s.offset, s.magic, s.magic_length) != 0) continue;
    if (s.also != nullptr && !s.also(head, head_length)) continue;
    image_kind kind;
    kind.format = format_name(s.format);
    kind.description = s.description;
    kind.container = true;
    kind.unwritable = s.unwritable;
    kind.unusable = s.unusable;
    return kind;
  }
  image_kind kind;
  if (tail != nullptr && size >= 2 * VHD_FOOTER_SIZE && is_vhd_footer(tail)) {
    kind.format = format_name(image_format::vpc);
    if (be32(tail + VHD_DISK_TYPE) == VHD_FIXED) {
      kind.description = "a fixed VHD image";
      kind.footer_bytes = VHD_FOOTER_SIZE;
    } else {
      // A dynamic or differencing image that lost the copy of its footer
      // in front: still no raw disk.
      kind.description = "a VHD image whose first footer copy is damaged";
      kind.container = true;
    }
  }
  return kind;
}

}  // namespace korvane
