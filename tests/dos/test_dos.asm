; SPDX-License-Identifier: MIT
; The test DOS: just enough of DOS to run KORVANE.COM on a real BIOS, for
; the tests only (never shipped). It is a boot sector and a loader on a
; 1.44 MB floppy image that the BIOS boots as drive 00h; the disk under
; test is BIOS drive 80h.
;
; Floppy layout, in 512-byte sectors counted from 0:
;   0        this boot sector; it loads the rest of this file (sectors 1-15)
;   16-23    the script: "TDOS", the program's size in sectors and bytes,
;            then the entries to carry out in order
;   24-      the program (a .COM file)
;
; Entries of the script:
;   01h, segment (word), tail length (byte), tail: run the program with
;        its PSP at that segment and that command tail
;   02h, count (byte), count x (AX, BX, CX, DX, ES) words: make these
;        int 13h calls, to see what the BIOS answers
;   00h: the end
;
; Everything goes to COM1 as lines of text:
;   TEST DOS                    the loader is running
;   RUN n                       entry n (from 0) starts the program
;   OUT h <hex>                 the program wrote these bytes to handle h
;   I13 <AX BX CX DX SI DI BP ES DS> > <the same> <flags>
;                               one int 13h call: registers on entry, then
;                               as the BIOS left them and its flags
;   BUF <hex>                   after a probe read: the 512 bytes at ES:BX
;   EXIT nn                     the program ended with this exit code
;   UNKNOWN ...                 the program asked for a service this DOS
;                               does not offer; its run ends there
;   FAULT nn at CS:IP           a CPU exception ended the run
;   SECTOR <hex>                sector 0 of drive 80h after the run
;   END                         the script is done
; Numbers are hexadecimal.

        cpu     386
        bits    16
        org     7C00h

LOADER_SECTORS  equ 16
SCRIPT_LBA      equ 16
SCRIPT_SECTORS  equ 8
PROGRAM_LBA     equ 24
FLOPPY_SPT      equ 18
FLOPPY_HEADS    equ 2
; The program is kept as read at 8000:0000 and copied for every run to its
; segment, which must end below it: the PSP says memory ends there.
PRISTINE_SEG    equ 8000h
MEMORY_TOP      equ 8000h
ENV_SEG         equ 0060h
SCRIPT          equ 0A000h
SECTOR_BUF      equ 0B000h
COM1            equ 3F8h

boot:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 7C00h
        sti
        cld
        jmp     0:.normalised
.normalised:
        mov     [boot_drive], dl
        mov     si, 3
.again:
        ; All of the loader lies on track 0, head 0.
        mov     ax, 0200h + LOADER_SECTORS - 1
        mov     cx, 0002h
        xor     dh, dh
        mov     dl, [boot_drive]
        mov     bx, 7E00h
        int     13h
        jnc     loader
        xor     ax, ax
        mov     dl, [boot_drive]
        int     13h
        dec     si
        jnz     .again
.stop:
        hlt
        jmp     .stop

boot_drive      db 0
        times   510 - ($ - $$) db 0
        dw      0AA55h

; ---------------------------------------------------------------------------
loader:
        call    serial_init
        mov     si, msg_hello
        call    put_str

        mov     bx, SCRIPT
        mov     ax, SCRIPT_LBA
        mov     cx, SCRIPT_SECTORS
        call    read_floppy
        jc      floppy_failed
        cmp     dword [SCRIPT], "TDOS"
        jne     script_bad

        mov     ax, PRISTINE_SEG
        mov     es, ax
        xor     bx, bx
        mov     ax, PROGRAM_LBA
        mov     cx, [SCRIPT + 4]
        call    read_floppy
        jc      floppy_failed
        push    cs
        pop     es

        ; A minimal environment: no variables, then the program's name.
        mov     ax, ENV_SEG
        mov     es, ax
        xor     di, di
        mov     si, environment
        mov     cx, environment_end - environment
        rep movsb
        push    cs
        pop     es

        ; The vectors: int 13h through the log, DOS's own, CPU faults.
        mov     eax, [13h * 4]
        mov     [old13], eax
        cli
        mov     word [13h * 4], int13_hook
        mov     word [13h * 4 + 2], 0
        mov     word [20h * 4], int20
        mov     word [20h * 4 + 2], 0
        mov     word [21h * 4], int21
        mov     word [21h * 4 + 2], 0
        mov     word [00h * 4], fault00
        mov     word [00h * 4 + 2], 0
        mov     word [06h * 4], fault06
        mov     word [06h * 4 + 2], 0
        sti

        mov     si, SCRIPT + 8
