// SPDX-License-Identifier: MIT
// int 10h: the text screen, 80x25 cells of character and attribute in
// video memory, eight pages, the cursor and the mode in the BIOS data area,
// answered as SeaBIOS's VGA BIOS answers them.
#include <unicorn/unicorn.h>

#include <cstring>
#include <vector>

#include "bios.hpp"

namespace korvane::pc {
namespace {

constexpr std::uint8_t BLANK_ATTRIBUTE = 0x07;
constexpr std::uint32_t ROW_BYTES = SCREEN_COLUMNS * 2;

std::uint8_t ah_of(const machine& m) { return static_cast<std::uint8_t>(m.reg(UC_X86_REG_AX) >> 8); }
std::uint8_t al_of(const machine& m) { return static_cast<std::uint8_t>(m.reg(UC_X86_REG_AX)); }
std::uint8_t bh_of(const machine& m) { return static_cast<std::uint8_t>(m.reg(UC_X86_REG_BX) >> 8); }

std::uint32_t page_base(unsigned page) { return VIDEO_MEMORY + (page & 7) * TEXT_PAGE_SIZE; }

struct cursor {
  unsigned column, row;
};
cursor cursor_of(const machine& m, unsigned page) {
  std::uint8_t rc[2];
  m.read(BDA_CURSOR + 2 * (page & 7), rc, 2);
  return {rc[0] % SCREEN_COLUMNS, rc[1] % SCREEN_ROWS};
}
void set_cursor(machine& m, unsigned page, unsigned column, unsigned row) {
  std::uint8_t rc[2] = {static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row)};
  m.write(BDA_CURSOR + 2 * (page & 7), rc, 2);
}

// Lines `count` up (or down) within a window of the page; 0 or more than
// the window's height blanks it, with `attribute`.
void scroll(machine& m, unsigned page, unsigned count, std::uint8_t attribute, unsigned top, unsigned left,
            unsigned bottom, unsigned right, bool up) {
  if (bottom >= SCREEN_ROWS) bottom = SCREEN_ROWS - 1;
  if (right >= SCREEN_COLUMNS) right = SCREEN_COLUMNS - 1;
  if (top > bottom || left > right) return;
  unsigned height = bottom - top + 1, width = right - left + 1;
  if (count == 0 || count > height) count = height;
  std::uint8_t text[SCREEN_ROWS * ROW_BYTES];
  std::uint32_t base = page_base(page);
  m.read(base, text, sizeof text);
  for (unsigned i = 0; i < height; ++i) {
    unsigned row = up ? top + i : bottom - i;
    std::uint8_t* to = text + std::size_t{row} * ROW_BYTES + std::size_t{left} * 2;
    if (i + count < height) {
      unsigned from = up ? row + count : row - count;
      std::memmove(to, text + std::size_t{from} * ROW_BYTES + std::size_t{left} * 2, std::size_t{width} * 2);
    } else {
      for (std::size_t c = 0; c < width; ++c) {
        to[c * 2] = ' ';
        to[c * 2 + 1] = attribute;
      }
    }
  }
  m.write(base, text, sizeof text);
}

// AH=00h: a text mode (2, 3 or 7: 80x25) is set and cleared unless AL
// bit 7 says not; the model has no other.
void set_mode(machine& m) {
  std::uint8_t al = al_of(m), mode = al & 0x7F;
  if (mode != 2 && mode != 3 && mode != 7) {
    char name[40];
    std::snprintf(name, sizeof name, "int 10h AH=00h AL=%02Xh", al);
    return m.host().unsupported(m, name);
  }
  set_bda8(m, BDA_VIDEO_MODE, mode);
  set_bda8(m, BDA_VIDEO_CONTROL, static_cast<std::uint8_t>((bda8(m, BDA_VIDEO_CONTROL) & 0x7F) | (al & 0x80)));
  set_bda8(m, BDA_DISPLAY_PAGE, 0);
  set_bda16(m, BDA_PAGE_START, 0);
  for (unsigned p = 0; p < 8; ++p) set_cursor(m, p, 0, 0);
  if ((al & 0x80) == 0) {
    std::vector<std::uint8_t> blank(std::size_t{8} * TEXT_PAGE_SIZE);
    for (std::size_t i = 0; i < blank.size(); i += 2) {
      blank[i] = ' ';
      blank[i + 1] = BLANK_ATTRIBUTE;
    }
    m.write(VIDEO_MEMORY, blank.data(), blank.size());
  }
  // SeaBIOS answers with AL = 30h for modes 0-5 and 7 (the "mode set" byte).
  m.set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>((m.reg(UC_X86_REG_AX) & 0xFF00) | (mode == 6 ? 0x3F : 0x30)));
}

