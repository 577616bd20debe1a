// The runtime's own assembly: the switches of the x87 unit and MXCSR between guest and host
// state, and the locked read-modify-write routines. Leaf routines without a frame, host
// calling convention. An area is 112 bytes: the 108-byte FNSAVE image (the 32-bit layout,
// which is what FNSAVE without REX.W stores in 64-bit mode) followed by the MXCSR.
    .intel_syntax noprefix
    .text

.macro routine name
    .globl \name
    .type \name, @function
    .p2align 4
\name:
.endm

.macro end_routine name
    .size \name, . - \name
.endm

// enter_guest_x87(guest area, host area)
routine enter_guest_x87
    .cfi_startproc
    fnsave [rsi]
    stmxcsr dword ptr [rsi + 108]
    frstor [rdi]
    ldmxcsr dword ptr [rdi + 108]
    ret
    .cfi_endproc
end_routine enter_guest_x87

// leave_guest_x87(guest area, host area)
routine leave_guest_x87
    .cfi_startproc
    fnsave [rdi]
    stmxcsr dword ptr [rdi + 108]
    frstor [rsi]
    ldmxcsr dword ptr [rsi + 108]
    ret
    .cfi_endproc
end_routine leave_guest_x87

// snapshot_x87_state(area): FNSAVE re-initialises the unit, so the image is loaded back.
routine snapshot_x87_state
    .cfi_startproc
    fnsave [rdi]
    frstor [rdi]
    ret
    .cfi_endproc
end_routine snapshot_x87_state

.macro exchange name, width, accumulator
routine \name
    .cfi_startproc
    mov eax, esi
    xchg \width ptr [rdi], \accumulator
    ret
    .cfi_endproc
end_routine \name
.endm

.macro fetch_add name, width, accumulator
routine \name
    .cfi_startproc
    mov eax, esi
    lock xadd \width ptr [rdi], \accumulator
    ret
    .cfi_endproc
end_routine \name
.endm

.macro compare_exchange name, width, desired
routine \name
    .cfi_startproc
    mov eax, esi
    lock cmpxchg \width ptr [rdi], \desired
    ret
    .cfi_endproc
end_routine \name
.endm

    exchange atomic_exchange_u8, byte, al
    exchange atomic_exchange_u16, word, ax
    exchange atomic_exchange_u32, dword, eax
    fetch_add atomic_fetch_add_u8, byte, al
    fetch_add atomic_fetch_add_u16, word, ax
    fetch_add atomic_fetch_add_u32, dword, eax
    compare_exchange atomic_compare_exchange_u8, byte, dl
    compare_exchange atomic_compare_exchange_u16, word, dx
    compare_exchange atomic_compare_exchange_u32, dword, edx

    .section .note.GNU-stack, "", @progbits
