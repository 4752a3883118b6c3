; SPDX-License-Identifier: MIT
; RUNNER.COM: runs one DOS program with its standard output and standard
; error in files and records what it did, for the tests of KORVANE.COM.
;
;   RUNNER tag faults program [arguments...]
;
; Writes, next to the current directory:
;   tag.OUT  the program's standard output (handle 1)
;   tag.ERR  its standard error (handle 2)
;   tag.RC   two bytes: the exit code, then the termination type (0 for a
;            normal exit); FFh and the DOS error code when EXEC failed
;   tag.LOG  one 12-byte record per int 13h call the program made: AX, BX,
;            CX, DX and ES on entry and the flags on return (little endian)
;   tag.SEC  sector 0 of BIOS drive 80h after the run (empty if unreadable)
;
; faults is "-" or letters each followed by a decimal count:
;   Rn  the first n int 13h reads (AH=02h) fail with carry set
;   Wn  the first n writes (AH=03h) fail
;   Zn  the first n resets (AH=00h) fail
;   Pn  n paragraphs are held in a block of their own while the program
;       runs, so that DOS loads it n paragraphs (or so) higher
; Failed calls never reach the BIOS. The runner itself prints only its own
; errors and ends with exit code 0 when it could record the run.

        cpu     386
        org     100h

MAX_LOG         equ 96
RECORD_SIZE     equ 12
STACK_SIZE      equ 512

start:
        cld
        mov     sp, stack_top
        ; Keep only what the runner needs, so that EXEC has memory.
        mov     bx, image_end + 15
        shr     bx, 4
        mov     ah, 4Ah
        int     21h
        jc      fail_memory

        call    parse_tail
        jc      fail_usage

        ; Optional pad block between the runner and the program.
        mov     bx, [pad_paragraphs]
        test    bx, bx
        jz      .no_pad
        mov     ah, 48h
        int     21h
        jc      fail_memory
        mov     [pad_segment], ax
.no_pad:

        ; Output files, then handles 1 and 2 pointed at them.
        mov     si, ext_out
        call    create_tag_file
        jc      fail_files
        mov     [out_handle], ax
        mov     si, ext_err
        call    create_tag_file
        jc      fail_files
        mov     [err_handle], ax

        mov     bx, 1
        mov     ah, 45h
        int     21h
        mov     [saved_stdout], ax
        mov     bx, 2
        mov     ah, 45h
        int     21h
        mov     [saved_stderr], ax
        mov     bx, [out_handle]
        mov     cx, 1
        mov     ah, 46h
        int     21h
        mov     bx, [err_handle]
        mov     cx, 2
        mov     ah, 46h
        int     21h

        ; The int 13h hook.
        mov     ax, 3513h
        int     21h
        mov     [old13], bx
        mov     [old13 + 2], es
        mov     dx, int13_hook
        mov     ax, 2513h
        int     21h

        ; EXEC: the program inherits the environment.
        mov     [exec_tail_seg], cs
        mov     [exec_fcb1_seg], cs
        mov     [exec_fcb2_seg], cs
        push    cs
        pop     es
        mov     bx, exec_block
        mov     dx, program
        mov     [saved_ss], ss
        mov     [saved_sp], sp
        mov     ax, 4B00h
        int     21h
        ; Only CS is known to survive EXEC.
        cli
        mov     ss, [cs:saved_ss]
        mov     sp, [cs:saved_sp]
        sti
        push    cs
        pop     ds
        push    cs
        pop     es
        cld
        jnc     .ran
        mov     ah, 0FFh                ; AL holds the DOS error code
        mov     [exit_status], ax
        jmp     .restore
.ran:
        mov     ah, 4Dh
        int     21h
        mov     [exit_status], ax
.restore:
        push    ds
        lds     dx, [old13]
        mov     ax, 2513h
        int     21h
        pop     ds

        mov     bx, [saved_stdout]
        mov     cx, 1
        mov     ah, 46h
        int     21h
        mov     bx, [saved_stderr]
        mov     cx, 2
        mov     ah, 46h
        int     21h
        mov     bx, [saved_stdout]
        call    close_handle
        mov     bx, [saved_stderr]
        call    close_handle
        mov     bx, [out_handle]
        call    close_handle
        mov     bx, [err_handle]
        call    close_handle

        mov     ax, [pad_segment]
        test    ax, ax
        jz      .no_free
        mov     es, ax
        mov     ah, 49h
        int     21h
        push    cs
        pop     es
