// SPDX-License-Identifier: MIT
// The CPU glue: memory, the vector table and the ROM's stubs, interrupts
// and exceptions delivered the real-mode way, the timer, the I/O ports, and
// the run loop. The services themselves are in bios_*.cpp.
#include "machine.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bios.hpp"

namespace korvane::pc {
namespace {

constexpr std::uint8_t BLANK_ATTRIBUTE = 0x07;
constexpr std::uint16_t IRET_OFFSET = 0xFF53;  // a plain iret, where PC BIOSes have theirs
constexpr std::uint8_t IRET = 0xCF;
constexpr std::uint8_t TIMER_VECTOR = 0x08, USER_TICK_VECTOR = 0x1C;
constexpr std::uint64_t EFER_LMA = 1u << 10;
constexpr std::uint32_t MAX_TIMER_DUE = 8;

// Vectors whose default stub means the CPU raised an exception nobody
// handles (the rest of 00h-07h are not services either way).
bool is_exception_vector(std::uint8_t n) { return n <= 0x07 && n != 0x02 && n != 0x05; }

// Hardware interrupts and the timer's user hook: the BIOS's own, never a
// request.
bool is_hardware_vector(std::uint8_t n) {
  return (n >= 0x08 && n <= 0x0F) || (n >= 0x70 && n <= 0x77) || n == USER_TICK_VECTOR;
}

}  // namespace

// The CPU's exceptions by vector, for naming them.
const char* exception_name(std::uint8_t n) {
  static const char* const names[] = {"#DE", "#DB", "NMI", "#BP", "#OF", "#BR", "#UD", "#NM", "#DF", "#MF",
                                      "#TS", "#NP", "#SS", "#GP", "#PF", nullptr, "#MF", "#AC", "#MC", "#XM"};
  return n < std::size(names) ? names[n] : nullptr;
}

registers seabios_entry(std::uint8_t drive) {
  registers r;
  r.ax = 0xAA55;
  r.dx = drive;
  r.ip = 0x7C00;
  r.sp = 0x6F04;
  // 0x0202 is FLAG_IF plus bit 1, which is set on every x86. IF matters to run(), which takes a
  // hlt with it clear as the end.
  r.flags = 0x0202;
  return r;
}

machine::machine(bios_host& host, const config& c) : host_(host), config_(c), state_(std::make_unique<bios_state>()) {
  if (config_.memory < MEMORY_SIZE + 0x10000) config_.memory = MEMORY_SIZE + 0x10000;
  config_.memory = (config_.memory + 0xFFF) & ~0xFFFu;
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) {
    error_ = "the CPU emulator could not start";
    return;
  }
  uc_ = uc;
  uc_mem_map(uc_, 0, config_.memory, UC_PROT_ALL);
  uc_hook h;
  uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&on_in), this, 1, 0, UC_X86_INS_IN);
  uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&on_out), this, 1, 0, UC_X86_INS_OUT);
  uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&on_unmapped), this, 1, 0);
  if (config_.vector_table) {
    uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&on_invalid), this, 1, 0);
    uc_context_alloc(uc_, &context_);
  }
  if (config_.tracing) {
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_code), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_memory), this,
                1, 0);
  } else if (!unicorn_sees_code_writes()) {
    // Nothing to do: the hook being there is what counts.
    auto watch = +[](uc_struct*, int, std::uint64_t, int, std::int64_t, void*) {};
    uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(watch), nullptr, 1, 0);
  }
}

machine::~machine() {
  if (context_ != nullptr) uc_context_free(context_);
  if (uc_ != nullptr) uc_close(uc_);
}

void machine::write(std::uint32_t linear, const void* data, std::size_t size) {
  uc_mem_write(uc_, linear, data, size);
}

void machine::read(std::uint32_t linear, void* data, std::size_t size) const {
  uc_mem_read(uc_, linear, data, size);
}

void machine::load(std::uint32_t linear, const void* data, std::size_t size) {
  uc_mem_write(uc_, linear, data, size);
  uc_ctl_remove_cache(uc_, linear, linear + size);
}

void machine::reset_bios_state(std::uint8_t display_page, std::uint32_t tick) {
  std::uint8_t mode = 0x03, rows = 24;
  std::uint16_t columns = 80, page_size = TEXT_PAGE_SIZE;
  std::uint8_t cursors[16] = {};
  write(BDA_VIDEO_MODE, &mode, 1);
  write(BDA_COLUMNS, &columns, 2);
  write(BDA_PAGE_SIZE, &page_size, 2);
  write(BDA_CURSOR, cursors, sizeof cursors);
  write(BDA_DISPLAY_PAGE, &display_page, 1);
  write(BDA_ROWS, &rows, 1);
  set_bda16(*this, BDA_PAGE_START, static_cast<std::uint16_t>((display_page & 7) * TEXT_PAGE_SIZE));
  set_bda16(*this, BDA_CURSOR_TYPE, 0x0607);
  set_bda16(*this, BDA_CRTC_PORT, 0x3D4);
  // The key buffer, empty, and no shift key down.
  set_bda16(*this, BDA_KEYS_HEAD, KEY_BUFFER);
  set_bda16(*this, BDA_KEYS_TAIL, KEY_BUFFER);
  set_bda16(*this, BDA_KEYS_START, KEY_BUFFER);
  set_bda16(*this, BDA_KEYS_END, KEY_BUFFER_END);
  set_bda16(*this, BDA_SHIFT_FLAGS, 0);
  set_bda8(*this, BDA_MIDNIGHT, 0);
  state_->host_key_in_buffer = false;
  set_tick(tick);
  // Eight blank pages of text.
  std::vector<std::uint8_t> blank(std::size_t{8} * TEXT_PAGE_SIZE);
  for (std::size_t i = 0; i < blank.size(); i += 2) {
    blank[i] = ' ';
    blank[i + 1] = BLANK_ATTRIBUTE;
  }
  write(VIDEO_MEMORY, blank.data(), blank.size());
}

void machine::install_bios() {
  std::uint8_t vectors[256 * 4];
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t offset = static_cast<std::uint16_t>(STUB_OFFSET + i);
    vectors[i * 4 + 0] = static_cast<std::uint8_t>(offset);
    vectors[i * 4 + 1] = static_cast<std::uint8_t>(offset >> 8);
    vectors[i * 4 + 2] = static_cast<std::uint8_t>(BIOS_SEGMENT);
    vectors[i * 4 + 3] = static_cast<std::uint8_t>(BIOS_SEGMENT >> 8);
  }
  write(0, vectors, sizeof vectors);
  std::vector<std::uint8_t> stubs(256, IRET);
  write(STUB_BASE, stubs.data(), stubs.size());
  write((std::uint32_t{BIOS_SEGMENT} << 4) + IRET_OFFSET, &IRET, 1);
  // A hard disk, 80x25 colour, an FPU: SeaBIOS's equipment word under QEMU.
  set_bda16(*this, BDA_EQUIPMENT, 0x0027);
  set_bda16(*this, BDA_MEMORY_KIB, BASE_MEMORY_KIB);
  set_bda16(*this, BDA_EBDA_SEGMENT, EBDA_SEGMENT);
  set_bda8(*this, BDA_DISK_COUNT, 1);
  set_bda8(*this, std::uint32_t{EBDA_SEGMENT} << 4, 1);  // its size in KiB
  set_bda8(*this, BDA_VIDEO_CONTROL, 0x60);
  reset_cmos(*this);
}

std::uint16_t machine::reg(int uc_reg) const {
  // Unicorn stores only as many bytes as the register is wide, so the variable is cleared first
  // and then cut to 16 bits.
  std::uint64_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return static_cast<std::uint16_t>(v);
}

void machine::set_reg(int uc_reg, std::uint16_t v) {
  std::uint64_t x = v;
  uc_reg_write(uc_, uc_reg, &x);
}

std::uint32_t machine::reg32(int uc_reg) const {
  std::uint64_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return static_cast<std::uint32_t>(v);
}

void machine::set_reg32(int uc_reg, std::uint32_t v) {
  std::uint64_t x = v;
  uc_reg_write(uc_, uc_reg, &x);
}