// AH=01h: the cursor's shape, CH = first line, CL = last.
void set_cursor_shape(machine& m) { set_bda16(m, BDA_CURSOR_TYPE, m.reg(UC_X86_REG_CX)); }

// AH=02h: BH = page, DH = row, DL = column.
void set_cursor_position(machine& m) {
  std::uint16_t dx = m.reg(UC_X86_REG_DX);
  std::uint8_t rc[2] = {static_cast<std::uint8_t>(dx), static_cast<std::uint8_t>(dx >> 8)};
  m.write(BDA_CURSOR + 2 * (bh_of(m) & 7), rc, 2);
}

// AH=03h: CX = the shape, DH/DL = the position on page BH.
void get_cursor(machine& m) {
  std::uint8_t rc[2];
  m.read(BDA_CURSOR + 2 * (bh_of(m) & 7), rc, 2);
  m.set_reg(UC_X86_REG_CX, bda16(m, BDA_CURSOR_TYPE));
  m.set_reg(UC_X86_REG_DX, static_cast<std::uint16_t>((rc[1] << 8) | rc[0]));
}

// AH=05h: AL = the page shown.
void select_page(machine& m) {
  std::uint8_t page = al_of(m) & 7;
  set_bda8(m, BDA_DISPLAY_PAGE, page);
  set_bda16(m, BDA_PAGE_START, static_cast<std::uint16_t>(page * TEXT_PAGE_SIZE));
}

// AH=06h/07h: AL lines up/down in the window CH,CL to DH,DL of the page
// shown, new lines in attribute BH.
void scroll_window(machine& m) {
  std::uint16_t cx = m.reg(UC_X86_REG_CX), dx = m.reg(UC_X86_REG_DX);
  scroll(m, m.display_page(), al_of(m), bh_of(m), cx >> 8, cx & 0xFF, dx >> 8, dx & 0xFF, ah_of(m) == 0x06);
}

// AH=08h: AL = the character, AH = its attribute, at the cursor of page BH.
void read_cell(machine& m) {
  unsigned page = bh_of(m) & 7;
  cursor c = cursor_of(m, page);
  std::uint8_t cell[2];
  m.read(page_base(page) + (c.row * SCREEN_COLUMNS + c.column) * 2, cell, 2);
  m.set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>((cell[1] << 8) | cell[0]));
}

// AH=09h/0Ah: AL written CX times from the cursor of page BH on (with
// attribute BL for 09h); the cursor stays.
void write_cells(machine& m) {
  bool attribute = ah_of(m) == 0x09;
  unsigned page = bh_of(m) & 7;
  cursor c = cursor_of(m, page);
  unsigned at = c.row * SCREEN_COLUMNS + c.column, count = m.reg(UC_X86_REG_CX);
  std::uint8_t ch = al_of(m), bl = static_cast<std::uint8_t>(m.reg(UC_X86_REG_BX));
  for (unsigned i = 0; i < count && at + i < SCREEN_ROWS * SCREEN_COLUMNS; ++i) {
    std::uint32_t cell = page_base(page) + (at + i) * 2;
    m.write(cell, &ch, 1);
    if (attribute) m.write(cell + 1, &bl, 1);
  }
}

