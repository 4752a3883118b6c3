// SPDX-License-Identifier: MIT
// A PC of our own for boot records: the Unicorn CPU emulator in 16-bit real
// mode, 1 MiB of memory, and a small BIOS model answering int 10h (teletype
// onto an 80x25 text screen), int 13h (one hard disk, 0x80), int 16h (the
// keyboard) and int 1Ah (the clock's date), with the timer tick in the BIOS
// data area. What stands behind the services (the disk's sectors, the keys,
// the date, when the run ends) is the owner's, through bios_host: the
// preview and the boot program's tests each bring their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pc_types.hpp"

struct uc_struct;

namespace korvane::pc {

inline constexpr std::uint32_t MEMORY_SIZE = 1u << 20;
inline constexpr std::uint32_t LOAD_ADDRESS = 0x7C00;
inline constexpr std::uint32_t VIDEO_MEMORY = 0xB8000;
inline constexpr std::uint32_t ROM_AREA = 0xA0000;  // video memory and ROMs up to 1 MiB
inline constexpr std::uint32_t BDA_TICKS = 0x46C;
inline constexpr std::uint32_t BDA_DISPLAY_PAGE = 0x462;
// The BIOS's timer: 1,193,182 Hz / 65,536.
inline constexpr double TICKS_PER_SECOND = 18.2065;
inline constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;

inline constexpr std::uint16_t FLAG_CF = 0x0001, FLAG_ZF = 0x0040, FLAG_IF = 0x0200;

struct registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, sp = 0;
  std::uint16_t cs = 0, ds = 0, es = 0, ss = 0, ip = 0, flags = 0;
};

// The registers SeaBIOS enters a hard disk's boot record with: CS:IP =
// 0000:7C00, AX = AA55h, DL = the drive, interrupts on, SS:SP = 0000:6F04
// (as measured under QEMU), everything else 0.
registers seabios_entry(std::uint8_t drive);

class machine;

// What the BIOS model asks of its owner. The machine calls these from inside
// the emulation; any of them may call machine::stop().
class bios_host {
 public:
  virtual ~bios_host() = default;
  // Whole sectors of drive 0x80 by LBA; false: the BIOS reports an error.
  virtual bool read_sectors(std::uint64_t lba, std::uint32_t count, std::uint8_t* out) = 0;
  virtual bool write_sectors(std::uint64_t lba, std::uint32_t count, const std::uint8_t* in) = 0;
  virtual bool reset_disk() { return true; }
  // int 16h 01h: the key waiting (not taken), or none.
  virtual std::optional<std::uint16_t> key_waiting(machine& m) = 0;
  // int 16h 00h: the next key, taken. None: there will be none, and the host
  // has stopped the machine.
  virtual std::optional<std::uint16_t> read_key(machine& m) = 0;
  // int 1Ah 04h / 05h. False from read_date: the clock reports an error.
  virtual bool read_date(rtc_date& d) = 0;
  virtual void set_date(const rtc_date& d) = 0;
  // Before every BIOS request (interrupt n, AH). False: not answered (the
  // host has stopped the machine).
  virtual bool before_request(machine&, std::uint8_t /*n*/, std::uint8_t /*ah*/) { return true; }
  // After a request the model answered.
  virtual void after_request(machine&, std::uint8_t /*n*/, std::uint8_t /*ah*/) {}
  // A service the model does not have; the host names it and stops.
  virtual void unsupported(machine& m, const std::string& service) = 0;
  // Code reached `linear` as the start of a block of `size` bytes.
  virtual void block(machine&, std::uint32_t /*linear*/, std::uint32_t /*size*/) {}
  // hlt with interrupts on: the CPU sleeps until the next timer tick.
  virtual void halted(machine& m) = 0;
  // Every instruction and every data access: only called when the machine
  // was made with tracing on (it costs most of the speed).
  virtual void instruction(machine&, std::uint32_t /*linear*/) {}
  virtual void access(machine&, std::uint32_t /*linear*/, int /*size*/, bool /*write*/) {}
};

class machine {
 public:
  struct config {
    geometry chs;
    std::uint64_t disk_sectors = 0;
    bool extensions = true;
    bool tracing = false;
  };

  machine(bios_host& host, const config& c);
  ~machine();
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;

  // False when Unicorn could not make the CPU (error() says why).
  bool ready() const { return uc_ != nullptr; }

  // Memory as the host sets it up, before run(): the BIOS data area and the
  // blank text screen are set by reset_bios_state() on top of whatever was
  // written.
  void write(std::uint32_t linear, const void* data, std::size_t size);
  void read(std::uint32_t linear, void* data, std::size_t size) const;
  void reset_bios_state(std::uint8_t display_page, std::uint32_t tick);

  // How run() ended.
  enum class end { stopped, halted, failed };
  // Runs from the registers until stop() (stopped), a hlt with interrupts
  // off (halted), or a CPU error (failed; error() has the emulator's reason:
  // an invalid instruction, memory beyond 1 MiB).
  end run(const registers& entry);
  void stop();
  bool stopped() const { return stopping_; }
  const std::string& error() const { return error_; }

  registers regs() const;
  std::uint16_t reg(int uc_reg) const;
  void set_reg(int uc_reg, std::uint16_t v);

  std::uint32_t tick() const;
  void set_tick(std::uint32_t t);
  void advance_tick(std::uint32_t n);

  // The visible text page: characters (bytes) of row r.
  std::string screen_row_bytes(unsigned row) const;
  unsigned cursor_row() const;
  unsigned cursor_column() const;
  std::uint8_t display_page() const;

  std::uint64_t requests() const { return requests_; }

 private:
  static void on_interrupt(uc_struct* uc, std::uint32_t n, void* self);
  static void on_block(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static void on_code(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static bool on_memory(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value,
                        void* self);
  void interrupt(std::uint8_t n);
  void unsupported_interrupt(std::uint8_t n, std::uint8_t ah);
  void video();
  void disk();
  void disk_transfer(std::uint8_t ah);
  void extensions_check();
  void extended_read();
  void keyboard();
  void clock();
  void teletype(std::uint8_t c);
  void scroll_up(std::uint8_t page);
  void set_flag(std::uint16_t flag, bool on);
  void disk_result(std::uint8_t status, std::uint8_t count);
  std::optional<std::uint64_t> chs_to_lba(unsigned cyl, unsigned head, unsigned sec) const;

  bios_host& host_;
  config config_;
  uc_struct* uc_ = nullptr;
  bool stopping_ = false;
  std::string error_;
  std::uint64_t requests_ = 0;
};

}  // namespace korvane::pc
