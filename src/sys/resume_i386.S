/* setjmp/longjmp that keep the SEH chain sound (see resume.h).
   ResumePoint: 0 ebx, 4 esi, 8 edi, 12 ebp, 16 esp, 20 eip, 24 seh_head. */
        .text
        .globl  _resume_arm
_resume_arm:
        movl    4(%esp), %eax
        movl    %ebx, 0(%eax)
        movl    %esi, 4(%eax)
        movl    %edi, 8(%eax)
        movl    %ebp, 12(%eax)
        leal    4(%esp), %ecx           /* stack pointer after our return */
        movl    %ecx, 16(%eax)
        movl    (%esp), %ecx            /* return address */
        movl    %ecx, 20(%eax)
        movl    %fs:0, %ecx             /* head of the SEH chain */
        movl    %ecx, 24(%eax)
        xorl    %eax, %eax
        ret

        .globl  _resume_jump
_resume_jump:
        movl    4(%esp), %eax
        movl    %eax, resume_target
        movl    8(%esp), %eax
        movl    %eax, resume_code
        /* RtlUnwind(TargetFrame, TargetIp, ExceptionRecord, ReturnValue) calls and
           removes every SEH frame above the saved head, then continues at TargetIp. */
        pushl   $0
        pushl   $0
        pushl   $1f
        movl    resume_target, %eax
        pushl   24(%eax)
        call    _RtlUnwind@16
1:      /* RtlUnwind may clobber every register: reload from memory. */
        movl    resume_target, %eax
        movl    0(%eax), %ebx
        movl    4(%eax), %esi
        movl    8(%eax), %edi
        movl    12(%eax), %ebp
        movl    16(%eax), %esp
        movl    24(%eax), %ecx
        movl    %ecx, %fs:0
        movl    20(%eax), %ecx
        movl    resume_code, %eax
        jmp     *%ecx

        .bss
        .balign 4
resume_target:  .space 4
resume_code:    .space 4
