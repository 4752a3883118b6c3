; SPDX-License-Identifier: MIT
; standard_mbr.asm - the plain master boot record that `korvane --uninstall`
; puts in place of the menu: no menu, no settings; it starts the active
; partition the way a classic master boot record does.
;
; Sector layout: code and messages in 0x000-0x1B7 (the only bytes the
; installer takes from this file), then the disk identifier, the partition
; table and the boot signature, which stay those of the disk. Assembled with
; nasm -f bin into 512 bytes, zeros where the disk's own bytes go.
;
; What it does at boot:
;   1. sets up DS = ES = SS = 0, SP = 0x7C00, the direction flag clear, and
;      copies itself to 0000:0600 (the partition's boot sector is read over
;      0000:7C00), continuing there with a far jump, so a BIOS that entered
;      at 07C0:0000 works as well as one that entered at 0000:7C00;
;   2. takes the first partition entry whose boot flag has bit 7 set;
;   3. reads that partition's first sector to 0000:7C00: by LBA (int 13h
;      AH=42h, the linear first-sector field of the entry) when the BIOS
;      reports the extensions (AH=41h), by cylinder, head and sector
;      otherwise; up to five attempts with a disk reset between them;
;   4. checks the sector's 0x55 0xAA and jumps to 0000:7C00 with DL = the
;      boot drive and DS:SI (and DS:BP) = the partition entry in the copy at
;      0000:0600, as loaders that came after a standard record expect.
; On failure it prints one line and halts with interrupts enabled.

; The record's offsets, sizes and values (generated from menu_sector.layout):
; LOAD_BASE, RELOCATED_BASE, DISK_ID (where the code area ends), the
; partition table and partition_entry's fields.
%include "menu_sector_layout.inc"

BDA_DISPLAY_PAGE equ 0x0462          ; 0040:0062, active display page
READ_ATTEMPTS    equ 5

        bits 16
        org RELOCATED_BASE

; --- Start, where the BIOS put us -------------------------------------------
; Nothing here depends on CS or on where it runs: only absolute addresses
; with DS = ES = 0, and the far jump at the end.
start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, LOAD_BASE
        sti
        mov ds, ax
        mov es, ax
        cld
        mov si, sp                      ; 0000:7C00
        mov di, RELOCATED_BASE
        mov cx, SECTOR_SIZE / 2
        rep movsw
        jmp 0:relocated

; --- From here on at 0000:0600 ------------------------------------------------
relocated:
        ; The drive the BIOS booted us from. A BIOS that passes a number that
        ; is no hard disk's means the first one.
        test dl, dl
        js .drive_known
        mov dl, FIRST_HARD_DISK
.drive_known:
        mov [boot_drive], dl

        ; The active partition: the first entry with bit 7 of its boot flag set.
        mov bp, RELOCATED_BASE + PARTITION_TABLE
        mov cx, PARTITION_COUNT
.find:  test byte [bp + PART_BOOT_FLAG], 0x80
        jnz found
        add bp, PARTITION_ENTRY_SIZE
        loop .find
        mov si, msg_no_active
        jmp halt_with_message

; BP = the active partition's entry (relocated copy) from here on.
found:
        ; Extensions present and packet access (bit 0 of CX) supported?
        mov ah, 0x41
        mov bx, 0x55AA
        mov dl, [boot_drive]
        int 0x13
        jc .no_extensions
        cmp bx, 0xAA55
        jne .no_extensions
        test cl, 1
        jz .no_extensions
        inc byte [use_lba]
.no_extensions:
        ; The packet's first sector: the entry's 32-bit linear address (the
        ; upper half of the 64-bit field stays 0). A table that left it 0
        ; has only the CHS fields: an extended read would load this sector.
        mov ax, [bp + PART_START_LBA]
        mov [packet.lba], ax
        mov dx, [bp + PART_START_LBA + 2]
        mov [packet.lba + 2], dx
        or ax, dx
        jnz .lba_known
        mov [use_lba], al
.lba_known:

        mov di, READ_ATTEMPTS
.attempt:
        mov dl, [boot_drive]
        cmp byte [use_lba], 0
        je .chs
        ; A failed extended read leaves in the packet how many sectors it
        ; moved: ask for one again.
        mov word [packet.count], 1
        mov si, packet
        mov ah, 0x42                    ; extended read, DS:SI = packet
        int 0x13
        jnc read_done
        jmp short .failed
.chs:   mov dh, [bp + PART_START_HEAD]
        mov cx, [bp + PART_START_CYL_SECTOR]
        mov bx, LOAD_BASE               ; ES:BX = 0000:7C00
        mov ax, 0x0201                  ; read one sector
        int 0x13
        jnc read_done
.failed:
        dec di
        jz .read_error
        mov dl, [boot_drive]
        mov ah, 0x00                    ; reset the disk system
        int 0x13
        jnc .attempt
.read_error:
        mov si, msg_read_error
        jmp short halt_with_message

read_done:
        mov si, msg_no_signature
        cmp word [LOAD_BASE + BOOT_SIGNATURE], 0xAA55
        jne halt_with_message
        ; Hand over: DL = drive, DS:SI = DS:BP = the entry, ES = SS = 0,
        ; SP = 0x7C00 as at our own start.
        mov si, bp
        mov dl, [boot_drive]
        mov sp, LOAD_BASE
        jmp 0:LOAD_BASE

; --- halt_with_message --------------------------------------------------------
; IN: SI = NUL-terminated text. Prints it through BIOS teletype output and
; halts for good, interrupts enabled.
halt_with_message:
        lodsb
        test al, al
        jz .halt
        mov bh, [BDA_DISPLAY_PAGE]
        mov bl, 0x07
        mov ah, 0x0E
        int 0x10
        jmp short halt_with_message
.halt:  sti
        hlt
        jmp short .halt

msg_no_active:          db "No active partition", 13, 10, 0
msg_read_error:         db "Cannot read the boot sector", 13, 10, 0
msg_no_signature:       db "No boot signature", 13, 10, 0

; The extended read's packet; the start address is filled in at boot.
packet:
        db 16, 0                        ; packet size, reserved
.count: dw 1                            ; sectors
        dw LOAD_BASE, 0                 ; to 0000:7C00
.lba:   dd 0, 0                         ; first sector, 64 bits

boot_drive:     db 0
use_lba:        db 0

code_end:
%if code_end - $$ > DISK_ID
  %error standard boot record: code overflows into the disk identifier
%endif
%assign code_free DISK_ID - (code_end - $$)
%warning standard boot record: code_free bytes free
        times code_free db 0

; The disk's own bytes go here; the installer never takes them from this file.
disk_id:        times PARTITION_TABLE - DISK_ID db 0
partition_table:
        times PARTITION_COUNT * PARTITION_ENTRY_SIZE db 0
boot_signature: db 0x55, 0xAA

%if $ - $$ != SECTOR_SIZE
  %error standard boot record is not 512 bytes
%endif
%if partition_table - $$ != PARTITION_TABLE || boot_signature - $$ != BOOT_SIGNATURE
  %error standard boot record: table misplaced
%endif
