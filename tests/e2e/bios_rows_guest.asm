; SPDX-License-Identifier: MIT
; bios_rows_guest.asm - sector 0 of the disk that runs the BIOS rows on a
; real BIOS (bios_rows_test.py).
;
; Loads the rows from ROWS_LBA (by int 13h AH=42h) to ROWS_SEGMENT:0000 and
; runs each: the timer's interrupt masked and A20 on, the eight text pages
; blank, the CMOS registers and the memory the row lists set, its registers
; loaded; then it calls its code (what the row
; runs before the interrupt, the int, then retf) at 0000:7E00 with SS:SP
; 0000:7000, and report on port E9h (QEMU's debugcon):
;   A5h, EAX EBX ECX EDX ESI EDI (32 bits each), FLAGS DS ES (16 bits),
;   then the byte at each linear address the row checks.
; At the end it writes to port F4h (QEMU's isa-debug-exit), which ends QEMU.
; A failed load reports 5Ah, AH.
;
; The rows, little-endian: a 16-bit count, then for each row
;   u8 code length, the code;
;   EAX EBX ECX EDX ESI EDI EBP (u32), DS ES FLAGS (u16);
;   u8 count, pairs of (CMOS register, value);
;   u8 count, blocks of (u32 linear address, u16 length, bytes);
;   u8 count, u32 linear addresses to report.
;
; Assembled with nasm -f bin into one 512-byte sector.

        bits 16
        org 0x7C00

ROWS_LBA        equ 4096
ROWS_SECTORS    equ 127
ROWS_SEGMENT    equ 0x2000
CODE            equ 0x7E00
VARIABLES       equ 0x7F00
STACK           equ 0x7000
DEBUGCON        equ 0xE9
DEBUG_EXIT      equ 0xF4

start:
        cli
        cld
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, STACK
        mov si, packet
        mov ah, 0x42
        int 0x13
        jnc .loaded
        mov al, 0x5A
        out DEBUGCON, al
        mov al, ah
        out DEBUGCON, al
        jmp finish
.loaded:
        mov ax, ROWS_SEGMENT
        mov fs, ax
        mov ax, [fs:0]
        mov [rows_left], ax
        mov word [next], 2

next_row:
        cmp word [rows_left], 0
        je finish
        dec word [rows_left]
        mov ax, ROWS_SEGMENT
        mov fs, ax
        call machine_state
        ; Eight blank pages of text, as the machine starts.
        mov ax, 0xB800
        mov es, ax
        xor di, di
        mov ax, 0x0720
        mov cx, 8 * 2048
        rep stosw
        mov si, [next]
        ; The code, at 0000:7E00.
        xor ax, ax
        mov es, ax
        mov cl, [fs:si]
        inc si
        xor ch, ch
        mov di, CODE
        fs rep movsb
        ; The registers.
        mov cx, regs_end - regs_in
        mov di, regs_in
        fs rep movsb
        ; CMOS registers, written with the clock's updates held (register
        ; 0Bh, bit 7).
        mov bl, 0x80
        call cmos_set_bit
        mov cl, [fs:si]
        inc si
.cmos:
        test cl, cl
        jz .cmos_done
        mov al, [fs:si]
        out 0x70, al
        mov al, [fs:si + 1]
        out 0x71, al
        add si, 2
        dec cl
        jmp .cmos
.cmos_done:
        mov bl, 0
        call cmos_set_bit
        ; Memory.
        mov bl, [fs:si]
        inc si
.memory:
        test bl, bl
        jz .memory_done
        call linear_es_di
        mov cx, [fs:si]
        add si, 2
        fs rep movsb
        dec bl
        jmp .memory
.memory_done:
        ; The addresses to report, for afterwards.
        xor ah, ah
        mov al, [fs:si]
        inc si
        mov [checks], ax
        mov [checks_at], si
        shl ax, 2
        add si, ax
        mov [next], si

        ; The row itself.
        push word [r_flags]
        mov eax, [r_eax]
        mov ebx, [r_ebx]
        mov ecx, [r_ecx]
        mov edx, [r_edx]
        mov esi, [r_esi]
        mov edi, [r_edi]
        mov ebp, [r_ebp]
        mov es, [r_es]
        mov ds, [r_ds]
        popf
        call 0x0000:CODE
        pushf
        mov [cs:o_eax], eax
        mov [cs:o_ebx], ebx
        mov [cs:o_ecx], ecx
        mov [cs:o_edx], edx
        mov [cs:o_esi], esi
        mov [cs:o_edi], edi
        mov [cs:o_ds], ds
        mov [cs:o_es], es
        pop word [cs:o_flags]
        cli
        cld
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, STACK
        mov ax, ROWS_SEGMENT
        mov fs, ax

        ; The report.
        mov al, 0xA5
        out DEBUGCON, al
        mov si, out_regs
        mov cx, out_end - out_regs
.regs_out:
        lodsb
        out DEBUGCON, al
        loop .regs_out
        mov si, [checks_at]
        mov bx, [checks]
.check:
        test bx, bx
        jz next_row
        call linear_es_di
        mov al, [es:di]
        out DEBUGCON, al
        dec bx
        jmp .check

finish:
        xor al, al
        out DEBUG_EXIT, al
.halt:
        hlt
        jmp .halt

; The timer's interrupt masked, so that the tick count moves only when a
; row moves it (as in the model), even where SeaBIOS enables interrupts
; inside a service; and the A20 gate on (port 92h and the keyboard
; controller's), as the machine starts.
machine_state:
        in al, 0x21
        or al, 0x01
        out 0x21, al
        in al, 0x92
        or al, 0x02
        and al, 0xFE
        out 0x92, al
        mov al, 0xD1                    ; the controller's output port as
        out 0x64, al                    ; QEMU starts it: A20 on, no reset
        mov al, 0xCF
        out 0x60, al
        ret

; ES:DI = the linear address at FS:SI; SI past it.
linear_es_di:
        mov eax, [fs:si]
        add si, 4
        mov di, ax
        and di, 0x000F
        shr eax, 4
        mov es, ax
        ret

; CMOS register 0Bh's bit 7 (the clock's updates held) set to BL.
cmos_set_bit:
        mov al, 0x0B
        out 0x70, al
        in al, 0x71
        and al, 0x7F
        or al, bl
        mov ah, al
        mov al, 0x0B
        out 0x70, al
        mov al, ah
        out 0x71, al
        ret

packet:
        db 16, 0
        dw ROWS_SECTORS
        dw 0, ROWS_SEGMENT
        dq ROWS_LBA

        times 510 - ($ - $$) db 0
        dw 0xAA55

; The guest's variables, after the row's code at 0000:7E00.
        absolute VARIABLES
rows_left:      resw 1
next:           resw 1
checks:         resw 1
checks_at:      resw 1

regs_in:
r_eax:          resd 1
r_ebx:          resd 1
r_ecx:          resd 1
r_edx:          resd 1
r_esi:          resd 1
r_edi:          resd 1
r_ebp:          resd 1
r_ds:           resw 1
r_es:           resw 1
r_flags:        resw 1
regs_end:

out_regs:
o_eax:          resd 1
o_ebx:          resd 1
o_ecx:          resd 1
o_edx:          resd 1
o_esi:          resd 1
o_edi:          resd 1
o_flags:        resw 1
o_ds:           resw 1
o_es:           resw 1
out_end:
