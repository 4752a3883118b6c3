// SPDX-License-Identifier: MIT
// Start-up of KORVANE.COM. DOS loads the file at offset 0100h of a segment
// that holds the PSP at offset 0, and enters it with CS = DS = ES = SS and
// SP near the top of the 64 KiB segment (lower when less memory is free).
//
// The compiled C++ is 32-bit code with operand-size prefixes, so nothing
// but 8086 instructions may run before the CPU and FPU checks. Functions
// compiled with -m16 return with a 32-bit return address: call them with
// calll.
        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cld

        // A 386 or later: on an 8086/186 flag bits 12-15 cannot be cleared,
        // on a 286 in real mode bits 12-14 cannot be set.
        pushf
        pop     %ax
        mov     %ax, %cx
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      .Lneed_386
        mov     %cx, %ax
        or      $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %cx
        popf
        test    $0x7000, %ax
        jz      .Lneed_386

        // An x87: after FNINIT the status word reads back as zero and the
        // control word as 037Fh. Without one, nothing is stored.
        fninit
        movw    $0x5A5A, fpu_probe
        fnstsw  fpu_probe
        cmpw    $0, fpu_probe
        jne     .Lneed_386
        fnstcw  fpu_probe
        movw    fpu_probe, %ax
        and     $0x103F, %ax
        cmp     $0x003F, %ax
        jne     .Lneed_386
        // Round every x87 result to 53 bits, as the host's SSE arithmetic
        // does, so that both builds compute the same doubles (with 64 bits,
        // a product just below a whole number of ticks stays below it
        // here and rounds up to it there).
        fldcw   fpu_double_precision

        // Code, data, bss and at least 4 KiB of stack in this one segment.
        mov     %sp, %ax
        cmp     $__stack_floor, %ax
        jb      .Lno_memory

        // From here on the CPU is a 386: clear the upper halves the
        // compiled code relies on, zero the bss, run static constructors.
        movzwl  %sp, %esp
        xorl    %ebp, %ebp
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb

        movl    $__init_array_start, %esi
.Lnext_constructor:
        cmpl    $__init_array_end, %esi
        jae     .Lconstructed
        pushl   %esi
        calll   *(%si)
        popl    %esi
        addl    $4, %esi
        jmp     .Lnext_constructor
.Lconstructed:

        calll   dos_main
        // The exit code in AL.
        mov     $0x4C, %ah
        int     $0x21

.Lneed_386:
        mov     $msg_need_386, %dx
        jmp     .Lfail
.Lno_memory:
        mov     $msg_no_memory, %dx
.Lfail:
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

        .section .rodata.start, "a"
msg_need_386:
        .ascii  "KORVANE needs a 386 or later with a math coprocessor (x87).\r\n$"
msg_no_memory:
        .ascii  "Not enough memory to run KORVANE.\r\n$"
        .balign 2
fpu_double_precision:
        .word   0x027F                  // all exceptions masked, 53 bits, nearest

        .section .data.start, "aw"
        .balign 2
fpu_probe:
        .word   0

        .section .note.GNU-stack, "", @progbits
