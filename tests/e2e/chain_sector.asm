; SPDX-License-Identifier: MIT
; chain_sector.asm - a minimal master boot record for the end-to-end tests.
;
; Starts the first partition whose boot flag is 0x80 by the CHS address in
; its partition-table entry, the way the menu does, with no menu and no
; changes to the disk. It lets the tests check an image's geometry (that the
; BIOS reads the sector that the table's CHS fields name) independently of
; the menu program. Prints "chain: Rd" or "chain: none" when it cannot.

        bits 16
        org 0x0600

LOAD_BASE       equ 0x7C00
TABLE           equ 0x07BE              ; partition table of the relocated copy

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, LOAD_BASE
        sti
        mov si, LOAD_BASE
        mov di, 0x0600
        mov cx, 256
        cld
        rep movsw
        jmp 0:relocated

relocated:
        mov si, TABLE
.find:
        cmp byte [si], 0x80
        je .found
        add si, 16
        cmp si, TABLE + 64
        jb .find
        mov si, msg_none
        jmp fail

.found:
        mov di, 5                       ; attempts
.read:
        mov ax, 0x0201
        mov dh, [si + 1]
        mov cx, [si + 2]
        mov dl, 0x80
        mov bx, LOAD_BASE
        int 0x13
        jnc .loaded
        xor ah, ah
        mov dl, 0x80
        int 0x13
        dec di
        jnz .read
        mov si, msg_read_error
        jmp fail
.loaded:
        mov dl, 0x80
        jmp 0:LOAD_BASE

fail:
        push si
        mov si, msg_chain
        call print_string
        pop si
        call print_string
.halt:
        hlt
        jmp .halt

print_string:
        lodsb
        test al, al
        jz .done
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        jmp print_string
.done:
        ret

msg_chain:      db "chain: ", 0
msg_read_error: db "Rd", 0
msg_none:       db "none", 0

%if $ - $$ > 0x1B8
  %error chain sector code overflows the partition table
%endif
        times 0x1B8 - ($ - $$) db 0