next_entry:
        lodsb
        cmp     al, 1
        je      run_entry
        cmp     al, 2
        je      probe_entry
        test    al, al
        jnz     script_bad
        mov     si, msg_end
        call    put_str
        ; QEMU's isa-debug-exit, when there is one, ends the machine here
        ; with exit status (10h << 1) | 1, which QEMU's own errors never
        ; give; otherwise the test ends it once it has read END.
        mov     al, 10h
        out     0F4h, al
.idle:
        hlt
        jmp     .idle

floppy_failed:
        mov     si, msg_floppy
        call    put_str
        jmp     next_entry.idle
script_bad:
        mov     si, msg_script
        call    put_str
        jmp     next_entry.idle

; ---------------------------------------------------------------------------
; Entry 01h: one run of the program.
run_entry:
        lodsw
        mov     [program_seg], ax
        mov     es, ax

        ; The program, fresh: a run changes its own data.
        push    si
        push    ds
        mov     cx, [SCRIPT + 6]
        mov     ax, PRISTINE_SEG
        mov     ds, ax
        xor     si, si
        mov     di, 100h
        rep movsb
        pop     ds

        ; The PSP as DOS builds it for a .COM: int 20h at 0, the end of the
        ; program's memory, the environment, two empty FCBs and the tail.
        xor     di, di
        xor     ax, ax
        mov     cx, 80h
        rep stosw
        mov     word [es:00h], 20CDh
        mov     word [es:02h], MEMORY_TOP
        mov     word [es:2Ch], ENV_SEG
        mov     al, ' '
        mov     di, 5Dh
        mov     cx, 11
        rep stosb
        mov     di, 6Dh
        mov     cx, 11
        rep stosb
        pop     si
        lodsb
        mov     [es:80h], al
        movzx   cx, al
        mov     di, 81h
        rep movsb
        mov     byte [es:di], 0Dh
        mov     [script_pos], si

        mov     si, msg_run
        call    put_str
        mov     al, [entry_number]
        call    put_hex_byte
        call    put_newline
        inc     byte [entry_number]

        ; A word of 0 on top of the stack: a RET from the program reaches
        ; the int 20h at PSP:0000, as under DOS.
        mov     word [es:0FFFEh], 0
        mov     [loader_sp], sp
        mov     ax, es
        cli
        mov     ss, ax
        mov     sp, 0FFFEh
        sti
        push    ax
        push    word 100h
        ; The upper halves of the 32-bit registers are not cleared by DOS
        ; either: the program must not count on them.
        mov     eax, 0A5A50000h
        mov     ebx, 0A5A50000h
        mov     ecx, 0A5A500FFh
        mov     dx, ss
        or      edx, 0A5A50000h
        mov     esi, 0A5A50100h
        mov     edi, 0A5A5FFFEh
        mov     ebp, 0A5A5091Ch
        mov     ds, dx
        mov     es, dx
        retf

; Back from a run (exit, an unknown call or a fault): the loader's stack.
end_of_run:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, [loader_sp]
        sti
        movzx   esp, sp
        cld
        call    dump_sector0
        mov     si, [script_pos]
        jmp     next_entry

; Sector 0 of drive 80h straight from the BIOS, three tries with a reset
; between them.
dump_sector0:
        mov     di, 3
