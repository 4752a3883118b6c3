// SPDX-License-Identifier: MIT
// The disk when it is an emulator's container: opened, read and written
// through QEMU's block layer (block_image.hpp), behind the same interface
// as a raw disk.
#include <cerrno>
#include <cstring>
#include <string>

#include "block_image.hpp"
#include "disk.hpp"
#include "exit_codes.hpp"

namespace korvane {

void disk::refuse(int exit_code, const std::string& text) {
  refusal_exit_ = exit_code;
  refusal_ = text;
  open_failure_ = text;
  writable_ = false;
  locked_ = false;
  image_.reset();
}

void disk::open_container(const char* image_path, bool for_writing) {
  // The file's own permission was asked by the open of the raw path: a
  // container korvane may not write fails its write as a raw disk does.
  const bool may_write = for_writing && writable_;
  writable_ = false;
  const std::string what = "holds " + kind_.description;
  if (kind_.unusable != nullptr) {
    refuse(EXIT_REFUSED, what + ", which " + kind_.unusable + "; nothing written");
    return;
  }
  if (for_writing && kind_.unwritable != nullptr) {
    refuse(EXIT_REFUSED, what + ", which " + kind_.unwritable + "; nothing written");
    return;
  }
  block_image::outcome result = block_image::outcome::unusable;
  std::string why;
  image_ = block_image::open(image_path, kind_.format, may_write, &result, &why);
  switch (result) {
    case block_image::outcome::missing:
      refuse(EXIT_FAILED, what + ", which korvane reads and writes through QEMU's block layer: install " +
                              BLOCK_LAYER_PACKAGES + " (" + why + "); nothing written");
      return;
    case block_image::outcome::unusable:
      refuse(EXIT_REFUSED, what + ", which QEMU cannot open (" + why + "); nothing written");
      return;
    case block_image::outcome::read_only:
      refuse(EXIT_REFUSED, what + ", which QEMU opens only for reading (" + why + "); nothing written");
      return;
    case block_image::outcome::in_use:
      // Read through a share of the lock's holder; the lock step says why
      // nothing is written.
      writable_ = true;
      lock_failure_ = why;
      break;
    case block_image::outcome::open:
      writable_ = may_write && image_->writable();
      locked_ = writable_;  // QEMU's lock, held by qemu-nbd for the run
      break;
  }
  sectors_ = image_->size() / SECTOR_SIZE;
}

bool disk::write_container_sector0(const std::uint8_t* bytes) {
  const char* what = "cannot write sector 0";
  std::string why;
  bool ok = image_->write(bytes, SECTOR_SIZE, 0, &why);
  if (!ok) {
    report(what, why.c_str());
    // How much of a failed request reached the image is not said: the
    // sector as read goes back over all of it.
    if (have_sector0_ && !(image_->write(sector0_, SECTOR_SIZE, 0, &why) && image_->flush(&why))) {
      report(what, "sector 0 may be left partly written");
    }
  }
  if (ok && !image_->flush(&why)) {
    report(what, why.c_str());
    ok = false;
  }
  if (ok) {
    // Written: qemu-nbd closes the image and ends, and its lock with it.
    ok = image_->close(&why);
    if (!ok) report(what, why.c_str());
    image_.reset();
    writable_ = false;
    locked_ = false;
  }
  return ok;
}

}  // namespace korvane
