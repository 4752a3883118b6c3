; SPDX-License-Identifier: MIT
; Sector 0 that turns on paging in 32-bit protected mode (the first 4 MiB
; mapped one to one by 4 KiB pages; with -DPAE, the first 2 MiB by one PAE
; page), and meets its handlers: int 30h, and two #PF, a write to 1000000h
; and a read at 1800000h, neither mapped. Each returns with iret.
;   600h  30303030h from int 30h
;   618h  'done'
;   620h  the first #PF's error code 624h  its CR2
;   628h  the second #PF's           62Ch  its CR2
bits 16
org 0x7C00
%include "protected_mode.inc"
IDT equ 0x4000
%macro gate 3                   ; vector, handler, type and attributes
    mov dword [IDT + %1 * 8], (0x08 << 16) | (%2 - $$ + 0x7C00)
    mov dword [IDT + %1 * 8 + 4], %3
%endmacro
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7000
    mov di, 0x1000              ; page tables and the IDT, zeroed
    xor eax, eax
    mov cx, 0x3400 / 4
    rep stosd
%ifdef PAE
    mov dword [0x1000], 0x2001  ; PDPT -> PD
    mov dword [0x2000], 0x0083  ; PD: 2 MiB at 0
    mov eax, cr4
    or eax, 1 << 5
    mov cr4, eax
%else
    mov dword [0x1000], 0x2003  ; PD -> page table
    mov di, 0x2000              ; page table: 1,024 pages from 0
    mov eax, 0x0003
    mov cx, 1024
.map:
    stosd
    add eax, 0x1000
    loop .map
%endif
    mov eax, 0x1000
    mov cr3, eax
    enter_protected paged, 0x80000001
bits 32
paged:
    mov ax, 0x10
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, 0x90000
    gate 0x0E, pagefault, 0x8E00
    gate 0x30, handler30, 0x8E00
    lidt [idtr]
    int 0x30
    mov edi, 0x620
    mov ebx, 0x01000000
    mov [ebx], eax              ; #PF
    mov ebx, 0x01800000
    mov eax, [ebx]              ; #PF
    mov dword [0x618], 'done'
    cli
    hlt

handler30:
    mov dword [0x600], 0x30303030
    iret
pagefault:
    pop dword [edi]
    mov eax, cr2
    mov [edi + 4], eax
    add edi, 8
    add dword [esp], 2          ; past the access
    iret

    flat_gdt
idtr:
    dw 0x31 * 8 - 1
    dd IDT
    times 510 - ($ - $$) db 0
    dw 0xAA55