.again:
        mov     ax, 0201h
        mov     cx, 0001h
        mov     dx, 0080h
        mov     bx, SECTOR_BUF
        pushf
        call    far [old13]
        jnc     .read
        xor     ax, ax
        mov     dl, 80h
        pushf
        call    far [old13]
        dec     di
        jnz     .again
        mov     si, msg_sector_failed
        jmp     put_str
.read:
        mov     si, msg_sector
        call    put_str
        mov     si, SECTOR_BUF
        mov     cx, 512
        call    put_hex_bytes
        jmp     put_newline

; ---------------------------------------------------------------------------
; Entry 02h: int 13h calls of the script's own, through the log.
probe_entry:
        lodsb
        movzx   cx, al
.call:
        jcxz    .done
        push    cx
        mov     ax, [si + 8]
        mov     es, ax
        mov     ax, [si]
        mov     bx, [si + 2]
        mov     cx, [si + 4]
        mov     dx, [si + 6]
        push    si
        ; Known values, to see which of them the BIOS changes.
        mov     si, 5151h
        mov     di, 0D1D1h
        mov     bp, 0B9B9h
        int     13h
        pop     si
        push    cs
        pop     ds
        ; A read: what landed in the buffer (ES:BX as given).
        cmp     byte [si + 1], 02h
        jne     .next
        push    si
        mov     si, msg_buf
        call    put_str
        pop     si
        push    si
        push    ds
        mov     bx, [si + 2]
        mov     ds, [si + 8]
        mov     si, bx
        mov     cx, 512
        call    put_hex_bytes
        pop     ds
        pop     si
        call    put_newline
.next:
        push    cs
        pop     es
        add     si, 10
        pop     cx
        dec     cx
        jmp     .call
.done:
        jmp     next_entry

; ---------------------------------------------------------------------------
; int 21h: the services KORVANE.COM uses; anything else ends the run.
int21:
        cmp     ah, 40h
        je      dos_write
        cmp     ah, 09h
        je      dos_print
        cmp     ah, 2Ah
        je      dos_date
        cmp     ah, 4Ch
        je      dos_exit
        test    ah, ah
        jz      int20
        jmp     dos_unknown

int20:
        xor     al, al
dos_exit:
        push    ax
        push    cs
        pop     ds
        mov     si, msg_exit
        call    put_str
        pop     ax
        call    put_hex_byte
        call    put_newline
        jmp     end_of_run

; AH=40h: CX bytes at DS:DX to handle BX (1 or 2); AX = CX, carry clear.
dos_write:
        cmp     bx, 1
        je      .handle
        cmp     bx, 2
        jne     dos_unknown
.handle:
        pushad
        mov     si, msg_out
        call    put_str
        mov     al, bl
        call    put_hex_digit
        mov     al, ' '
        call    put_char
        mov     si, dx
        call    put_hex_bytes
        call    put_newline
        popad
        mov     ax, cx
        sti
        clc
        retf    2

; AH=09h: the text at DS:DX up to '$' to standard output.
dos_print:
        pushad
        mov     si, msg_out
        call    put_str
        mov     al, '1'
        call    put_char
        mov     al, ' '
        call    put_char
        mov     si, dx
.next:
        lodsb
        cmp     al, '$'
        je      .done
        call    put_hex_byte
        jmp     .next
.done:
        call    put_newline
        popad
        mov     al, '$'
        iret

; AH=2Ah: the date from the BIOS clock (int 1Ah AH=04h, BCD): CX = year,
; DH = month, DL = day. AL would be the day of the week; the program does
; not read it, and it is left 0.
dos_date:
        mov     ah, 04h
        int     1Ah
        jc      .no_clock
        mov     al, ch
        call    bcd_to_binary
        mov     ah, 100
        mul     ah
        push    ax
        mov     al, cl
        call    bcd_to_binary
        xor     ah, ah
        pop     cx
        add     cx, ax
        mov     al, dh
        call    bcd_to_binary
        mov     dh, al
        mov     al, dl
        call    bcd_to_binary
        mov     dl, al
        xor     al, al
        iret