.no_free:

        mov     si, ext_rc
        mov     dx, exit_status
        mov     cx, 2
        call    write_tag_file
        jc      fail_files

        mov     si, ext_log
        mov     dx, log
        mov     cx, [log_bytes]
        call    write_tag_file
        jc      fail_files

        ; Sector 0 of drive 80h as the program left it, past the hook.
        mov     di, 3
.read_again:
        mov     ax, 0201h
        mov     cx, 0001h
        mov     dx, 0080h
        mov     bx, sector
        pushf
        call    far [old13]
        jnc     .have_sector
        xor     ax, ax
        mov     dl, 80h
        pushf
        call    far [old13]
        dec     di
        jnz     .read_again
        xor     cx, cx
        jmp     .write_sector
.have_sector:
        mov     cx, 512
.write_sector:
        mov     si, ext_sec
        mov     dx, sector
        call    write_tag_file
        jc      fail_files

        mov     ax, 4C00h
        int     21h

fail_memory:
        mov     dx, msg_memory
        jmp     fail
fail_usage:
        mov     dx, msg_usage
        jmp     fail
fail_files:
        mov     dx, msg_files
fail:
        push    cs
        pop     ds
        mov     ah, 09h
        int     21h
        mov     ax, 4C02h
        int     21h

; ---------------------------------------------------------------------------
; int 13h as the program sees it: every call is logged; scripted failures
; return carry set at once, everything else goes to the BIOS.
int13_hook:
        push    di
        mov     di, [cs:log_bytes]
        cmp     di, MAX_LOG * RECORD_SIZE
        jae     .no_room
        mov     [cs:log + di], ax
        mov     [cs:log + di + 2], bx
        mov     [cs:log + di + 4], cx
        mov     [cs:log + di + 6], dx
        mov     [cs:log + di + 8], es
        mov     word [cs:log + di + 10], 0
        add     word [cs:log_bytes], RECORD_SIZE
        jmp     .logged
.no_room:
        mov     di, 0FFFFh
.logged:
        cmp     ah, 02h
        je      .read
        cmp     ah, 03h
        je      .write
        cmp     ah, 00h
        je      .reset
        jmp     .bios
.read:
        cmp     word [cs:fail_reads], 0
        je      .bios
        dec     word [cs:fail_reads]
        jmp     .fail
.write:
        cmp     word [cs:fail_writes], 0
        je      .bios
        dec     word [cs:fail_writes]
        jmp     .fail
.reset:
        cmp     word [cs:fail_resets], 0
        je      .bios
        dec     word [cs:fail_resets]
.fail:
        mov     ax, 0400h               ; status "sector not found", 0 moved
        cmp     di, 0FFFFh
        je      .failed
        mov     word [cs:log + di + 10], 0001h
.failed:
        pop     di
        stc
        retf    2
.bios:
        pushf
        call    far [cs:old13]
        pushf                           ; the BIOS's flags, to hand back
        cmp     di, 0FFFFh
        je      .done
        push    bp
        mov     bp, sp
        push    ax
        mov     ax, [bp + 2]
        mov     [cs:log + di + 10], ax
        pop     ax
        pop     bp
.done:
        popf
        pop     di
        retf    2

; ---------------------------------------------------------------------------
; Splits the command tail into tag, faults, program and the program's own
; tail. Carry set when something is missing or malformed.
parse_tail:
        mov     si, 81h
        call    skip_blanks
        mov     di, tag
        mov     cx, 8
        call    copy_word
        jc      .bad
        call    skip_blanks
        call    parse_faults
        jc      .bad
        call    skip_blanks
        mov     di, program
        mov     cx, 79
        call    copy_word
        jc      .bad
        ; The rest, blank first as DOS passes it, becomes the program's tail.
        mov     di, exec_tail + 1
        xor     cx, cx
.rest:
        lodsb
        cmp     al, 0Dh
        je      .rest_done
        stosb
        inc     cx
        cmp     cx, 126
        jb      .rest
