// SPDX-License-Identifier: MIT
#include "sector_access.hpp"

#include <cstring>

#include "platform.hpp"

namespace korvane {

namespace {

// The built-in menu sector, writable: read_menu_sector merges the disk's
// configuration into it in place.
std::uint8_t menu_template[SECTOR_SIZE];
// The two buffers lie back to back so that at most one of them can straddle a 64 KiB page
// boundary; sector_buffer picks one that does not.
std::uint8_t transfer_buffers[2 * SECTOR_SIZE];
// Null until read_menu_sector fixes the choice; until then sector_buffer works it out anew on each
// call and does not store it.
std::uint8_t* chosen_buffer = nullptr;
std::uint8_t disk_as_read[SECTOR_SIZE];
bool template_loaded = false;

// Copies the image only once, so a later call keeps whatever a read has already merged into the
// template.
void load_template() {
  if (!template_loaded) {
    std::memcpy(menu_template, menu_template_image, SECTOR_SIZE);
    template_loaded = true;
  }
}



constexpr int DISK_ATTEMPTS = 3;

}  // namespace

void reset_sector_access() {
  template_loaded = false;
  load_template();
  std::memset(transfer_buffers, 0, sizeof transfer_buffers);
  std::memset(disk_as_read, 0, sizeof disk_as_read);
  chosen_buffer = nullptr;
}

std::uint8_t* sector_buffer() {
  if (chosen_buffer != nullptr) return chosen_buffer;
  // With the second buffer at paragraph 0xFF0 it would run from 0xFF00 past the page end; 0xFF0 is
  // not below 0x200, so the first is taken, at 0xFD00.
  unsigned second = platform_paragraph_in_page(transfer_buffers + SECTOR_SIZE);
  return transfer_buffers + SECTOR_SIZE * choose_buffer(second);
}

const std::uint8_t* transfer_buffer(int which) { return transfer_buffers + SECTOR_SIZE * which; }

std::uint8_t* default_slot_byte() { return sector_buffer() + DEFAULT_SLOT; }

bool bios_disk_call(std::uint8_t function, std::uint8_t drive, std::uint8_t* buffer) {
  for (int attempts_left = DISK_ATTEMPTS;;) {
    if (platform_disk(function, drive, buffer)) return true;
    if (--attempts_left == 0) return false;
    // The reset comes only between attempts, so a drive that keeps failing sees three transfers
    // and two resets.
    if (!platform_disk(DISK_RESET, drive, nullptr)) return false;
  }
}

void use_edition(menu_edition e) {
  load_template();
  // Template and working sector get the same code, and bytes outside the code area stay, so
  // options already applied survive.
  std::memcpy(menu_template + CODE_AREA, edition_image(e) + CODE_AREA, CODE_AREA_SIZE);
  std::memcpy(sector_buffer() + CODE_AREA, menu_template + CODE_AREA, CODE_AREA_SIZE);
}

void merge_disk_sector(const std::uint8_t* disk, std::uint8_t drive, std::uint8_t* menu) {
  if (std::memcmp(disk + MAGIC, menu + MAGIC, MAGIC_SIZE) == 0) {
    // Ours: keep every setting, take only the code from the template.
    std::memcpy(menu + CONFIG_AREA, disk + CONFIG_AREA, CONFIG_AREA_SIZE);
  } else {
    // A foreign record: keep its partition table and disk identifier and
    // remember each partition's type and drive from it.
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
      const std::uint8_t* part = disk + partition_offset(i);
      std::uint8_t* entry = menu + entry_offset(i);
      entry[ENTRY_SAVED_TYPE] = part[PART_SYSTEM_TYPE];
      // A non-zero boot flag doubles as the drive number: 0x80 is recorded as 0x80, while 0
      // records `drive`.
      entry[ENTRY_BOOT_DRIVE] = part[PART_BOOT_FLAG] != 0 ? part[PART_BOOT_FLAG] : drive;
    }
    // Stops short of the boot signature, which stays the menu's own.
    std::memcpy(menu + DISK_ID, disk + DISK_ID, BOOT_SIGNATURE - DISK_ID);
  }
  // The edition installed stays, unless the run chooses another.
  std::memcpy(menu + CODE_AREA, edition_image(installed_edition(disk)) + CODE_AREA, CODE_AREA_SIZE);
}

std::uint8_t* read_menu_sector(std::uint8_t drive) {
  load_template();
  chosen_buffer = nullptr;
  chosen_buffer = sector_buffer();
  std::uint8_t* disk = chosen_buffer;

  if (!bios_disk_call(DISK_READ, drive, disk)) return nullptr;
  std::memcpy(disk_as_read, disk, SECTOR_SIZE);

  // The merge must come before the copy below, because `disk` is the working buffer and still
  // holds the raw sector the merge reads.
  merge_disk_sector(disk, drive, menu_template);
  std::memcpy(disk, menu_template, SECTOR_SIZE);
  return disk + MAGIC;
}

const std::uint8_t* merged_template() {
  load_template();
  return menu_template;
}

const std::uint8_t* sector_as_read() { return disk_as_read; }

int write_menu_sector(std::uint8_t drive) {
  return bios_disk_call(DISK_WRITE, drive, sector_buffer()) ? 0 : -1;
}

}  // namespace korvane
