// SPDX-License-Identifier: MIT
// A PC of our own for boot code: the Unicorn CPU emulator started in 16-bit
// real mode, 32 MiB of memory (protected mode works), and a BIOS model with
// SeaBIOS as its measure. The BIOS keeps its state where a PC keeps it (the
// vector table, the BIOS data area, video memory, a few I/O ports), and
// answers its services from one table (bios.hpp). What stands behind the
// services (the disk's sectors, the keys, the date, when the run ends) is
// the owner's, through bios_host: the preview and the boot program's tests
// each bring their own.
//
// Two ways in: with `vector_table`, an int n goes through the vector in
// memory the real-mode way and the service is answered when execution
// reaches the vector's stub in the ROM segment, however it got there (a
// program may hook a vector, call through one, or enter a stub with retf).
// Without it the service is answered at the int instruction itself, and
// the vector table is the owner's to fill (the boot program's tests fill it
// with junk, so that a program reading it shows).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pc_types.hpp"

struct uc_struct;
struct uc_context;

namespace korvane::pc {

inline constexpr std::uint32_t MEMORY_SIZE = 1u << 20;  // what real mode reaches
inline constexpr std::uint32_t DEFAULT_MEMORY = 32u << 20;
inline constexpr std::uint32_t LOAD_ADDRESS = 0x7C00;
inline constexpr std::uint32_t VIDEO_MEMORY = 0xB8000;
inline constexpr std::uint32_t ROM_AREA = 0xA0000;  // video memory and ROMs up to 1 MiB
inline constexpr std::uint32_t BDA_TICKS = 0x46C;
inline constexpr std::uint32_t BDA_DISPLAY_PAGE = 0x462;
// The ROM segment's stubs: vector n points at F000:F000+n, a one-byte iret.
inline constexpr std::uint16_t BIOS_SEGMENT = 0xF000, STUB_OFFSET = 0xF000;
inline constexpr std::uint32_t STUB_BASE = (std::uint32_t{BIOS_SEGMENT} << 4) + STUB_OFFSET;
// The BIOS's timer: 1,193,182 Hz / 65,536.
inline constexpr double TICKS_PER_SECOND = 18.2065;
inline constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;

inline constexpr std::uint16_t FLAG_CF = 0x0001, FLAG_ZF = 0x0040, FLAG_TF = 0x0100, FLAG_IF = 0x0200;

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
  // The keyboard, when the BIOS's key buffer is empty. key_waiting: the key
  // being pressed (not taken; the BIOS puts it into its buffer), or none.
  virtual std::optional<std::uint16_t> key_waiting(machine& m) = 0;
  // The next key, taken. None: there will be none, and the host has
  // stopped the machine.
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
  // A CPU exception that reached the BIOS's default handler ("#DE at
  // 0000:7C2E"), or an interrupt outside real mode that the program's IDT
  // has no usable gate for ("no handler for #GP in protected mode at ...").
  // The machine cannot go on with it; the host stops.
  virtual void cpu_exception(machine& m, const std::string& what) { unsupported(m, what); }
  // An I/O port, or memory beyond the machine's, that the model has no
  // hardware behind (reads give FFh). `what`: "port 1F7h", "memory at
  // FEE00000h".
  virtual void no_hardware(machine&, const std::string& /*what*/) {}
  // Code reached `linear` as the start of a block of `size` bytes (the
  // ROM's stubs excepted).
  virtual void block(machine&, std::uint32_t /*linear*/, std::uint32_t /*size*/) {}
  // hlt with interrupts on: the CPU sleeps until the next timer tick.
  virtual void halted(machine& m) = 0;
  // Every instruction and every data access: only called when the machine
  // was made with tracing on (it costs most of the speed).
  virtual void instruction(machine&, std::uint32_t /*linear*/) {}
  virtual void access(machine&, std::uint32_t /*linear*/, int /*size*/, bool /*write*/) {}
};

struct bios_state;

class machine {
 public:
  struct config {
    geometry chs;
    std::uint64_t disk_sectors = 0;
    bool extensions = true;
    bool tracing = false;
    bool vector_table = false;  // see the top of this file
    std::uint32_t memory = DEFAULT_MEMORY;  // bytes, at least 1 MiB
  };

  machine(bios_host& host, const config& c);
  ~machine();
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;

  // False when Unicorn could not make the CPU (error() says why).
  bool ready() const { return uc_ != nullptr; }
  const config& settings() const { return config_; }
  bios_host& host() { return host_; }

