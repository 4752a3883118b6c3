/* SPDX-License-Identifier: MIT */
/* KORVANE.COM: the tiny model. Code, data, bss and stack share one 64 KiB
   segment; the file is the image from offset 0100h, where DOS loads it. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_RESERVE = 4096;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata.start)
    *(.rodata .rodata.*)
  }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  .data : {
    *(.data.start)
    *(.data .data.*)
  }
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  __stack_floor = __bss_end + STACK_RESERVE;

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    *(.fini_array .fini_array.* .dtors)
  }
}

ASSERT(__stack_floor <= 0xFFF0,
       "KORVANE.COM: code, data and bss leave no room for a 4 KiB stack in the 64 KiB segment")
