; SPDX-License-Identifier: MIT
; guest_sector.asm - a partition boot sector for the end-to-end tests.
;
; Prints two lines that tell the test what it was handed:
;   "guest: partition P, DL=dd, date CCYY-MM-DD"
;   "guest: DS:SI=dddd:ssss entry=bb bb ... bb"
; P is the tag byte at offset 0x1FD, which the image maker sets to the
; partition's digit; DL is the drive number it was entered with; the date is
; what the real-time clock reports (int 1Ah, AH=04h) at this moment, so a
; clock that an earlier boot stage set shows here. DS:SI is what the boot
; record left there, and the 16 bytes it points at, in hex (a loader that
; takes its partition's entry from DS:SI reads these). Then it echoes the
; scan code of every key it is given ("key=xx "), which lets the tests check
; how the emulator's key names reach the BIOS.
;
; Assembled with nasm -f bin into one 512-byte sector.

        bits 16
        org 0x7C00

TAG_OFFSET      equ 0x1FD

start:
        cli
        mov [cs:entry_si], si           ; as handed over (CS is 0 at 0000:7C00)
        mov [cs:entry_ds], ds
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        mov [boot_drive], dl

        mov si, msg_partition
        call print_string
        mov al, [start + TAG_OFFSET]
        call print_char
        mov si, msg_drive
        call print_string
        mov al, [boot_drive]
        call print_hex

        mov si, msg_date
        call print_string
        mov ah, 0x04
        int 0x1A                        ; CH century, CL year, DH month, DL day
        jc .no_clock
        mov al, ch
        call print_hex
        mov al, cl
        call print_hex
        mov al, '-'
        call print_char
        mov al, dh
        call print_hex
        mov al, '-'
        call print_char
        mov al, dl
        call print_hex
        jmp .keys
.no_clock:
        mov si, msg_no_clock
        call print_string

.keys:
        mov si, msg_handed
        call print_string
        mov ax, [entry_ds]
        call print_word
        mov al, ':'
        call print_char
        mov ax, [entry_si]
        call print_word
        mov si, msg_entry
        call print_string
        mov cx, 16
        lds si, [entry_si]              ; the bytes at DS:SI as handed over
.entry_byte:
        lodsb
        push ds
        push cs
        pop ds                          ; DS = 0 for print_hex's page read
        call print_hex
        pop ds
        dec cx
        jz .entry_done
        mov al, ' '
        call print_char
        jmp .entry_byte
.entry_done:
        push cs
        pop ds
        mov si, msg_crlf
        call print_string
.next_key:
        xor ah, ah
        int 0x16                        ; AH scan code
        mov cl, ah
        mov si, msg_key
        call print_string
        mov al, cl
        call print_hex
        mov al, ' '
        call print_char
        jmp .next_key

; print_string: SI = NUL-terminated text. Clobbers AX, SI.
print_string:
        lodsb
        test al, al
        jz .done
        call print_char
        jmp print_string
.done:
        ret

; print_word: AX printed as four hex digits. Clobbers AX.
print_word:
        push ax
        mov al, ah
        call print_hex
        pop ax
        ; falls through

; print_hex: AL printed as two hex digits. Clobbers AX.
print_hex:
        push ax
        shr al, 4
        call print_nibble
        pop ax
        and al, 0x0F
print_nibble:
        add al, '0'
        cmp al, '9'
        jbe print_char
        add al, 'A' - '9' - 1
        ; falls through

; print_char: AL through BIOS teletype output. Clobbers AX only.
print_char:
        push bx
        mov ah, 0x0E
        mov bh, [0x462]                 ; active display page
        mov bl, 0x07
        int 0x10
        pop bx
        ret

msg_partition:  db "guest: partition ", 0
msg_drive:      db ", DL=", 0
msg_date:       db ", date ", 0
msg_no_clock:   db "none", 0
msg_key:        db "key=", 0
msg_crlf:       db 13, 10, 0
msg_handed:     db 13, 10, "guest: DS:SI=", 0
msg_entry:      db " entry=", 0
boot_drive:     db 0
entry_si:       dw 0                    ; then entry_ds, for LDS
entry_ds:       dw 0

%if $ - $$ > TAG_OFFSET
  %error guest sector code overflows its tag byte
%endif
        times TAG_OFFSET - ($ - $$) db 0
tag:    db '?'
        db 0x55, 0xAA
