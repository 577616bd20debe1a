# The native runner's machine-level half: the process entry, the switch into guest code with
# the registers, flags and floating-point state of a call record, and the way back after the
# signal handler has caught the end of the call (the return to an unmapped address or a trap).
.intel_syntax noprefix
.code32

.text
.globl _start
_start:
    and esp, -16
    call oracle_main
    mov ebx, eax
    mov eax, 1                 # exit
    int 0x80

# void oracle_enter(void): runs guest code from oracle_guest (entry, registers, flags,
# control word, MXCSR, XMM0..7); returns once oracle_recover has stored the final state.
.globl oracle_enter
oracle_enter:
    push ebp
    push ebx
    push esi
    push edi
    mov oracle_host_esp, esp
    # Translated code starts every call with zeros in the eight x87 registers, empty or
    # not; the unit keeps what the last call left in them through FNINIT, so they are
    # overwritten with +0.0 first.
    fninit
    .rept 8
    fldz
    .endr
    fninit
    fldcw word ptr [oracle_guest+44]
    ldmxcsr dword ptr [oracle_guest+48]
    movups xmm0, [oracle_guest+52]
    movups xmm1, [oracle_guest+68]
    movups xmm2, [oracle_guest+84]
    movups xmm3, [oracle_guest+100]
    movups xmm4, [oracle_guest+116]
    movups xmm5, [oracle_guest+132]
    movups xmm6, [oracle_guest+148]
    movups xmm7, [oracle_guest+164]
    push dword ptr [oracle_guest+40]
    popfd
    mov eax, [oracle_guest+8]
    mov ecx, [oracle_guest+12]
    mov edx, [oracle_guest+16]
    mov ebx, [oracle_guest+20]
    mov ebp, [oracle_guest+28]
    mov esi, [oracle_guest+32]
    mov edi, [oracle_guest+36]
    mov esp, [oracle_guest+24]
    jmp dword ptr [oracle_guest+0]

# The signal handler resumes here on the host stack, with the guest's floating-point state
# still in the unit: it is saved before anything else touches it.
.globl oracle_recover
oracle_recover:
    cld
    fnsave [oracle_floating]
    stmxcsr dword ptr [oracle_floating+108]
    movups [oracle_floating+112], xmm0
    movups [oracle_floating+128], xmm1
    movups [oracle_floating+144], xmm2
    movups [oracle_floating+160], xmm3
    movups [oracle_floating+176], xmm4
    movups [oracle_floating+192], xmm5
    movups [oracle_floating+208], xmm6
    movups [oracle_floating+224], xmm7
    fninit
    mov dword ptr [esp-4], 0x1F80
    ldmxcsr dword ptr [esp-4]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

# Kernel imports: the thunk slots hold the addresses of these stubs. Stub n returns the next
# result of the call record in eax and removes the return address and the argument bytes
# of slot n, as a stdcall routine does. Neither the flags nor the guest stack below esp
# change; every other register keeps its value.
.balign 16
.globl oracle_kernel_stubs
oracle_kernel_stubs:
    .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    mov dword ptr [oracle_kernel_index], \n
    jmp oracle_kernel_common
    .balign 16, 0xCC
    .endr

oracle_kernel_common:
    mov [oracle_kernel_saved], ecx
    mov [oracle_kernel_saved+4], edx
    mov ecx, [oracle_kernel_next]
    mov eax, [oracle_kernel_results+ecx*4]
    lea ecx, [ecx+1]
    mov [oracle_kernel_next], ecx
    mov ecx, [oracle_kernel_index]
    mov ecx, [oracle_kernel_pops+ecx*4]
    mov edx, [esp]
    mov [oracle_kernel_target], edx
    lea esp, [esp+ecx+4]
    mov ecx, [oracle_kernel_saved]
    mov edx, [oracle_kernel_saved+4]
    jmp dword ptr [oracle_kernel_target]

# Return path of every signal handler.
.globl oracle_restorer
oracle_restorer:
    mov eax, 173               # rt_sigreturn
    int 0x80

.globl oracle_syscall
# long oracle_syscall(long number, long a, long b, long c, long d, long e, long f)
oracle_syscall:
    push ebp
    push ebx
    push esi
    push edi
    mov eax, [esp+20]
    mov ebx, [esp+24]
    mov ecx, [esp+28]
    mov edx, [esp+32]
    mov esi, [esp+36]
    mov edi, [esp+40]
    mov ebp, [esp+44]
    int 0x80
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

.bss
.balign 16
.globl oracle_host_esp
oracle_host_esp: .long 0
.balign 16
# entry, return address, eax..edi, flags, control word, MXCSR, XMM0..7.
.globl oracle_guest
oracle_guest: .space 180
.balign 16
# The FNSAVE image (108 bytes), MXCSR, XMM0..7.
.globl oracle_floating
oracle_floating: .space 240
.balign 4
.globl oracle_kernel_index, oracle_kernel_next, oracle_kernel_results, oracle_kernel_pops
oracle_kernel_index: .long 0
oracle_kernel_next: .long 0
oracle_kernel_saved: .long 0, 0
oracle_kernel_target: .long 0
oracle_kernel_pops: .space 4 * 8
oracle_kernel_results: .space 4 * 64

.section .note.GNU-stack, "", @progbits