registers machine::regs() const {
  registers r;
  r.ax = reg(UC_X86_REG_AX);
  r.bx = reg(UC_X86_REG_BX);
  r.cx = reg(UC_X86_REG_CX);
  r.dx = reg(UC_X86_REG_DX);
  r.si = reg(UC_X86_REG_SI);
  r.di = reg(UC_X86_REG_DI);
  r.bp = reg(UC_X86_REG_BP);
  r.sp = reg(UC_X86_REG_SP);
  r.cs = reg(UC_X86_REG_CS);
  r.ds = reg(UC_X86_REG_DS);
  r.es = reg(UC_X86_REG_ES);
  r.ss = reg(UC_X86_REG_SS);
  r.ip = reg(UC_X86_REG_IP);
  r.flags = reg(UC_X86_REG_FLAGS);
  return r;
}

void machine::set_result_flag(std::uint16_t flag, bool on) {
  if (in_stub_) {
    // The iret of the stub takes FLAGS from the frame at SS:SP.
    std::uint32_t at = (std::uint32_t{reg(UC_X86_REG_SS)} << 4) + reg(UC_X86_REG_SP) + 4;
    std::uint8_t b[2];
    read(at, b, 2);
    std::uint16_t f = le16(b);
    f = static_cast<std::uint16_t>(on ? (f | flag) : (f & ~flag));
    b[0] = static_cast<std::uint8_t>(f);
    b[1] = static_cast<std::uint8_t>(f >> 8);
    write(at, b, 2);
    return;
  }
  std::uint16_t f = reg(UC_X86_REG_FLAGS);
  set_reg(UC_X86_REG_FLAGS, static_cast<std::uint16_t>(on ? (f | flag) : (f & ~flag)));
}

bool machine::result_flag(std::uint16_t flag) const {
  if (!in_stub_) return (reg(UC_X86_REG_FLAGS) & flag) != 0;
  std::uint8_t b[2];
  read((std::uint32_t{reg(UC_X86_REG_SS)} << 4) + reg(UC_X86_REG_SP) + 4, b, 2);
  return (le16(b) & flag) != 0;
}

bool machine::protected_mode() const {
  std::uint64_t cr0 = 0;
  uc_reg_read(uc_, UC_X86_REG_CR0, &cr0);
  return (cr0 & 1) != 0;
}

const char* machine::cpu_mode() const {
  if (!protected_mode()) return "real";
  uc_x86_msr efer{0xC0000080, 0};
  uc_reg_read(uc_, UC_X86_REG_MSR, &efer);
  return (efer.value & EFER_LMA) != 0 ? "long" : "protected";
}

std::string machine::where() const {
  char at[32];
  if (protected_mode()) {
    std::snprintf(at, sizeof at, "%04X:%08X", reg(UC_X86_REG_CS), reg32(UC_X86_REG_EIP));
  } else {
    std::snprintf(at, sizeof at, "%04X:%04X", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
  }
  return at;
}

std::uint32_t machine::tick() const {
  std::uint32_t t = 0;
  read(BDA_TICKS, &t, 4);
  return t;
}

void machine::set_tick(std::uint32_t t) { write(BDA_TICKS, &t, 4); }

bool machine::timer_hooked() const {
  if (!config_.vector_table) return false;
  std::uint8_t v[4];
  auto points_at_stub = [&](std::uint8_t n) {
    read(n * 4u, v, 4);
    return le16(v) == STUB_OFFSET + n && le16(v + 2) == BIOS_SEGMENT;
  };
  return !points_at_stub(TIMER_VECTOR) || !points_at_stub(USER_TICK_VECTOR);
}

void machine::advance_tick(std::uint32_t n) {
  // While nobody but the BIOS listens to the timer, its interrupts come to
  // the count alone, interrupts on or off.
  // In protected mode the model delivers no interrupts: the count moves on
  // as the BIOS's handler would move it.
  if (!timer_hooked() || protected_mode()) {
    for (std::uint32_t i = 0; i < n; ++i) count_timer_tick(*this);
    return;
  }
  // A program's handler sees a few of a long stretch of time; the count
  // moves on for all of it.
  std::uint32_t delivered = std::min(n, MAX_TIMER_DUE - std::min(timer_due_, MAX_TIMER_DUE));
  for (std::uint32_t i = delivered; i < n; ++i) count_timer_tick(*this);
  timer_due_ += delivered;
}

bool machine::push_key(std::uint16_t key) {
  std::uint16_t head = bda16(*this, BDA_KEYS_HEAD), tail = bda16(*this, BDA_KEYS_TAIL);
  std::uint16_t start = bda16(*this, BDA_KEYS_START), end = bda16(*this, BDA_KEYS_END);
  if (start >= end || tail < start || tail >= end) return false;
  std::uint16_t next = static_cast<std::uint16_t>(tail + 2 >= end ? start : tail + 2);
  if (next == head) return false;
  set_bda16(*this, 0x400u + tail, key);
  set_bda16(*this, BDA_KEYS_TAIL, next);
  return true;
}

std::uint8_t machine::display_page() const {
  std::uint8_t p = 0;
  read(BDA_DISPLAY_PAGE, &p, 1);
  // The program may have put any byte there. The mask keeps to the eight pages that
  // reset_bios_state() blanks, so 9 reads as page 1 and offsets stay within 32 KiB.
  return p & 7;
}

std::string machine::screen_row_bytes(unsigned row) const {
  std::uint8_t cells[SCREEN_COLUMNS * 2];
  read(VIDEO_MEMORY + display_page() * TEXT_PAGE_SIZE + row * SCREEN_COLUMNS * 2, cells, sizeof cells);
  std::string s;
  s.reserve(SCREEN_COLUMNS);
  for (unsigned c = 0; c < SCREEN_COLUMNS; ++c) s.push_back(static_cast<char>(cells[std::size_t{2} * c]));
  return s;
}

unsigned machine::cursor_row() const {
  std::uint8_t rc[2];
  read(BDA_CURSOR + 2 * display_page(), rc, 2);
  // Row 30, poked by the program, counts as 5. teletype() reduces it the same way, so the position
  // reported is the one the next character goes to.
  return rc[1] % SCREEN_ROWS;
}

unsigned machine::cursor_column() const {
  std::uint8_t rc[2];
  read(BDA_CURSOR + 2 * display_page(), rc, 2);
  return rc[0] % SCREEN_COLUMNS;
}

void machine::stop() {
  if (stopping_) return;
  // The flag is set before Unicorn is told, and nothing clears it again: a machine that was
  // stopped is done, and a later run() would also return stopped.
  stopping_ = true;
  uc_emu_stop(uc_);
}

// Leaves the emulation before the next block begins, to change course
// there (a hook cannot redirect a block that has begun).
void machine::pause() {
  if (pausing_ || stopping_) return;
  pausing_ = true;
  uc_emu_stop(uc_);
}

machine::end machine::run(const registers& e) {
  if (uc_ == nullptr) return end::failed;
  set_reg(UC_X86_REG_AX, e.ax);
  set_reg(UC_X86_REG_BX, e.bx);
  set_reg(UC_X86_REG_CX, e.cx);
  set_reg(UC_X86_REG_DX, e.dx);
  set_reg(UC_X86_REG_SI, e.si);
  set_reg(UC_X86_REG_DI, e.di);
  set_reg(UC_X86_REG_BP, e.bp);
  set_reg(UC_X86_REG_SP, e.sp);
  set_reg(UC_X86_REG_CS, e.cs);
  set_reg(UC_X86_REG_DS, e.ds);
  set_reg(UC_X86_REG_ES, e.es);
  set_reg(UC_X86_REG_SS, e.ss);
  set_reg(UC_X86_REG_FLAGS, e.flags);
  // In 16-bit mode Unicorn takes the start as CS * 16 + IP (in protected
  // mode too); it runs on past a hlt only when the host restarts it.
  auto start_here = [this] { return (std::uint64_t{reg(UC_X86_REG_CS)} << 4) + reg32(UC_X86_REG_EIP); };
  std::uint64_t start = (std::uint64_t{e.cs} << 4) + e.ip;
  for (;;) {
    uc_err err = uc_emu_start(uc_, start, std::uint64_t{1} << 40, 0, 0);
    if (stopping_) return end::stopped;
    if (err != UC_ERR_OK) {
      if (error_.empty()) error_ = std::string(uc_strerror(err)) + " at " + where();
      return end::failed;
    }
    if (pausing_) {
      pausing_ = false;
      resume_pending();
      if (stopping_) return end::stopped;
      start = start_here();
      continue;
    }
    // uc_emu_start came back by itself: a hlt, IP past it.
    if ((reg(UC_X86_REG_FLAGS) & FLAG_IF) == 0) return end::halted;
    host_.halted(*this);
    if (stopping_) return end::stopped;
    if (timer_due_ > 0) resume_pending();
    start = start_here();
  }
}

// What a pause was for: an exception to deliver, the timer's interrupts
// once interrupts are on.
void machine::resume_pending() {
  if (deliver_after_pause_) {
    std::uint8_t n = *deliver_after_pause_;
    deliver_after_pause_.reset();
    if (protected_mode()) return deliver_protected(n, false);
    return deliver(n);
  }
  if ((reg(UC_X86_REG_FLAGS) & FLAG_IF) == 0 || protected_mode()) return;
  if (timer_due_ > 0) {
    --timer_due_;
    deliver(TIMER_VECTOR);
  }
}

// An interrupt the real-mode way: FLAGS, CS and IP pushed, IF and TF off,
// CS:IP from the vector.
void machine::deliver(std::uint8_t n) {
  std::uint16_t sp = static_cast<std::uint16_t>(reg(UC_X86_REG_SP) - 6), ss = reg(UC_X86_REG_SS);
  std::uint16_t flags = reg(UC_X86_REG_FLAGS);
  std::uint16_t frame[3] = {reg(UC_X86_REG_IP), reg(UC_X86_REG_CS), flags};
  std::uint8_t bytes[6];
  for (std::size_t i = 0; i < 3; ++i) {
    bytes[i * 2] = static_cast<std::uint8_t>(frame[i]);
    bytes[i * 2 + 1] = static_cast<std::uint8_t>(frame[i] >> 8);
  }
  write((std::uint32_t{ss} << 4) + sp, bytes, 6);
  set_reg(UC_X86_REG_SP, sp);
  set_reg(UC_X86_REG_FLAGS, static_cast<std::uint16_t>(flags & ~(FLAG_IF | FLAG_TF)));
  std::uint8_t v[4];
  read(n * 4u, v, 4);
  set_reg(UC_X86_REG_CS, le16(v + 2));
  set_reg(UC_X86_REG_IP, le16(v));
}

void machine::on_interrupt(uc_struct*, std::uint32_t n, void* self) {
  static_cast<machine*>(self)->interrupt(static_cast<std::uint8_t>(n));
}

void machine::interrupt(std::uint8_t n) {
  if (stopping_) return;
  // Unicorn 2.1.1 raises the #UD that the invalid-instruction hook has
  // already been told of: delivered here, and not again after the pause.
  if (deliver_after_pause_ == n) deliver_after_pause_.reset();
  if (!config_.vector_table) return request(n);
  if (protected_mode()) return deliver_protected(n);
  // IP is past an int instruction, or at the instruction that faulted.
  // The exceptions the CPU would turn into a double fault are settled (an
  // int 0Ah-0Eh in real mode is settled too, and harmlessly).
  if (n == 0 || n == 8 || (n >= 10 && n <= 14)) exception_delivered();
  deliver(n);
}

bool machine::on_invalid(uc_struct*, void* self) {
  auto& m = *static_cast<machine*>(self);
  if (m.stopping_) return false;
  // The run loop delivers, once the emulation is left (Unicorn 2.0 leaves
  // it after this hook by itself; 2.1 runs on unless asked to stop).
  m.deliver_after_pause_ = 6;
  m.pause();
  return true;
}

void machine::on_block(uc_struct*, std::uint64_t address, std::uint32_t size, void* self) {
  auto& m = *static_cast<machine*>(self);
  if (m.stopping_) return;
  if (m.config_.vector_table && address - STUB_BASE < 256 && !m.protected_mode())
    return m.stub(static_cast<std::uint8_t>(address - STUB_BASE));
  // The timer's interrupts wait for interrupts on; a block not yet begun
  // is where they come.
  if (m.timer_due_ > 0 && (++m.blocks_ & 15) == 0 && !m.pausing_ && (m.reg(UC_X86_REG_FLAGS) & FLAG_IF) != 0 &&
      !m.protected_mode())
    m.pause();
  m.host_.block(m, static_cast<std::uint32_t>(address), size);
}

// Execution reached vector n's stub in real mode; its iret comes next.
void machine::stub(std::uint8_t n) {
  if (is_exception_vector(n)) {
    // The frame holds where the exception came from.
    std::uint8_t frame[4];
    read((std::uint32_t{reg(UC_X86_REG_SS)} << 4) + reg(UC_X86_REG_SP), frame, 4);
    char what[48];
    std::snprintf(what, sizeof what, "%s at %04X:%04X", exception_name(n), le16(frame + 2), le16(frame));
    host_.cpu_exception(*this, what);
    stop();
    return;
  }
  if (n == TIMER_VECTOR) {
    count_timer_tick(*this);
    if (timer_hooked()) chain_from_stub(USER_TICK_VECTOR);
    return;
  }
  if (is_hardware_vector(n)) return;
  in_stub_ = true;
  request(n);
  in_stub_ = false;
}

// From a stub, on to vector n's handler as if the stub had called it: a
// frame for it goes below the stub's own, so that the stub's iret enters
// the handler and the handler's iret returns to the stub's caller.
void machine::chain_from_stub(std::uint8_t n) {
  std::uint16_t sp = reg(UC_X86_REG_SP), ss = reg(UC_X86_REG_SS);
  std::uint32_t frame = (std::uint32_t{ss} << 4) + sp;
  std::uint8_t caller[6], v[4];
  read(frame, caller, 6);
  read(n * 4u, v, 4);
  auto flags = static_cast<std::uint16_t>(le16(caller + 4) & ~(FLAG_IF | FLAG_TF));
  std::uint8_t entry[6] = {v[0], v[1], v[2], v[3], static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(flags >> 8)};
  sp = static_cast<std::uint16_t>(sp - 6);
  write((std::uint32_t{ss} << 4) + sp, entry, 6);
  set_reg(UC_X86_REG_SP, sp);
}

void machine::request(std::uint8_t n) {
  std::uint16_t ax = reg(UC_X86_REG_AX);
  std::uint8_t ah = static_cast<std::uint8_t>(ax >> 8);
  ++requests_;
  if (!host_.before_request(*this, n, ah)) return;
  const service* s = find_service(n, ax);
  if (s == nullptr) return request_unsupported(n, ah);
  s->answer(*this);
  if (!stopping_) host_.after_request(*this, n, ah);
}

void machine::request_unsupported(std::uint8_t n, std::uint8_t ah) {
  char name[32];
  if (has_functions(n))
    std::snprintf(name, sizeof name, "int %02Xh AH=%02Xh", n, ah);
  else
    std::snprintf(name, sizeof name, "int %02Xh", n);
  host_.unsupported(*this, name);
}

void machine::on_code(uc_struct*, std::uint64_t address, std::uint32_t, void* self) {
  auto& m = *static_cast<machine*>(self);
  if (!m.stopping_) m.host_.instruction(m, static_cast<std::uint32_t>(address));
}

bool machine::on_memory(uc_struct*, int type, std::uint64_t address, int size, std::int64_t, void* self) {
  auto& m = *static_cast<machine*>(self);
  m.host_.access(m, static_cast<std::uint32_t>(address), size, type == UC_MEM_WRITE);
  return true;
}

bool machine::on_unmapped(uc_struct*, int, std::uint64_t address, int, std::int64_t, void* self) {
  auto& m = *static_cast<machine*>(self);
  if (m.stopping_) return false;
  // With paging on, Unicorn 2.0.1 takes the linear address for the
  // physical one: an address beyond the machine's memory ends the run here
  // whatever the program's page tables say of it (a #PF comes only for an
  // address within the memory).
  char what[48];
  std::snprintf(what, sizeof what, "memory at %08llXh", static_cast<unsigned long long>(address));
  m.error_ = std::string("no memory at ") + (what + 10) + ", beyond the machine's, from " + m.where();
  m.host_.no_hardware(m, what);
  return false;
}

std::uint32_t machine::on_in(uc_struct*, std::uint32_t port, int size, void* self) {
  auto& m = *static_cast<machine*>(self);
  return port_in(m, static_cast<std::uint16_t>(port), size);
}

void machine::on_out(uc_struct*, std::uint32_t port, int size, std::uint32_t value, void* self) {
  auto& m = *static_cast<machine*>(self);
  port_out(m, static_cast<std::uint16_t>(port), size, value);
}

}  // namespace korvane::pc