.rest_done:
        mov     byte [di], 0Dh
        mov     [exec_tail], cl
        clc
        ret
.bad:
        stc
        ret

skip_blanks:
        cmp     byte [si], ' '
        je      .skip
        cmp     byte [si], 09h
        jne     .done
.skip:
        inc     si
        jmp     skip_blanks
.done:
        ret

; Copies the word at SI (up to a blank or the CR) to DI, at most CX
; characters, NUL-terminated. Carry set when empty or too long.
copy_word:
        xor     dx, dx
.next:
        mov     al, [si]
        cmp     al, ' '
        je      .end
        cmp     al, 09h
        je      .end
        cmp     al, 0Dh
        je      .end
        cmp     dx, cx
        jae     .bad
        stosb
        inc     si
        inc     dx
        jmp     .next
.end:
        mov     byte [di], 0
        test    dx, dx
        jz      .bad
        clc
        ret
.bad:
        stc
        ret

parse_faults:
        cmp     byte [si], '-'
        jne     .letter
        inc     si
        clc
        ret
.letter:
        mov     al, [si]
        and     al, 0DFh                ; upper case
        mov     bx, fail_reads
        cmp     al, 'R'
        je      .count
        mov     bx, fail_writes
        cmp     al, 'W'
        je      .count
        mov     bx, fail_resets
        cmp     al, 'Z'
        je      .count
        mov     bx, pad_paragraphs
        cmp     al, 'P'
        je      .count
        ; Anything else ends the list; a blank is the only good end.
        cmp     byte [si], ' '
        je      .done
        stc
        ret
.done:
        clc
        ret
.count:
        inc     si
        xor     ax, ax
.digit:
        mov     dl, [si]
        sub     dl, '0'
        cmp     dl, 9
        ja      .stored
        imul    ax, ax, 10
        xor     dh, dh
        add     ax, dx
        inc     si
        jmp     .digit
.stored:
        mov     [bx], ax
        jmp     .letter

; Builds tag + the extension at SI in file_name.
make_tag_name:
        push    si
        mov     si, tag
        mov     di, file_name
.tag:
        lodsb
        test    al, al
        jz      .ext
        stosb
        jmp     .tag
.ext:
        pop     si
.ext_next:
        lodsb
        stosb
        test    al, al
        jnz     .ext_next
        ret

; Creates (truncates) tag + extension SI; AX the handle, carry on failure.
create_tag_file:
        call    make_tag_name
        mov     dx, file_name
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        ret

; Writes CX bytes at DX to a new file tag + extension SI.
write_tag_file:
        push    dx
        push    cx
        call    create_tag_file
        pop     cx
        pop     dx
        jc      .done
        mov     bx, ax
        mov     ah, 40h
        int     21h
        pushf
        call    close_handle
        popf
.done:
        ret

close_handle:
        mov     ah, 3Eh
        int     21h
        ret

; ---------------------------------------------------------------------------
msg_memory      db "RUNNER: not enough memory", 0Dh, 0Ah, "$"
msg_usage       db "RUNNER tag faults program [arguments...]", 0Dh, 0Ah, "$"
msg_files       db "RUNNER: cannot write its files", 0Dh, 0Ah, "$"
ext_out         db ".OUT", 0
ext_err         db ".ERR", 0
ext_rc          db ".RC", 0
ext_log         db ".LOG", 0
ext_sec         db ".SEC", 0

fail_reads      dw 0
fail_writes     dw 0
fail_resets     dw 0
pad_paragraphs  dw 0
pad_segment     dw 0
log_bytes       dw 0
exit_status     dw 0
saved_ss        dw 0
saved_sp        dw 0
old13           dd 0
out_handle      dw 0
err_handle      dw 0
saved_stdout    dw 0
saved_stderr    dw 0

exec_block:
                dw 0                    ; inherit the environment
                dw exec_tail
exec_tail_seg   dw 0
                dw empty_fcb
exec_fcb1_seg   dw 0
                dw empty_fcb
exec_fcb2_seg   dw 0

empty_fcb       times 37 db 0

        section .bss
tag             resb 9
program         resb 80
file_name       resb 16
exec_tail       resb 128
log             resb MAX_LOG * RECORD_SIZE
sector          resb 512
                resb STACK_SIZE
stack_top:
image_end:
