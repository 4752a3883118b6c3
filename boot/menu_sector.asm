; SPDX-License-Identifier: MIT
; menu_sector.asm - the korvane menu sector: the master boot record of the
; first hard disk, holding the boot-time menu program (code area, 0x000-0x15B)
; and every setting (configuration area, 0x15C-0x1FF).
;
; Assembled with nasm -f bin into exactly 512 bytes; the installer embeds the
; result as its template. The offsets of the configuration area are fixed:
; sectors already on disks are read with them (see menu_sector.hpp).
;
; Two editions share this source and the configuration area. The classic
; edition (this file) reads the partition's boot sector by cylinder, head
; and sector and keeps the clock's year right. The LBA edition
; (menu_sector_lba.asm, which sets LBA_EDITION) reads it by its linear
; address first, takes any entry state of the BIOS, and bounds its text
; printer; it leaves out the Y2K fix to make room.

%ifndef LBA_EDITION
  %define LBA_EDITION 0
%endif
%if LBA_EDITION
  %define EDITION_NAME LBA edition
%else
  %define EDITION_NAME classic edition
%endif

; The record's offsets, sizes and values (generated from menu_sector.layout).
%include "menu_sector_layout.inc"

; A partition_entry field as seen from a menu_entry address E in the
; relocated copy: the record puts partition_entry i ENTRY_TO_PART (0x46)
; bytes behind menu_entry i. The loaded copy lies TO_LOADED bytes above.
%define PARTITION_OF(field) ENTRY_TO_PART + (field)

BDA_DISPLAY_PAGE equ 0x0462          ; 0040:0062, active display page
BDA_TICKS        equ 0x046C          ; 0040:006C, timer ticks (low word used)

; From the walk to the choice BP holds ENTRY_BASE, the relocated copy's first
; menu_entry, so the settings before it are reached with one-byte
; displacements and menu_entry p (0-3) with [bp + di], DI = 16 * p.
%define SETTING(field) bp + (field) - ENTRIES

; Order words that the program accepts: those of the four menu entries, shown
; or not. Shifted left, such a word gives E = ENTRY_BASE + 16 * p; any other
; bit of E - ENTRY_BASE set means the word designates no entry.
ENTRY_STRIDE_BITS equ 0x0030         ; the bits of 16 * p, p = 0 to 3

        bits 16
        org 0

; ---------------------------------------------------------------------------
; Code area (0x000-0x15B): the boot-time program, its two messages and the
; key table. The loader runs where the BIOS put the sector; from `walk` on
; the program runs in the copy at 0000:0600, since the partition's boot
; sector will be read over 0000:7C00.
;
; Registers: segment registers are 0 throughout. No value is kept in AX
; across a BIOS call: real BIOSes return status, counts, keys or (SeaBIOS's
; clock) the century there.
; ---------------------------------------------------------------------------
code_area:

%if LBA_EDITION
; --- Loader, at linear 0x7C00 -----------------------------------------------
; BIOSes enter at 0000:7C00 or at 07C0:0000, with interrupts on or off, and
; some with the direction flag set. This code reads nothing through CS and
; clears the direction flag before the copy; the far jump then makes CS 0.
; Loading SS holds interrupts off for the next instruction, so SS:SP is never
; seen half set without a CLI; the STI keeps the timer running for the timed
; wait.
        xor cx, cx                      ; CL = 0 serves the copy below
        mov ss, cx
        mov sp, LOAD_BASE               ; stack grows down from 0000:7C00
        sti
        mov ds, cx
        mov es, cx
        cld
        ; Copy the sector to 0000:0600; SI = SP = 0x7C00.
        mov si, sp
        mov di, RELOCATED_BASE
        mov ch, 1                       ; CX = 256 words (CL is still 0)
        rep movsw                       ; leaves CX = 0
        jmp 0:RELOCATED_BASE + relocated

; --- From here on at 0000:0600 + offset ---------------------------------------
; The header line comes from the relocated copy (it holds the same bytes),
; so that print_string only ever runs there, with BP at a menu_entry.
relocated:
        mov bp, ENTRY_BASE
        mov si, RELOCATED_BASE + DEFAULT_SLOT
        call print_string
        ; Registers of the walk (see there).
        mov si, LOAD_BASE + BOOT_ORDER
        mov cl, 4                       ; CX = 4 words at most, CH = 0
        jmp short walk
%else
; --- Loader, at 0000:7C00 ---------------------------------------------------
; The BIOS enters at 0000:7C00 with interrupts enabled and the direction
; flag clear; this code relies on the direction flag. Loading SS holds
; interrupts off for the next instruction, so SS:SP is never seen half set
; without a CLI; the STI keeps the timer running for the timed wait even if
; a BIOS entered with interrupts off.
        xor cx, cx                      ; CX, not AX: CL = 0 serves the copy below
        mov ss, cx
        mov sp, LOAD_BASE               ; stack grows down from 0000:7C00
        sti
        mov ds, cx
        mov es, cx
        ; Header line: default_slot and header_tail are one text, so the
        ; default digit (or a space), space, 0x1F, CR, LF come out at once.
        mov si, LOAD_BASE + DEFAULT_SLOT
        call print_string               ; relative call: fine at either address
        ; Copy the sector to 0000:0600. Copying all of it (the loader's
        ; 36 bytes too, which nothing reads there) needs no offsets: SI = SP.
        mov si, sp
        mov di, RELOCATED_BASE
        mov ch, 1                       ; CX = 256 words (CL is still 0)
        rep movsw                       ; leaves CX = 0
        ; Registers of the walk (see there).
        mov bp, ENTRY_BASE
        mov si, LOAD_BASE + BOOT_ORDER
        mov cl, 4                       ; CX = 4 words at most, CH = 0
        ; CS is 0 (the BIOS entered at 0000:7C00), so a near jump to the
        ; copy's `walk` continues at 0000:0600 + walk.
        jmp walk - TO_LOADED
%endif

; --- print_string -----------------------------------------------------------
%if LBA_EDITION
; IN:  SI = NUL-terminated text in the relocated copy, BP = ENTRY_BASE or
;      the address of a menu_entry (0x0778-0x07A8).
; OUT: SI past the NUL, or at 0x0800. Clobbers AX, BH (BIOS: AX too).
; Entered in the middle of its loop, at print_string. A damaged text that
; lost its NUL is printed up to the end of the copy and no further: SI AND
; BP is zero at 0x0800 and at no address from 0x0700 to 0x07FF, where every
; text lies, since each such BP has bits 8-10 set and bit 11 clear.
%else
; IN:  SI = NUL-terminated text in one of the two copies.
; OUT: SI past the NUL. Clobbers AX, BH (BIOS: AX too).
; Position-independent (relative jumps, no data of its own), so the loader
; calls it at 0000:7C00 + x and the menu program at 0000:0600 + x. Entered
; in the middle of its loop, at print_string. It reads until the NUL: a
; damaged text that lost its NUL is printed on past its field, even past the
; end of its copy (a bound there would cost six bytes that the order-word
; guard needed more).
%endif
print_next:
        mov bh, [BDA_DISPLAY_PAGE]      ; read again for every character
        mov ah, 0x0E                    ; teletype output: AL, page BH
        int 0x10
print_string:
%if LBA_EDITION
        test si, bp
        jz .end                         ; past the relocated copy
%endif
        lodsb
        test al, al
        jnz print_next
.end:   ret

; --- Walk over boot_order -----------------------------------------------------
; Each order word is read once from the loaded copy, before anything changes
; it. The list ends at the first word that is not one of the four entries'
; words (shown or not): the end markers 0x0000 and 0x8000 and any damaged
; word alike. Such a word and every word behind it are left alone, and the
; choice refuses their positions, so a damaged word can make the program
; neither write nor jump anywhere but where a real entry would.
; Registers in the loop: SI = next order word (loaded copy), CX = words
; left (CH = 0, the zero written as boot flag), BP = ENTRY_BASE, DI = 16 * p
; for entry p, DX = 0xFFFF when the word is shown, BL = saved_type.
; On leaving: SI = address of the word that ended the list + 2 (0x7D78 after
; four words), which the choice compares positions with.
walk_fail:
        ; Type no longer matches: the entry leaves the menu for good (bit 15
        ; cleared in the copy that is written back), its type untouched.
        ; The choice reads the loaded copy, so it is refused in this boot too.
        ; (Placed in front of `walk` so that it runs on into the next word.)
        and byte [si - 1], 0x7F
walk:
        lodsw
        dec cx                          ; a fifth word ends the list whatever it
        js walk_done                    ; holds (word 4, read but not used)
        cwd                             ; DX = 0xFFFF when shown
        shl ax, 1                       ; AX = E (the shown bit shifted out)
        sub ax, bp
        test ax, ~ENTRY_STRIDE_BITS     ; exactly 16 * p, p = 0 to 3?
        jnz walk_done                   ; no: the end of the list
        xchg ax, di                     ; DI = 16 * p
        ; The menu number counts every listed word, so the number printed
        ; for an entry is always its position, whatever failed before it.
        inc byte [SETTING(MENU_NUMBER)]
        mov [bp + di + PARTITION_OF(PART_BOOT_FLAG) + TO_LOADED], ch   ; inactive, loaded copy
        ; Unhide the type found in the relocated copy: 0x11-0x1F lose 0x10,
        ; 0x10 becomes saved_type, anything else stays; it must then equal
        ; saved_type. XOR 0x10 maps 0x10-0x1F onto 0x00-0x0F and every
        ; other type onto 0x10 or above, which a second XOR restores.
        mov bl, [bp + di + ENTRY_SAVED_TYPE]
        mov al, [bp + di + PARTITION_OF(PART_SYSTEM_TYPE)]
        xor al, TYPE_HIDDEN
        jz .pass                        ; 0x10: restored to saved_type
        cmp al, TYPE_HIDDEN
        jb .cmp                         ; 0x11-0x1F: now type - 0x10
        xor al, TYPE_HIDDEN             ; not hidden: the type as it was
.cmp:   cmp al, bl
        jne walk_fail
.pass:  mov [bp + di + PARTITION_OF(PART_SYSTEM_TYPE) + TO_LOADED], bl   ; visible again, loaded copy
        inc dx                          ; 0 when shown
        jnz walk                        ; listed but not shown
        push si
        lea si, [SETTING(ITEM_PREFIX)]  ; "  n. " with n = this position
        call print_string
        lea si, [bp + di]               ; the name, which ends in CR LF
        call print_string
        pop si
        jmp short walk
walk_done:

%if LBA_EDITION == 0
; --- Y2K fix ------------------------------------------------------------------
; Only when y2k_year is not 0xFF. Up to 65,535 reads of the clock's date;
; then the clock is set to century 0x20 and the tracked year, which goes up
; by one (in BCD) when the clock's month is below the month seen last time.
; BX counts the attempts (SI must survive until the choice).
        cmp byte [SETTING(Y2K_YEAR)], 0xFF
        sbb bx, bx                      ; fix on: BX = 0xFFFF, ZF clear;
.read:  jz y2k_done                     ; off: BX = 0, ZF set
        mov ah, 0x04                    ; read date: CX = century:year, DX = month:day
        int 0x1A
        dec bx                          ; ZF after the 65,535th attempt; CF kept
        jc .read                        ; the clock failed: again, if any left
        mov ax, [SETTING(Y2K_YEAR)]     ; AL = y2k_year, AH = y2k_month (after the
                                        ; call: it may return anything in AX)
        cmp dh, ah                      ; CF = clock month below the old month
        adc al, 0                       ; year + 1 on rollover ...
        daa                             ; ... in BCD (0x09 -> 0x10, 0x99 -> 0x00)
        mov ah, dh
        mov [LOAD_BASE + Y2K_YEAR], ax  ; y2k_year and y2k_month, loaded copy;
                                        ; unchanged values leave no difference
        xchg ax, cx                     ; CL = year (AX is not needed again)
        mov ch, 0x20                    ; century 20; DH, DL = month, day as read
        mov ah, 0x05                    ; set date
        int 0x1A
y2k_done:
%endif

; --- Timed wait ---------------------------------------------------------------
; CX = the tick at which the time is up (n + ticks, modulo 65536), compared
; for equality; n = 0 means no limit. Any key ends the timed wait for good.
; BX points at the tick count (SI must survive until the choice).
        mov bx, BDA_TICKS
        mov cx, [SETTING(TIMEOUT_TICKS)]
        jcxz key_wait
        add cx, [bx]
.poll:  cmp cx, [bx]                    ; low 16 bits, one access
        je take_default
        mov ah, 0x01                    ; key waiting? ZF clear if so
        int 0x16
        jz .poll

; --- Key wait -----------------------------------------------------------------
; Only the scan code counts. After REPNE SCASB finds row k, CX = 16 - k:
; rows 0-4 (CX 12-16) choose the default, rows 5-16 (CX 0-11) the menu
; position (CX mod 4) + 1.
key_wait:
        mov ah, 0x00                    ; read key: AH = scan code
        int 0x16
        mov al, ah
        mov di, RELOCATED_BASE + key_table
        mov cx, key_table_end - key_table
        repne scasb
        jne key_wait                    ; not a key of the table
        xchg ax, cx                     ; AL = 16 - k, AH = 0
        cmp al, 12
        jb choose
take_default:
        mov al, [SETTING(DEFAULT_SLOT)]
        sub al, '1'                     ; below '1' (the space): no default
        jb key_wait

; --- Choice -------------------------------------------------------------------
; IN: AL bits 0-1 = menu position - 1, SI as the walk left it. A position
; is taken only if the walk got past its word (word address + 2 below SI),
; so its word is one of the four entries' and was printed if shown; a shown
; word behind the end of the list is refused like a hidden one. The word is
; read from the loaded
; copy, where an entry that failed the type check has lost bit 15.
choose:
        and ax, 3
        add ax, ax
        add ax, LOAD_BASE + BOOT_ORDER + 2
        cmp ax, si
        jae key_wait                    ; not listed
        xchg ax, bx                     ; BX = word address + 2 (BH = 0x7D)
        mov ax, [bx - 2]
        shl ax, 1                       ; CF = shown, AX = E
        jnc key_wait                    ; not shown
        xchg ax, bp                     ; BP = E of the chosen partition from here on

; --- Hide ---------------------------------------------------------------------
; Bit k of hide_mask hides partition k + 1 in the loaded copy: a type below
; 0x10 becomes type + 0x10, any other 0x10. Four bits, never more: bits 4-7
; of a damaged mask would point past the partition table. BX walks the four
; system_type bytes (0x7DC2, 0x7DD2, 0x7DE2, 0x7DF2; BH is 0x7D from the
; choice); BL's carry out of 0xF2 + 16 ends the loop.
        mov ah, [bp + ENTRY_HIDE_MASK]
        mov bl, (LOAD_BASE + PARTITION_TABLE + PART_SYSTEM_TYPE) & 0xFF  ; system_type of partition 1
.hide:  shr ah, 1
        jnc .skip
        mov al, TYPE_HIDDEN
        cmp [bx], al
        jae .set                        ; 0x10 and above: hidden as 0x10
        add al, [bx]
.set:   mov [bx], al
.skip:  add bl, 16
        jnc .hide

; --- Activate, write back -----------------------------------------------------
; DX = 0x0080 serves as the boot flag and as drive 0x80, head 0 for the
; write. Only sector offsets behind the menu number can differ between the
; copies (active flags, types, shown bits, the Y2K fields), so comparing
; 0x165-0x1FF finds every change of this boot and never the menu number.
        mov dx, FIRST_HARD_DISK
        mov [bp + PARTITION_OF(PART_BOOT_FLAG) + TO_LOADED], dl   ; chosen partition active
        mov si, RELOCATED_BASE + MENU_NUMBER + 1
        mov di, LOAD_BASE + MENU_NUMBER + 1
        mov cx, SECTOR_SIZE - MENU_NUMBER - 1
        repe cmpsb
        mov bx, sp                      ; ES:BX = 0000:7C00 (SP is 0x7C00 here)
        je .unchanged
        mov ax, 0x0301                  ; write 1 sector: CX = 0x0001 (CH = 0
        mov cl, 1                       ; after the compare), DX = 0x0080;
        int 0x13                        ; the result is not examined
.unchanged:

; --- Read the partition's boot sector and start it ----------------------------
%if LBA_EDITION
; Six attempts, a reset after each failed one; a failed reset stops at once.
; The first is an extended read of the sector at start_lba, through a
; 16-byte disk address packet built on the stack (size 16, one sector, to
; 0000:7C00, a 64-bit sector number); a BIOS without the extensions fails
; it with carry set. The other five read DH:CX, as in the classic edition.
; From the first call on SI points at "!x", and "Rd" follows it, until the
; sector has been read and checked; SP is 0x7C00 again.
chain:
        xor ax, ax
        push ax                         ; sector number bits 48-63
        push ax                         ; bits 32-47
        push word [bp + PARTITION_OF(PART_START_LBA) + 2]   ; bits 16-31
        push word [bp + PARTITION_OF(PART_START_LBA)]       ; bits 0-15
        push ax                         ; buffer segment 0
        push bx                         ; buffer offset 0x7C00
        inc ax
        push ax                         ; one sector
        mov al, 16
        push ax                         ; packet size 16, reserved byte 0
        mov dh, [bp + PARTITION_OF(PART_START_HEAD)]
        mov cx, [bp + PARTITION_OF(PART_START_CYL_SECTOR)]
        mov di, 6
        mov si, sp                      ; DS:SI = the packet
        mov ah, 0x42                    ; extended read, drive DL
        jmp short .call
.read:  mov ax, 0x0201                  ; read 1 sector (again: AX came back changed)
.call:  int 0x13
        mov sp, bx                      ; no packet on the stack (BX kept by the BIOS)
        mov si, RELOCATED_BASE + msg_no_signature
%else
; Up to five attempts with a reset between them; a failed reset stops at
; once. DH:CX come from the relocated copy unchanged, DL is still 0x80.
; DI counts the attempts; SI points at "!x", and "Rd" follows it, until
; the sector has been read and checked.
chain:
        mov dh, [bp + PARTITION_OF(PART_START_HEAD)]
        mov cx, [bp + PARTITION_OF(PART_START_CYL_SECTOR)]
        mov si, RELOCATED_BASE + msg_no_signature
        mov di, 5
.read:  mov ax, 0x0201                  ; read 1 sector (again: AX came back changed)
        int 0x13
%endif
        jnc chain_loaded
        dec di
        jz .read_error
        mov ah, 0x00                    ; reset, drive DL
        int 0x13
        jnc .read
.read_error:
        lodsw                           ; SI past "!x", NUL: at "Rd"
        lodsb
halt_with_message:
        call print_string
        jmp $                           ; halt, interrupts enabled
chain_loaded:
        cmp word [LOAD_BASE + BOOT_SIGNATURE], 0xAA55
        jne halt_with_message           ; SI still at "!x"
        ; Enter 0000:7C00 with DL = 0x80, DH:CX:BX as handed to the read,
        ; DS = ES = SS = 0, SP = 0x7C00, and DS:SI at the partition's entry
        ; in the relocated copy, as the table was loaded: loaders such as
        ; syslinux take their partition's start from it, as behind a
        ; standard boot record. BX holds 0x7C00, and RET takes it off the
        ; stack again (one byte shorter than a jump from here).
        lea si, [bp + PARTITION_OF(PART_BOOT_FLAG)]
        push bx
        ret

; The read error's message follows the other one: see chain.
msg_no_signature:
        db "!x", 0
msg_read_error:
        db "Rd", 0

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
%warning code area of the EDITION_NAME: code_free bytes free
        times code_free db 0xFF

; ---------------------------------------------------------------------------
; Configuration area: the template's default settings.
; ---------------------------------------------------------------------------
%if $ - $$ != CONFIG_AREA
  %error configuration area misplaced
%endif
default_slot:   db NO_DEFAULT                   ; no default entry
header_tail:    db ' ', 0x1F, 13, 10, 0         ; rest of the header line
item_prefix:    db '  0. ', 0                   ; menu number at 0x164
magic:          db 'K2'
y2k_year:       db Y2K_OFF                      ; Y2K fix off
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
                db FIRST_HARD_DISK              ; boot_drive
                db 0x00                         ; saved_type
%endrep
disk_id:        times 6 db 0
partition_table:
                times 64 db 0
boot_signature: db 0x55, 0xAA

%if $ - $$ != 512
  %error menu sector is not 512 bytes
%endif
%include "menu_sector_layout_check.inc"
