; SPDX-License-Identifier: MIT
; A partition's boot sector for the preview's --follow tests. It prints
; "VBR" and what it was handed (DL, DS:SI), then, as assembled:
;   (default)     waits for a key, prints it, waits again;
;   -DCHAIN=LBA   reads sector LBA to 0000:7C00 and jumps there;
;   -DLEAVE       goes to protected mode and runs on without the BIOS
;                 (with -DHOOK_TIMER: int 1Ch hooked first, and
;                 interrupts on there);
;   -DPORT=N      goes to protected mode and reads I/O port N;
;   -DTIMEOUT=T   polls for a key for T ticks by the BIOS's count, prints
;                 "T" when none came, then waits for a key (with
;                 -DTICKS_BY_INT: reads the count by int 1Ah between its
;                 polls, and goes on polling so once T has passed, as
;                 GRUB's menu does once its countdown is gone).
bits 16
org 0x7C00
%include "protected_mode.inc"
    mov [cs:handed_dl], dl
    mov [cs:handed_si], si
    mov ax, ds
    mov [cs:handed_ds], ax
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7000
    sti
    mov si, banner
    call print
%ifdef CHAIN
    ; Relocate out of the way first: the next sector goes where this is.
    mov si, 0x7C00
    mov di, 0x0600
    mov cx, 256
    cld
    rep movsw
    jmp 0:(0x0600 + chain - $$)
chain:
    mov si, 0x0600 + packet - $$
    mov ah, 0x42
    mov dl, 0x80
    int 0x13
    jc $
    xor si, si
    jmp 0:0x7C00
packet:
    db 16, 0
    dw 1
    dw 0x7C00, 0
    dq CHAIN
%elif %isdef(LEAVE) || %isdef(PORT)
%ifdef HOOK_TIMER
    mov word [0x1C * 4], tick
    mov word [0x1C * 4 + 2], 0
%endif
    jmp protected
%elifdef TIMEOUT
%ifdef TICKS_BY_INT
    call ticks
    mov ebx, eax
%else
    mov ebx, [0x46C]
%endif
.poll:
    mov ah, 0x01
    int 0x16
    jnz .keys
%ifdef TICKS_BY_INT
    call ticks
%else
    mov eax, [0x46C]
%endif
    sub eax, ebx
    cmp eax, TIMEOUT
    jb .poll
    mov ax, 0x0E54
    int 0x10
%ifdef TICKS_BY_INT
.idle:
    mov ah, 0x01
    int 0x16
    jnz .keys
    call ticks
    jmp .idle
%endif
.keys:
    mov ah, 0x00
    int 0x16
    mov ah, 0x0E
    int 0x10
    jmp .keys
%else
.keys:
    mov ah, 0x00
    int 0x16
    mov ah, 0x0E
    int 0x10
    jmp .keys
%endif

%ifdef TICKS_BY_INT
ticks:                                  ; EAX = the tick count, by int 1Ah 00h
    xor ax, ax
    int 0x1A
    mov ax, cx
    shl eax, 16
    mov ax, dx
    ret
%endif

print:
    lodsb
    test al, al
    jz .done
    mov ah, 0x0E
    int 0x10
    jmp print
.done:
    ret

%if %isdef(LEAVE) || %isdef(PORT)
tick:
    inc word [0x600]
    iret
protected:
    cli
    enter_protected flat
bits 32
flat:
    mov ax, 0x10
    mov ds, ax
%ifdef PORT
    mov dx, PORT
    in al, dx
    jmp $
%else
%ifdef HOOK_TIMER
    sti
%endif
.forever:
    inc eax
    jmp .forever
%endif
    flat_gdt
bits 16
%endif

banner: db "VBR", 0
handed_dl: db 0
handed_ds: dw 0
handed_si: dw 0
    times 510 - ($ - $$) db 0
    dw 0xAA55
