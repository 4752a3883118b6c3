; SPDX-License-Identifier: MIT
; Sector 0 for the CPU's own test: code that writes to its own page.
;   AL: 42h, from an immediate the instruction before it rewrote;
;   BX: 150, from a loop that writes its data beside its code on every
;       round and rewrites its own add from 1 to 2 halfway (50 + 2 * 50);
;   DX: 0C0DEh, from a routine copied over itself with rep movsb;
;   BP: 0C0DEh, from a routine of two blocks copied to 0000:0600, run,
;       and copied over there with another (no block of it running).
; The run ends with cli; hlt.
bits 16
org 0x7C00
start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov byte [patched + 1], 0x42
patched:
    mov al, 0x00
    xor bx, bx
    mov cx, 100
.round:
    mov [data], cx
.add_one:
    add bx, 1
    cmp cx, 51
    jne .next
    mov byte [.add_one + 2], 2
.next:
    loop .round
    push ax
    call routine                 ; as it was first
    mov si, new_routine
    mov di, routine
    mov cx, new_routine_end - new_routine
    cld
    rep movsb
    call routine                 ; as it is now
    mov si, pair
    call copy_pair
    call PAIR_AT                 ; leaves BP = 0BADh, its blocks translated
    mov si, new_pair
    call copy_pair
    call PAIR_AT
    pop ax
    cli
    hlt

routine:
    mov dx, 0xBAD
    ret
    times 8 db 0x90

new_routine:
    mov dx, 0xC0DE
    ret
new_routine_end:

PAIR_AT equ 0x0600

copy_pair:
    mov di, PAIR_AT
    mov cx, pair_end - pair
    rep movsb
    ret

; A jump to its second block, 16 bytes on; its copy runs at PAIR_AT.
pair:
    jmp short .second
    times 16 - ($ - pair) db 0x90
.second:
    mov bp, 0xBAD
    ret
pair_end:
new_pair:
    jmp short .second
    times 16 - ($ - new_pair) db 0x90
.second:
    mov bp, 0xC0DE
    ret

data: dw 0

    times 510 - ($ - $$) db 0
    dw 0xAA55