.no_clock:
        push    cs
        pop     ds
        mov     si, msg_no_clock
        call    put_str
        jmp     end_of_run

bcd_to_binary:
        push    cx
        mov     cl, al
        shr     al, 4
        mov     ch, 10
        mul     ch
        and     cl, 0Fh
        add     al, cl
        pop     cx
        ret

; The call, its registers and where it came from; the run ends.
dos_unknown:
        push    bp
        mov     bp, sp
        push    ds
        push    si
        push    ax
        push    cs
        pop     ds
        mov     si, msg_unknown
        call    put_str
        pop     ax
        call    put_hex_word
        mov     si, msg_bx
        call    put_str
        mov     ax, bx
        call    put_hex_word
        mov     si, msg_cx
        call    put_str
        mov     ax, cx
        call    put_hex_word
        mov     si, msg_dx
        call    put_str
        mov     ax, dx
        call    put_hex_word
        mov     si, msg_ds
        call    put_str
        mov     ax, [bp - 2]
        call    put_hex_word
        mov     si, msg_at
        call    put_str
        mov     ax, [ss:bp + 4]         ; the caller's CS
        call    put_hex_word
        mov     al, ':'
        call    put_char
        mov     ax, [ss:bp + 2]         ; its IP, past the int 21h
        sub     ax, 2
        call    put_hex_word
        call    put_newline
        jmp     end_of_run

fault00:
        mov     al, 00h
        jmp     cpu_fault
fault06:
        mov     al, 06h
cpu_fault:
        mov     bp, sp
        push    cs
        pop     ds
        mov     si, msg_fault
        call    put_str
        call    put_hex_byte
        mov     si, msg_at
        call    put_str
        mov     ax, [ss:bp + 2]
        call    put_hex_word
        mov     al, ':'
        call    put_char
        mov     ax, [ss:bp]
        call    put_hex_word
        call    put_newline
        jmp     end_of_run

; ---------------------------------------------------------------------------
; int 13h as the program sees it: passed to the BIOS, with a line for each
; call. Changes nothing the BIOS does not.
int13_hook:
        pushad
        push    ds
        push    es
        mov     si, msg_i13
        call    put_str
        call    put_registers
        pop     es
        pop     ds
        popad
        pushf
        call    far [cs:old13]
        pushf
        pushad
        push    ds
        push    es
        mov     si, msg_then
        call    put_str
        call    put_registers
        mov     bp, sp
        mov     ax, [ss:bp + 36]        ; the BIOS's flags
        call    put_hex_word
        call    put_newline
        pop     es
        pop     ds
        popad
        popf
        retf    2

; AX BX CX DX SI DI BP ES DS from the frame that pushad, push ds, push es
; left above the return address.
put_registers:
        push    bp
        mov     bp, sp
        mov     bx, register_order
.next:
        mov     di, [cs:bx]
        test    di, di
        jz      .done
        mov     ax, [ss:bp + di]
        call    put_hex_word
        mov     al, ' '
        call    put_char
        add     bx, 2
        jmp     .next
.done:
        pop     bp
        ret

; Offsets from BP in put_registers: BP, the return address, ES, DS, then
; pushad's EDI ESI EBP ESP EBX EDX ECX EAX.
register_order  dw 36, 24, 32, 28, 12, 8, 16, 4, 6, 0

; ---------------------------------------------------------------------------
; The floppy: CX sectors from LBA AX to ES:BX, three tries each with a
; reset between them. Carry set when a sector could not be read.
read_floppy:
        jcxz    .done
        push    cx
        push    ax
        call    floppy_chs
        mov     di, 3
.again:
        push    cx
        push    dx
        mov     ax, 0201h
        int     13h
        pop     dx
        pop     cx
        jnc     .read
        push    dx
        xor     ax, ax
        int     13h
        pop     dx
        dec     di
        jnz     .again
        pop     ax
        pop     cx
        stc
        ret
.read:
        pop     ax
        pop     cx
        inc     ax
        add     bx, 512
        dec     cx
        jmp     read_floppy
.done:
        clc
        ret

; LBA AX as CH = cylinder, CL = sector, DH = head, DL = the boot drive.
floppy_chs:
        xor     dx, dx
        mov     cx, FLOPPY_SPT
        div     cx                      ; AX = track, DX = sector - 1
        mov     cl, dl
        inc     cl
        xor     dx, dx
        push    cx
        mov     cx, FLOPPY_HEADS
        div     cx                      ; AX = cylinder, DX = head
        pop     cx
        mov     ch, al
        mov     dh, dl
        mov     dl, [cs:boot_drive]
        ret

; ---------------------------------------------------------------------------
; COM1, 115200 baud, 8 data bits, no parity, 1 stop bit.
serial_init:
        mov     dx, COM1 + 3
        mov     al, 80h
        out     dx, al
        mov     dx, COM1
        mov     al, 1
        out     dx, al
        inc     dx
        xor     al, al
        out     dx, al
        mov     dx, COM1 + 3
        mov     al, 03h
        out     dx, al
        mov     dx, COM1 + 2
        mov     al, 0C7h
        out     dx, al
        mov     dx, COM1 + 4
        mov     al, 03h
        out     dx, al
        ret

; AL to COM1 once its transmitter can take it.
put_char:
        push    dx
        push    ax
        mov     dx, COM1 + 5
.wait:
        in      al, dx
        test    al, 20h
        jz      .wait
        pop     ax
        mov     dx, COM1
        out     dx, al
        pop     dx
        ret

put_newline:
        push    ax
        mov     al, 0Ah
        call    put_char
        pop     ax
        ret

; The NUL-ended text at CS:SI.
put_str:
        push    ax
.next:
        mov     al, [cs:si]
        inc     si
        test    al, al
        jz      .done
        call    put_char
        jmp     .next
.done:
        pop     ax
        ret

put_hex_word:
        push    ax
        mov     al, ah
        call    put_hex_byte
        pop     ax
put_hex_byte:
        push    ax
        shr     al, 4
        call    put_hex_digit
        pop     ax
        push    ax
        and     al, 0Fh
        call    put_hex_digit
        pop     ax
        ret

put_hex_digit:
        push    ax
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .digit
        add     al, 'A' - '0' - 10
.digit:
        call    put_char
        pop     ax
        ret

; CX bytes at DS:SI in hexadecimal.
put_hex_bytes:
        jcxz    .done
.next:
        lodsb
        call    put_hex_byte
        loop    .next
.done:
        ret

; ---------------------------------------------------------------------------
msg_hello       db "TEST DOS", 0Ah, 0
msg_end         db "END", 0Ah, 0
msg_floppy      db "UNKNOWN the floppy could not be read", 0Ah, 0
msg_script      db "UNKNOWN the script is damaged", 0Ah, 0
msg_run         db "RUN ", 0
msg_out         db "OUT ", 0
msg_exit        db "EXIT ", 0
msg_i13         db "I13 ", 0
msg_then        db "> ", 0
msg_buf         db "BUF ", 0
msg_sector      db "SECTOR ", 0
msg_sector_failed db "SECTOR unreadable", 0Ah, 0
msg_unknown     db "UNKNOWN int 21h AX=", 0
msg_bx          db " BX=", 0
msg_cx          db " CX=", 0
msg_dx          db " DX=", 0
msg_ds          db " DS=", 0
msg_at          db " at ", 0
msg_fault       db "FAULT ", 0
msg_no_clock    db "UNKNOWN int 1Ah AH=04h failed: no date", 0Ah, 0

environment     db 0, 1, 0, "A:\KORVANE.COM", 0
environment_end:

        align   4
old13           dd 0
loader_sp       dw 0
program_seg     dw 0
script_pos      dw 0
entry_number    db 0

        times   LOADER_SECTORS * 512 - ($ - $$) db 0
