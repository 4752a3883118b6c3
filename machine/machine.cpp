// SPDX-License-Identifier: MIT
// The CPU glue and the BIOS model: one handler per service, the screen and
// the cursor kept where a BIOS keeps them (video memory and the BIOS data
// area), so that a program that looks there sees what it would on a PC.
#include "machine.hpp"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace korvane::pc {
namespace {

// Linear addresses in the BIOS data area. The machine keeps no copy of the cursor or the display
// page in its own fields: teletype(), cursor_row() and cursor_column() fetch both from emulated
// memory at each call, so a value the program pokes there counts from the next call on. Mode,
// columns, page size and rows are written for the program to read; the model's own layout comes
// from the constants.
constexpr std::uint32_t BDA_VIDEO_MODE = 0x449, BDA_COLUMNS = 0x44A, BDA_PAGE_SIZE = 0x44C,
                        BDA_CURSOR = 0x450, BDA_ROWS = 0x484;
// The cells take 80 x 25 x 2 = 4000 bytes, rounded to 4096, so page 2 starts at B8000h + 2000h =
// BA000h.
constexpr std::uint32_t PAGE_SIZE = 0x1000;  // 80 x 25 x 2 rounded up, as mode 3 has it
constexpr std::uint8_t BLANK_ATTRIBUTE = 0x07;

// Disk status codes in AH.
constexpr std::uint8_t BAD_COMMAND = 0x01, SECTOR_NOT_FOUND = 0x04;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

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

// When uc_open fails, uc_ stays null and ready() is false. Of the members that use the CPU, run()
// and the destructor test for that, so an owner checks ready() before touching memory or
// registers.
machine::machine(bios_host& host, const config& c) : host_(host), config_(c) {
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) {
    error_ = "the CPU emulator could not start";
    return;
  }
  uc_ = uc;
  uc_mem_map(uc_, 0, MEMORY_SIZE, UC_PROT_ALL);
  // One handle serves all the hooks because none is removed singly; uc_close drops them together.
  // The range 1 to 0, begin above end, asks Unicorn to hook every address.
  uc_hook h;
  uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), this, 1, 0);
  if (config_.tracing) {
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_code), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_memory), this,
                1, 0);
  }
}

machine::~machine() {
  if (uc_ != nullptr) uc_close(uc_);
}

void machine::write(std::uint32_t linear, const void* data, std::size_t size) {
  uc_mem_write(uc_, linear, data, size);
}

void machine::read(std::uint32_t linear, void* data, std::size_t size) const {
  uc_mem_read(uc_, linear, data, size);
}

void machine::reset_bios_state(std::uint8_t display_page, std::uint32_t tick) {
  // The BIOS data area holds the number of the last row, so 25 rows are stored as 24.
  std::uint8_t mode = 0x03, rows = 24;
  std::uint16_t columns = 80, page_size = PAGE_SIZE;
  // Two bytes for each of eight pages, column first and then row: all cursors start at the top
  // left.
  std::uint8_t cursors[16] = {};
  write(BDA_VIDEO_MODE, &mode, 1);
  write(BDA_COLUMNS, &columns, 2);
  write(BDA_PAGE_SIZE, &page_size, 2);
  write(BDA_CURSOR, cursors, sizeof cursors);
  write(BDA_DISPLAY_PAGE, &display_page, 1);
  write(BDA_ROWS, &rows, 1);
  set_tick(tick);
  // Eight blank pages of text.
  std::vector<std::uint8_t> blank(std::size_t{8} * PAGE_SIZE);
  for (std::size_t i = 0; i < blank.size(); i += 2) {
    blank[i] = ' ';
    blank[i + 1] = BLANK_ATTRIBUTE;
  }
  write(VIDEO_MEMORY, blank.data(), blank.size());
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

// Works on the live FLAGS register. The hook answers the int instruction without pushing anything
// on the program's stack, so no iret brings old flags back and the program sees what is set here.
void machine::set_flag(std::uint16_t flag, bool on) {
  std::uint16_t f = reg(UC_X86_REG_FLAGS);
  set_reg(UC_X86_REG_FLAGS, static_cast<std::uint16_t>(on ? (f | flag) : (f & ~flag)));
}

std::uint32_t machine::tick() const {
  std::uint32_t t = 0;
  read(BDA_TICKS, &t, 4);
  return t;
}

void machine::set_tick(std::uint32_t t) { write(BDA_TICKS, &t, 4); }

void machine::advance_tick(std::uint32_t n) {
  // The BIOS sets the count back to 0 at midnight.
  std::uint32_t t = tick();
  // The program can write any count to memory. One past the end of the day restarts from 0 before
  // n is added.
  t = t >= TICKS_PER_DAY ? 0 : t;
  // The sum is made in 64 bits so that a large n cannot wrap before the modulo. From 1800AFh, one
  // tick gives 1800B0h, which becomes 0.
  set_tick(static_cast<std::uint32_t>((std::uint64_t{t} + n) % TICKS_PER_DAY));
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
  // The row is not range-checked; it has to be below SCREEN_ROWS. Page 1, row 2 is read from
  // B8000h + 1000h + 140h = B9140h.
  read(VIDEO_MEMORY + display_page() * PAGE_SIZE + row * SCREEN_COLUMNS * 2, cells, sizeof cells);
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
  // In 16-bit mode Unicorn takes the start as a linear address; it runs on
  // past a hlt only when the host restarts it.
  std::uint64_t start = (std::uint64_t{e.cs} << 4) + e.ip;
  for (;;) {
    // The end address 110000h lies above FFFF:FFFF, which is 10FFEFh, so real-mode code cannot
    // reach it. With no time or instruction limit either, the call returns on a stop, a hlt or an
    // error.
    uc_err err = uc_emu_start(uc_, start, MEMORY_SIZE + 0x10000, 0, 0);
    // Tested before err, so that a stop asked for by the host is reported as stopped even if
    // Unicorn also returns an error.
    if (stopping_) return end::stopped;
    if (err != UC_ERR_OK) {
      char where[64];
      std::snprintf(where, sizeof where, " at %04X:%04X", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
      error_ = std::string(uc_strerror(err)) + where;
      return end::failed;
    }
    // uc_emu_start came back by itself: a hlt, IP past it.
    if ((reg(UC_X86_REG_FLAGS) & FLAG_IF) == 0) return end::halted;
    // Stands in for the timer interrupt: the host moves time on or stops the machine. No handler
    // of the program's runs, and execution resumes after the hlt.
    host_.halted(*this);
    if (stopping_) return end::stopped;
    // Computed afresh because the program may have changed CS since the run began.
    start = (std::uint64_t{reg(UC_X86_REG_CS)} << 4) + reg(UC_X86_REG_IP);
  }
}

void machine::on_interrupt(uc_struct*, std::uint32_t n, void* self) {
  static_cast<machine*>(self)->interrupt(static_cast<std::uint8_t>(n));
}

void machine::on_block(uc_struct*, std::uint64_t address, std::uint32_t size, void* self) {
  auto& m = *static_cast<machine*>(self);
  if (!m.stopping_) m.host_.block(m, static_cast<std::uint32_t>(address), size);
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

void machine::interrupt(std::uint8_t n) {
  if (stopping_) return;
  // Taken before the service runs, since the handlers overwrite AX; after_request() thus gets the
  // function that was asked for.
  std::uint8_t ah = reg(UC_X86_REG_AX) >> 8;
  // Counted before the host is asked, so requests() already includes this one inside
  // before_request(). With a limit of 100 tested as "more than", request 101 is the first refused.
  ++requests_;
  if (!host_.before_request(*this, n, ah)) return;
  switch (n) {
    case 0x10: video(); break;
    case 0x13: disk(); break;
    case 0x16: keyboard(); break;
    case 0x1A: clock(); break;
    default: return unsupported_interrupt(n, ah);
  }
  // A handler may have stopped the machine, for one by calling unsupported(); then the request was
  // not answered and the host is not told that it was.
  if (!stopping_) host_.after_request(*this, n, ah);
}

void machine::unsupported_interrupt(std::uint8_t n, std::uint8_t ah) {
  char name[32];
  // Interrupts that take a function number in AH are named with it.
  bool has_function = n == 0x14 || n == 0x15 || n == 0x17 || n == 0x21;
  if (has_function)
    std::snprintf(name, sizeof name, "int %02Xh AH=%02Xh", n, ah);
  else
    std::snprintf(name, sizeof name, "int %02Xh", n);
  host_.unsupported(*this, name);
}

// --- int 10h ---------------------------------------------------------------

void machine::video() {
  std::uint16_t ax = reg(UC_X86_REG_AX);
  if ((ax >> 8) != 0x0E) {
    char name[32];
    std::snprintf(name, sizeof name, "int 10h AH=%02Xh", ax >> 8);
    return host_.unsupported(*this, name);
  }
  teletype(static_cast<std::uint8_t>(ax));
}

// Teletype output, as SeaBIOS does it: on the active page whatever BH says,
// the attribute of the cell kept; BEL sounds (here: nothing), BS moves left
// within the row, CR to column 0, LF down a row; the screen scrolls up a
// row below the last one.
void machine::teletype(std::uint8_t c) {
  std::uint8_t page = display_page();
  std::uint8_t rc[2];
  read(BDA_CURSOR + 2 * page, rc, 2);
  // Brings a poked cursor into range before it is used as an offset into video memory.
  unsigned col = rc[0] % SCREEN_COLUMNS, row = rc[1] % SCREEN_ROWS;
  switch (c) {
    case 0x07: break;
    case 0x08:
      if (col > 0) --col;
      break;
    case 0x0D: col = 0; break;
    case 0x0A: ++row; break;
    default:
      write(VIDEO_MEMORY + page * PAGE_SIZE + (row * SCREEN_COLUMNS + col) * 2, &c, 1);
      // The line wraps as soon as column 79 is written, not when the next character comes; in the
      // last row that scrolls at once.
      if (++col == SCREEN_COLUMNS) {
        col = 0;
        ++row;
      }
  }
  // The row was at most 24 and each character adds at most one, so a test for equality and a
  // single scroll are enough.
  if (row == SCREEN_ROWS) {
    scroll_up(page);
    row = SCREEN_ROWS - 1;
  }
  rc[0] = static_cast<std::uint8_t>(col);
  rc[1] = static_cast<std::uint8_t>(row);
  write(BDA_CURSOR + 2 * page, rc, 2);
}

void machine::scroll_up(std::uint8_t page) {
  constexpr std::uint32_t ROW_BYTES = SCREEN_COLUMNS * 2;
  std::uint8_t text[SCREEN_ROWS * ROW_BYTES];
  std::uint32_t base = VIDEO_MEMORY + page * PAGE_SIZE;
  read(base, text, sizeof text);
  // Source and destination overlap by all but one row, hence memmove and not memcpy. The
  // attributes move along with the characters.
  std::memmove(text, text + ROW_BYTES, std::size_t{SCREEN_ROWS - 1} * ROW_BYTES);
  for (unsigned i = 0; i < ROW_BYTES; i += 2) {
    text[(SCREEN_ROWS - 1) * ROW_BYTES + i] = ' ';
    text[(SCREEN_ROWS - 1) * ROW_BYTES + i + 1] = BLANK_ATTRIBUTE;
  }
  write(base, text, sizeof text);
}

// --- int 13h ---------------------------------------------------------------

void machine::disk_result(std::uint8_t status, std::uint8_t count) {
  // Status in AH, count in AL, and carry in step with the status: three sectors read leave AX =
  // 0003h with carry clear, a sector not found leaves 0400h with carry set.
  set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>((status << 8) | count));
  set_flag(FLAG_CF, status != 0);
}

// Sectors count from 1, heads and cylinders from 0. With 255 heads and 63 sectors, cylinder 1,
// head 0, sector 1 is LBA 16065. The cylinder is not checked here; disk_transfer() compares the
// result with the size of the disk. A geometry of zeros yields nothing for any address.
std::optional<std::uint64_t> machine::chs_to_lba(unsigned cyl, unsigned head, unsigned sec) const {
  const geometry& g = config_.chs;
  if (sec == 0 || sec > g.sectors_per_track || head >= g.heads) return std::nullopt;
  return (std::uint64_t{cyl} * g.heads + head) * g.sectors_per_track + (sec - 1);
}

void machine::disk() {
  std::uint8_t ah = reg(UC_X86_REG_AX) >> 8, drive = reg(UC_X86_REG_DX) & 0xFF;
  switch (ah) {
    case 0x00:
      if (drive != 0x80) return disk_result(BAD_COMMAND, 0);
      return disk_result(host_.reset_disk() ? 0 : SECTOR_NOT_FOUND, 0);
    case 0x02:
    case 0x03:
      if (drive != 0x80) return disk_result(BAD_COMMAND, 0);
      return disk_transfer(ah);
    case 0x41:
      return extensions_check();
    case 0x42:
      // Without the extensions, as a BIOS that lacks them answers.
      if (!config_.extensions || drive != 0x80) return disk_result(BAD_COMMAND, 0);
      return extended_read();
    default:
      break;
  }
  char name[32];
  std::snprintf(name, sizeof name, "int 13h AH=%02Xh", ah);
  host_.unsupported(*this, name);
}

// AH=02h/03h: AL sectors at CHS (CH, CL bits 6-7 and 0-5, DH) to or from
// ES:BX.
void machine::disk_transfer(std::uint8_t ah) {
  std::uint16_t cx = reg(UC_X86_REG_CX);
  std::uint8_t count = reg(UC_X86_REG_AX) & 0xFF, head = reg(UC_X86_REG_DX) >> 8;
  // Bits 6-7 of CL become bits 8-9 of the cylinder. CX = 0541h is sector 1 of cylinder 5 + 256 =
  // 261.
  unsigned cyl = (cx >> 8) | ((cx & 0xC0u) << 2), sec = cx & 0x3Fu;
  std::uint32_t buffer = (std::uint32_t{reg(UC_X86_REG_ES)} << 4) + reg(UC_X86_REG_BX);
  // Checked before the host is called, so a refused request moves no data. FFFF:0010 is already
  // 100000h, the first byte past memory, and fails for any count.
  if (count == 0 || count > 127 || buffer + count * 512u > MEMORY_SIZE) return disk_result(BAD_COMMAND, 0);
  std::optional<std::uint64_t> at = chs_to_lba(cyl, head, sec);
  if (!at || *at + count > config_.disk_sectors) return disk_result(SECTOR_NOT_FOUND, 0);
  const std::uint64_t lba = *at;
  std::vector<std::uint8_t> data(std::size_t{count} * 512);
  if (ah == 0x03) {
    read(buffer, data.data(), data.size());
    bool ok = host_.write_sectors(lba, count, data.data());
    // The host reports the whole transfer as one success or failure, so AL is either the full
    // count or 0.
    return disk_result(ok ? 0 : SECTOR_NOT_FOUND, ok ? count : 0);
  }
  if (!host_.read_sectors(lba, count, data.data())) return disk_result(SECTOR_NOT_FOUND, 0);
  write(buffer, data.data(), data.size());
  // Unicorn keeps translated blocks. If code already ran at this address, as when a boot record
  // loads another sector over 7C00h, dropping them makes the next jump run the new bytes.
  uc_ctl_remove_cache(uc_, buffer, buffer + data.size());
  disk_result(0, count);
}

// AH=41h, BX = 55AAh: BX = AA55h, AH = the version, CX bit 0 (packet
// access) when the extensions are there; carry set otherwise.
void machine::extensions_check() {
  // Asks for the same setting and drive as AH=42h in disk(), so a program told that the extensions
  // are there can go on to use them.
  if (!config_.extensions || reg(UC_X86_REG_BX) != 0x55AA || (reg(UC_X86_REG_DX) & 0xFF) != 0x80)
    return disk_result(BAD_COMMAND, 0);
  set_reg(UC_X86_REG_AX, 0x3000);  // version 3.0
  set_reg(UC_X86_REG_BX, 0xAA55);
  set_reg(UC_X86_REG_CX, 0x0001);
  set_flag(FLAG_CF, false);
}

// AH=42h: DS:SI = packet (size, reserved, count, offset, segment, 64-bit
// first sector). The count in the packet says how many were read.
void machine::extended_read() {
  std::uint32_t at = (std::uint32_t{reg(UC_X86_REG_DS)} << 4) + reg(UC_X86_REG_SI);
  // The packet itself would run past memory, so there is no count field to clear and the error
  // goes out without fail().
  if (at + 16 > MEMORY_SIZE) return disk_result(BAD_COMMAND, 0);
  std::uint8_t p[16] = {};
  read(at, p, sizeof p);
  std::uint16_t count = le16(p + 2);
  std::uint32_t buffer = (std::uint32_t{le16(p + 6)} << 4) + le16(p + 4);
  std::uint64_t lba = 0;
  // The sector number is little-endian, so the loop starts at its highest byte. Bytes 00 08
  // followed by six zeros give 800h = 2048.
  for (int i = 7; i >= 0; --i) lba = (lba << 8) | p[8 + i];
  std::uint8_t none[2] = {0, 0};
  auto fail = [&](std::uint8_t status) {
    // The program reads this field as the number of sectors transferred, so every failure after
    // the packet was fetched sets it to 0. Success leaves the count it asked for.
    write(at + 2, none, 2);
    disk_result(status, 0);
  };
  if (p[0] < 16 || count == 0 || count > 127 || buffer + count * 512u > MEMORY_SIZE) return fail(BAD_COMMAND);
  // The program chooses all 64 bits of lba, so lba + count could wrap: FFFFFFFFFFFFFFFFh + 1 is 0.
  // Subtracting after the first test cannot go below zero.
  if (lba >= config_.disk_sectors || config_.disk_sectors - lba < count) return fail(SECTOR_NOT_FOUND);
  std::vector<std::uint8_t> data(std::size_t{count} * 512);
  if (!host_.read_sectors(lba, count, data.data())) return fail(SECTOR_NOT_FOUND);
  write(buffer, data.data(), data.size());
  uc_ctl_remove_cache(uc_, buffer, buffer + data.size());
  // AL is 0 here too, unlike AH=02h, since the count is in the packet.
  disk_result(0, 0);
}

// --- int 16h ---------------------------------------------------------------

void machine::keyboard() {
  std::uint8_t ah = reg(UC_X86_REG_AX) >> 8;
  if (ah == 0x01) {
    std::optional<std::uint16_t> k = host_.key_waiting(*this);
    // The host may have ended the run while asked for a key; the registers then stay as the
    // program left them.
    if (stopping_) return;
    if (k) set_reg(UC_X86_REG_AX, *k);  // else AX stays, as SeaBIOS leaves it
    // ZF set means no key. The key is left with the host, and AH=00h takes it.
    set_flag(FLAG_ZF, !k);
    return;
  }
  if (ah == 0x00) {
    // Any waiting happens inside the host. With no key to come it has stopped the machine, and AX
    // is left alone.
    std::optional<std::uint16_t> k = host_.read_key(*this);
    if (k) set_reg(UC_X86_REG_AX, *k);
    return;
  }
  char name[32];
  std::snprintf(name, sizeof name, "int 16h AH=%02Xh", ah);
  host_.unsupported(*this, name);
}

// --- int 1Ah ---------------------------------------------------------------

void machine::clock() {
  std::uint8_t ah = reg(UC_X86_REG_AX) >> 8;
  if (ah == 0x04) {
    rtc_date d;
    if (!host_.read_date(d)) {
      set_reg(UC_X86_REG_AX, 0x0000);
      return set_flag(FLAG_CF, true);
    }
    // The bytes are packed decimal and go through unchanged: 2024-03-09 gives CX = 2024h and DX =
    // 0309h.
    set_reg(UC_X86_REG_CX, static_cast<std::uint16_t>((d.century << 8) | d.year));
    set_reg(UC_X86_REG_DX, static_cast<std::uint16_t>((d.month << 8) | d.day));
    set_reg(UC_X86_REG_AX, d.century);  // AH = 0, AL = CH, as SeaBIOS leaves them
    return set_flag(FLAG_CF, false);
  }
  if (ah == 0x05) {
    // The reverse of AH=04h. The bytes are handed over as they come, with no check that they form
    // a date.
    std::uint16_t cx = reg(UC_X86_REG_CX), dx = reg(UC_X86_REG_DX);
    host_.set_date({static_cast<std::uint8_t>(cx >> 8), static_cast<std::uint8_t>(cx),
                    static_cast<std::uint8_t>(dx >> 8), static_cast<std::uint8_t>(dx)});
    set_reg(UC_X86_REG_AX, 0x0000);
    return set_flag(FLAG_CF, false);
  }
  char name[32];
  std::snprintf(name, sizeof name, "int 1Ah AH=%02Xh", ah);
  host_.unsupported(*this, name);
}

}  // namespace korvane::pc
