; SPDX-License-Identifier: MIT
; Sector 0 that goes to 32-bit protected mode with an IDT of its own and
; meets its own handlers: int 30h through a trap gate, a divide error and a
; #GP (with its error code) through interrupt gates, int 31h through a
; 16-bit gate into 16-bit code. Each handler returns with iret and the
; program goes on. What the handlers saw is left at 0600h:
;   600h  30303030h from int 30h     604h  EFLAGS in it (IF kept)
;   608h  DEDEDEDEh from #DE         60Ch  #GP's error code
;   610h  EFLAGS in #GP (IF off)     614h  IP, CS of int 31h's 16-bit frame
;   618h  'done'
; -DMISSING=N  ends with int N instead (beyond the IDT, or 32h: not present)
; -DNO_DE      leaves the divide error without a gate
bits 16
org 0x7C00
%include "protected_mode.inc"
IDT equ 0x1000
%macro gate 4                   ; vector, selector, handler, type and attributes
    mov dword [IDT + %1 * 8], (%2 << 16) | (%3 - $$ + 0x7C00)
    mov dword [IDT + %1 * 8 + 4], %4
%endmacro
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
    mov es, ax
    mov ss, ax
    mov esp, 0x90000
    mov edi, IDT
    xor eax, eax
    mov ecx, 0x33 * 2
    rep stosd
%ifndef NO_DE
    gate 0x00, 0x08, divide, 0x8E00
%endif
    gate 0x0D, 0x08, protection, 0x8E00
    gate 0x30, 0x08, trap30, 0x8F00
    gate 0x31, 0x18, gate16, 0x8600
    gate 0x32, 0x08, trap30, 0x0E00       ; not present
    lidt [idtr]
    sti
    int 0x30
    xor edx, edx
    mov eax, 1
    xor ecx, ecx
    div ecx                     ; #DE
    mov ax, 0x2B                ; beyond the GDT: #GP(28h)
    mov es, ax
    int 0x31
%ifdef MISSING
    int MISSING
%endif
    mov dword [0x618], 'done'
    cli
    hlt

divide:
    mov dword [0x608], 0xDEDEDEDE
    add dword [esp], 2          ; past the div
    iret
protection:
    pop dword [0x60C]
    pushfd
    pop dword [0x610]
    add dword [esp], 2          ; past the mov es
    iret
trap30:
    pushfd
    pop dword [0x604]
    mov dword [0x600], 0x30303030
    iret
bits 16
gate16:
    mov ax, [esp]
    mov [0x614], ax
    mov ax, [esp + 2]
    mov [0x616], ax
    iret

    flat_gdt
idtr:
    dw 0x33 * 8 - 1
    dd IDT
    times 510 - ($ - $$) db 0
    dw 0xAA55
