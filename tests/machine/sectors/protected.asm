; SPDX-License-Identifier: MIT
; Sector 0 that goes to protected mode, writes and reads memory at 2 MiB,
; comes back to real mode and prints through the BIOS what it read: the
; BIOS answers again once the CPU is back in real mode.
bits 16
org 0x7C00
%include "protected_mode.inc"
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 0x7000
    enter_protected flat
bits 32
flat:
    mov ax, 0x10
    mov ds, ax
    mov dword [0x200000], 'PM!'
    mov eax, [0x200000]
    mov [0x600], eax
    jmp 0x18:back
bits 16
back:
    mov ax, 0x10
    mov ds, ax
    mov eax, cr0
    and al, 0xFE
    mov cr0, eax
    jmp 0:real
real:
    xor ax, ax
    mov ds, ax
    sti
    mov si, 0x600
.print:
    lodsb
    test al, al
    jz .done
    mov ah, 0x0E
    int 0x10
    jmp .print
.done:
    cli
    hlt

    flat_gdt
    times 510 - ($ - $$) db 0
    dw 0xAA55
