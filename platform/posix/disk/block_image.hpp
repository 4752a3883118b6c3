// SPDX-License-Identifier: MIT
// An emulator's image read and written by its format, through QEMU's block
// layer: a qemu-nbd of the run's own, handed its listening socket as
// systemd does (socket activation: no root, no /dev/nbd), to which libnbd
// connects; it ends when the connection does. libnbd is loaded when the
// first such image is opened, while qemu-nbd starts, so a raw disk loads
// none of it. QEMU's own lock on the image keeps out an emulator that runs it, and
// another run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

struct nbd_handle;  // libnbd's

namespace korvane {

struct nbd_calls;

// What to install for the block layer, in the words of a line.
inline constexpr const char* BLOCK_LAYER_PACKAGES = "qemu-utils and libnbd0";

class block_image {
 public:
  enum class outcome {
    open,         // open as asked
    in_use,       // another program holds QEMU's lock: open for reading alone
    read_only,    // QEMU opens the format only for reading: open for reading alone
    missing,      // qemu-nbd or libnbd is not installed
    unusable,     // QEMU cannot open the image at all
  };

  // Opens `path` as QEMU's format `format`, for writing when `for_writing`
  // (falling back to reading alone where the lock or the format refuses
  // writing), else for reading alone. `why` gets the reason for any
  // outcome but `open`, in words to follow "because": QEMU's own, or what
  // is missing. A null result for `missing` and `unusable`.
  static std::unique_ptr<block_image> open(const char* path, const char* format, bool for_writing,
                                           outcome* result, std::string* why);
  ~block_image();
  block_image(const block_image&) = delete;
  block_image& operator=(const block_image&) = delete;

  std::uint64_t size() const { return size_; }
  bool writable() const { return writable_; }

  // `length` bytes at `offset`; false with the reason in `why`.
  bool read(std::uint8_t* buffer, std::size_t length, std::uint64_t offset, std::string* why);
  bool write(const std::uint8_t* buffer, std::size_t length, std::uint64_t offset, std::string* why);
  // Through the block layer to the image file, as fsync does for a raw one.
  bool flush(std::string* why);

  // A descriptor of a sparse copy of the disk as a guest sees it, holding
  // its first and last MiB, where libblkid finds file systems and volumes
  // of the whole disk; -1 when it could not be made. Made on first use.
  int probe_copy();

  // Ends the connection; qemu-nbd ends with it and lets go of the lock.
  // False with the reason when the server did not end cleanly.
  bool close(std::string* why);

 private:
  block_image() = default;

  const nbd_calls* nbd_ = nullptr;
  ::nbd_handle* handle_ = nullptr;
  pid_t server_ = -1;  // the run's qemu-nbd, until it has ended
  int messages_ = -1;  // what qemu-nbd writes to its standard error
  long messages_seen_ = 0;  // its length once the image was open
  int probe_copy_ = -1;
  std::uint64_t size_ = 0;
  bool writable_ = false;

  std::string reason(const char* call) const;
};

// The qemu-nbd message in `text` without its program's name and the
// opening's preamble: "Image is not in qcow2 format". "" for none.
std::string qemu_reason(const std::string& text);

}  // namespace korvane
