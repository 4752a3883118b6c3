; SPDX-License-Identifier: MIT
; Sector 0 for the vector table's tests: each part leaves its finding at
; 0000:0600 + 2n and the run ends with cli; hlt.
;   600: the hooked int 10h handler ran (1), and chained to the BIOS's
;   602: AX after a far call through vector 10h (the teletype keeps AX)
;   604: 0DEDEh from the program's own divide error handler
;   606: the IP the divide error pushed (the faulting div)
;   608: 0ABCDh after entering int 1Ah's stub by retf (popf; retf style)
;   60A: timer interrupts seen by a hooked int 1Ch handler
;   60C: the key read from the BIOS's buffer itself after int 16h 01h
;   60E: 0BEEFh from the program's own invalid opcode handler
bits 16
org 0x7C00
start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7000
    ; A hook on int 10h that counts, then goes on to the BIOS's handler.
    mov ax, [0x40]
    mov [old10], ax
    mov ax, [0x42]
    mov [old10 + 2], ax
    mov word [0x40], hook10
    mov word [0x42], 0
    mov ax, 0x0E48               ; 'H' through the hook
    int 0x10
    ; A far call through the vector the hook replaced.
    mov ax, 0x0E46               ; 'F'
    pushf
    call far [old10]
    mov [0x602], ax
    ; A divide error, to the program's own handler.
    mov word [0x00], divide_error
    mov word [0x02], 0
    xor cx, cx
    mov ax, 5
faulting_div:
    div cl
    mov [0x604], ax
    ; The BIOS entered the way a thunk does it: a frame as int makes it,
    ; then a far return to the handler.
    pushf
    push cs
    push word after_thunk
    push word [0x1A * 4 + 2]
    push word [0x1A * 4]
    mov ah, 0x00                 ; read the tick count
    retf
after_thunk:
    mov word [0x608], 0xABCD
    ; The timer's user hook, while the CPU sleeps.
    mov word [0x1C * 4], tick
    mov word [0x1C * 4 + 2], 0
    sti
.sleep:
    hlt
    cmp word [0x60A], 3
    jb .sleep
    cli
    mov word [0x1C * 4], 0xF01C  ; as the BIOS had it
    mov word [0x1C * 4 + 2], 0xF000
    ; A key waiting: the BIOS's buffer holds it.
    mov ah, 0x01
    int 0x16
    mov bx, [0x41A]              ; head
    mov ax, [0x400 + bx]
    mov [0x60C], ax
    ; An invalid opcode, to the program's own handler.
    mov word [0x06 * 4], invalid_opcode
    mov word [0x06 * 4 + 2], 0
    ud2
    cli
    hlt

hook10:
    inc word [0x600]
    jmp far [cs:old10]

divide_error:
    push bp
    mov bp, sp
    mov ax, [bp + 2]
    mov [0x606], ax
    add word [bp + 2], 2         ; past the div
    mov ax, 0xDEDE
    pop bp
    iret

tick:
    inc word [0x60A]
    iret

invalid_opcode:
    mov word [0x60E], 0xBEEF
    cli
    hlt

old10: dd 0
    times 510 - ($ - $$) db 0
    dw 0xAA55