  // Memory as the host sets it up, before run(): the BIOS data area and the
  // blank text screen are set by reset_bios_state() on top of whatever was
  // written; install_bios() adds the vector table, the ROM's stubs and the
  // rest of the data area a BIOS leaves at the jump to 0000:7C00.
  void write(std::uint32_t linear, const void* data, std::size_t size);
  void read(std::uint32_t linear, void* data, std::size_t size) const;
  // A write over what may be code (a sector read into memory): the
  // emulator's translations of it are dropped.
  void load(std::uint32_t linear, const void* data, std::size_t size);
  void reset_bios_state(std::uint8_t display_page, std::uint32_t tick);
  void install_bios();

  // How run() ended.
  enum class end { stopped, halted, failed };
  // Runs from the registers until stop() (stopped), a hlt with interrupts
  // off (halted), or a CPU error (failed; error() has the emulator's reason:
  // an invalid instruction, memory beyond the machine's).
  end run(const registers& entry);
  void stop();
  bool stopped() const { return stopping_; }
  const std::string& error() const { return error_; }

  registers regs() const;
  std::uint16_t reg(int uc_reg) const;
  void set_reg(int uc_reg, std::uint16_t v);
  std::uint32_t reg32(int uc_reg) const;
  void set_reg32(int uc_reg, std::uint32_t v);
  // A flag as the caller of the service sees it after the service returns:
  // in its interrupt frame when the service was entered through a stub.
  void set_result_flag(std::uint16_t flag, bool on);
  bool result_flag(std::uint16_t flag) const;

  // "real", "protected" or "long"; where the code is, as CS:IP (CS:EIP
  // outside real mode).
  bool protected_mode() const;
  const char* cpu_mode() const;
  std::string where() const;

  std::uint32_t tick() const;
  void set_tick(std::uint32_t t);
  // n timer interrupts: the BIOS's count moves on (and its midnight flag),
  // and a program that hooked the timer (int 08h or 1Ch) has its handler
  // run, when interrupts are on.
  void advance_tick(std::uint32_t n);

  // The BIOS's key buffer in the data area: false when it is full.
  bool push_key(std::uint16_t key);

  // The visible text page: characters (bytes) of row r.
  std::string screen_row_bytes(unsigned row) const;
  unsigned cursor_row() const;
  unsigned cursor_column() const;
  std::uint8_t display_page() const;

  std::uint64_t requests() const { return requests_; }

  // For the service handlers (bios_*.cpp).
  bios_state& state() { return *state_; }
  void request_unsupported(std::uint8_t n, std::uint8_t ah);

 private:
  static void on_interrupt(uc_struct* uc, std::uint32_t n, void* self);
  static bool on_invalid(uc_struct* uc, void* self);
  static void on_block(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static void on_code(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static bool on_memory(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value,
                        void* self);
  static bool on_unmapped(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value,
                          void* self);
  static std::uint32_t on_in(uc_struct* uc, std::uint32_t port, int size, void* self);
  static void on_out(uc_struct* uc, std::uint32_t port, int size, std::uint32_t value, void* self);
  void interrupt(std::uint8_t n);
  void deliver(std::uint8_t n);
  // Outside real mode, through the IDT (protected_interrupts.cpp).
  // from_int: known to come from an int instruction or from the CPU.
  void deliver_protected(std::uint8_t n, std::optional<bool> from_int = std::nullopt);
  bool linear_access(std::uint64_t linear, void* data, std::size_t size, bool write);
  std::optional<std::uint64_t> descriptor(std::uint16_t selector);
  // After an exception is delivered: the CPU no longer counts it as one in
  // flight (else the next would come as a double fault).
  void exception_delivered();
  void stub(std::uint8_t n);
  void request(std::uint8_t n);
  void chain_from_stub(std::uint8_t n);
  bool timer_hooked() const;
  void count_tick();
  void pause();
  void resume_pending();

  bios_host& host_;
  config config_;
  uc_struct* uc_ = nullptr;
  ::uc_context* context_ = nullptr;  // for what the CPU says of an exception
  bool stopping_ = false;
  bool pausing_ = false;
  bool in_stub_ = false;  // a service entered through a stub: its flags are in the frame
  std::string error_;
  std::uint64_t requests_ = 0;
  std::uint32_t timer_due_ = 0;       // timer interrupts waiting for interrupts on
  std::uint32_t blocks_ = 0;          // blocks run while they wait, to look now and then
  std::optional<std::uint8_t> deliver_after_pause_;  // an exception to deliver
  std::unique_ptr<bios_state> state_;
};

}  // namespace korvane::pc
