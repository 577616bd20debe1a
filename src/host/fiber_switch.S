// The fiber switch and the first frame of a new fiber (System V x86-64).
//
// A parked fiber's stack pointer addresses this frame, 16-byte aligned:
//   +0  MXCSR (4 bytes), +4 x87 control word (2 bytes), 2 bytes unused
//   +8  r15, +16 r14, +24 r13, +32 r12, +40 rbx, +48 rbp
//   +56 return address
// The floating-point control state is always stored, so that a fiber's own values are in
// its frame whenever it is parked; it is loaded only for a target that switches it.

    .text

// void qorn_fiber_switch(void** save_stack_pointer, void* target_stack_pointer,
//                        int load_float_state, void** running, void* target)
// `target` is stored into `running` only once the stack pointer has moved to the target's
// stack: until then a fault on the stack being left belongs to the fiber that leaves.
    .globl qorn_fiber_switch
    .type qorn_fiber_switch, @function
    .p2align 4
qorn_fiber_switch:
    .cfi_startproc
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbp, 0
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbx, 0
    pushq %r12
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r12, 0
    pushq %r13
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r13, 0
    pushq %r14
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r14, 0
    pushq %r15
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r15, 0
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    // Both stacks hold the same frame, so the unwind rules stay true across the exchange.
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    movq %r8, (%rcx)
    testl %edx, %edx
    jz 1f
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
1:
    addq $8, %rsp
    .cfi_adjust_cfa_offset -8
    popq %r15
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r15
    popq %r14
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r14
    popq %r13
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r13
    popq %r12
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r12
    popq %rbx
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbx
    popq %rbp
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbp
    // An indirect jump rather than ret: the return goes to another fiber's call site, which
    // the processor's return predictor would miss on every switch.
    popq %rcx
    .cfi_adjust_cfa_offset -8
    .cfi_register %rip, %rcx
    jmp *%rcx
    .cfi_endproc
    .size qorn_fiber_switch, . - qorn_fiber_switch

// The return address of a new fiber's first frame: rbx holds the fiber and r12 the routine
// that runs it, which never returns. The stack pointer is 16-byte aligned here, so the call
// gives that routine the alignment the ABI promises at a function's entry.
    .globl qorn_fiber_start
    .type qorn_fiber_start, @function
    .p2align 4
qorn_fiber_start:
    .cfi_startproc
    // Nothing called this frame: unwinders and debuggers stop here.
    .cfi_undefined rip
    movq %rbx, %rdi
    call *%r12
    ud2
    .cfi_endproc
    .size qorn_fiber_start, . - qorn_fiber_start

    .section .note.GNU-stack, "", @progbits