// Teletype output, as SeaBIOS does it: on the active page whatever BH says,
// the attribute of the cell kept; BEL sounds (here: nothing), BS moves left
// within the row, CR to column 0, LF down a row; the screen scrolls up a
// row below the last one.
void teletype_char(machine& m, std::uint8_t ch) {
  unsigned page = m.display_page();
  cursor c = cursor_of(m, page);
  unsigned col = c.column, row = c.row;
  switch (ch) {
    case 0x07: break;
    case 0x08:
      if (col > 0) --col;
      break;
    case 0x0D: col = 0; break;
    case 0x0A: ++row; break;
    default:
      m.write(page_base(page) + (row * SCREEN_COLUMNS + col) * 2, &ch, 1);
      if (++col == SCREEN_COLUMNS) {
        col = 0;
        ++row;
      }
  }
  if (row == SCREEN_ROWS) {
    scroll(m, page, 1, BLANK_ATTRIBUTE, 0, 0, SCREEN_ROWS - 1, SCREEN_COLUMNS - 1, true);
    row = SCREEN_ROWS - 1;
  }
  set_cursor(m, page, col, row);
}

void teletype(machine& m) { teletype_char(m, al_of(m)); }

// AH=0Fh: AL = the mode (bit 7: the screen was not cleared), AH = the
// columns, BH = the page shown.
void get_mode(machine& m) {
  std::uint8_t mode = bda8(m, BDA_VIDEO_MODE) | (bda8(m, BDA_VIDEO_CONTROL) & 0x80);
  m.set_reg(UC_X86_REG_AX, static_cast<std::uint16_t>((bda16(m, BDA_COLUMNS) << 8) | mode));
  m.set_reg(UC_X86_REG_BX, static_cast<std::uint16_t>((m.display_page() << 8) | (m.reg(UC_X86_REG_BX) & 0xFF)));
}

// AH=13h: CX characters from ES:BP at row DH, column DL of page BH; AL
// bit 1: character and attribute pairs, else all in BL; bit 0: the cursor
// moves on.
void write_string(machine& m) {
  std::uint8_t al = al_of(m), bl = static_cast<std::uint8_t>(m.reg(UC_X86_REG_BX));
  unsigned page = bh_of(m) & 7, count = m.reg(UC_X86_REG_CX);
  std::uint16_t dx = m.reg(UC_X86_REG_DX);
  std::uint32_t from = (std::uint32_t{m.reg(UC_X86_REG_ES)} << 4) + m.reg(UC_X86_REG_BP);
  cursor saved = cursor_of(m, page);
  std::uint8_t shown = m.display_page();
  set_bda8(m, BDA_DISPLAY_PAGE, static_cast<std::uint8_t>(page));
  set_cursor(m, page, dx & 0xFF, (dx >> 8) % SCREEN_ROWS);
  for (unsigned i = 0; i < count; ++i) {
    std::uint8_t cell[2] = {0, bl};
    m.read(from, cell, (al & 2) != 0 ? 2 : 1);
    from += (al & 2) != 0 ? 2 : 1;
    if (cell[0] >= 0x20) {
      cursor c = cursor_of(m, page);
      m.write(page_base(page) + (c.row * SCREEN_COLUMNS + c.column) * 2 + 1, &cell[1], 1);
    }
    teletype_char(m, cell[0]);
  }
  set_bda8(m, BDA_DISPLAY_PAGE, shown);
  if ((al & 1) == 0) set_cursor(m, page, saved.column, saved.row);
}

const service table[] = {
    {0x10, service::ah, 0x00, "set video mode", set_mode},
    {0x10, service::ah, 0x01, "set cursor shape", set_cursor_shape},
    {0x10, service::ah, 0x02, "set cursor position", set_cursor_position},
    {0x10, service::ah, 0x03, "get cursor", get_cursor},
    {0x10, service::ah, 0x05, "select page", select_page},
    {0x10, service::ah, 0x06, "scroll up", scroll_window},
    {0x10, service::ah, 0x07, "scroll down", scroll_window},
    {0x10, service::ah, 0x08, "read character and attribute", read_cell},
    {0x10, service::ah, 0x09, "write character and attribute", write_cells},
    {0x10, service::ah, 0x0A, "write character", write_cells},
    {0x10, service::ah, 0x0E, "teletype", teletype},
    {0x10, service::ah, 0x0F, "get video mode", get_mode},
    {0x10, service::ah, 0x13, "write string", write_string},
};

}  // namespace

std::span<const service> video_services() { return table; }

}  // namespace korvane::pc
