; menu_sector.asm - the korvane menu sector: the master boot record of the
; first hard disk, holding the boot-time menu program (code area, 0x000-0x15B)
; and every setting (configuration area, 0x15C-0x1FF).
;
; Assembled with nasm -f bin into exactly 512 bytes; the installer embeds the
; result as its template. The offsets of the configuration area are fixed:
; sectors already on disks are read with them (see menu_sector.hpp).

; ---------------------------------------------------------------------------
; Fixed offsets within the sector.
; ---------------------------------------------------------------------------
CONFIG_AREA      equ 0x15C
DEFAULT_SLOT     equ 0x15C
HEADER_TAIL      equ 0x15D
ITEM_PREFIX      equ 0x162
MENU_NUMBER      equ 0x164
MAGIC            equ 0x168
Y2K_YEAR         equ 0x16A
Y2K_MONTH        equ 0x16B
TIMEOUT_TICKS    equ 0x16C
BOOT_ORDER       equ 0x16E
ENTRIES          equ 0x178
DISK_ID          equ 0x1B8
PARTITION_TABLE  equ 0x1BE
BOOT_SIGNATURE   equ 0x1FE

LOAD_BASE        equ 0x7C00          ; where the BIOS puts us
RELOCATED_BASE   equ 0x0600          ; where offsets 0x024-0x1FF run from
ENTRY_BASE       equ RELOCATED_BASE + ENTRIES   ; 0x0778

        bits 16
        org 0

; ---------------------------------------------------------------------------
; Code area. The boot-time program goes here; until it does, the code area
; holds only its two messages, the key table and filler.
; ---------------------------------------------------------------------------
code_start:

        times 0x142 - ($ - $$) db 0

msg_read_error:
        db "Rd", 0
msg_no_signature:
        db "!x", 0

; BIOS scan codes: rows 0-4 choose the default entry, row k of 5-16 chooses
; menu position ((16 - k) mod 4) + 1.
key_table:
        db 0x1C, 0x01, 0x0B, 0x52, 0x39        ; Enter, Esc, 0, Ins, Space
        db 0x3E, 0x3D, 0x3C, 0x3B              ; F4, F3, F2, F1
        db 0x05, 0x04, 0x03, 0x02              ; 4, 3, 2, 1 (main row)
        db 0x4B, 0x51, 0x50, 0x4F              ; keypad 4, 3, 2, 1
key_table_end:

code_end:
%if code_end - $$ > CONFIG_AREA
  %error code area overflows into the configuration area
%endif
%assign code_free CONFIG_AREA - (code_end - $$)
%warning code area: code_free bytes free
        times code_free db 0xFF

; ---------------------------------------------------------------------------
; Configuration area: the template's default settings.
; ---------------------------------------------------------------------------
%if $ - $$ != CONFIG_AREA
  %error configuration area misplaced
%endif
default_slot:   db ' '                          ; no default entry
header_tail:    db ' ', 0x1F, 13, 10, 0         ; rest of the header line
item_prefix:    db '  0. ', 0                   ; menu number at 0x164
magic:          db 'K2'
y2k_year:       db 0xFF                         ; Y2K fix off
y2k_month:      db 0x01
timeout_ticks:  dw 0                            ; no timeout
boot_order:     dw (ENTRY_BASE + 0x00) >> 1     ; partitions 1-4, none shown
                dw (ENTRY_BASE + 0x10) >> 1
                dw (ENTRY_BASE + 0x20) >> 1
                dw (ENTRY_BASE + 0x30) >> 1
                dw 0                            ; end of list
entries:
%rep 4
                db 13, 10                       ; name: none
                times 11 db 0
                db 0x00                         ; hide_mask
                db 0x80                         ; boot_drive
                db 0x00                         ; saved_type
%endrep
disk_id:        times 6 db 0
partition_table:
                times 64 db 0
boot_signature: db 0x55, 0xAA

%if $ - $$ != 512
  %error menu sector is not 512 bytes
%endif
%if magic - $$ != MAGIC || entries - $$ != ENTRIES || partition_table - $$ != PARTITION_TABLE
  %error configuration fields misplaced
%endif
