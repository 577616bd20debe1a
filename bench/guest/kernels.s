# The benchmark's guest kernels: small routines of the kinds game code spends its time in,
# each entered as a cdecl function. The same assembled code runs translated, natively and
# emulated. The last two are written as the game's compiler writes its routines: an ebp
# frame, ebx, esi and edi saved and restored by pushes and pops, the callee releasing its
# stack arguments with `ret N`, and a method's object pointer in ecx.
.intel_syntax noprefix
.code32
.text

# u32 kernel_checksum(const u8* data, u32 length): a multiplicative byte hash with a rotate,
# one byte per step.
.globl kernel_checksum
.balign 16
kernel_checksum:
    push esi
    push ebx
    mov esi, [esp+12]
    mov ecx, [esp+16]
    mov eax, 0x811C9DC5
    test ecx, ecx
    jz 2f
1:
    movzx edx, byte ptr [esi]
    xor eax, edx
    imul eax, eax, 0x01000193
    mov ebx, eax
    rol ebx, 5
    add eax, ebx
    inc esi
    dec ecx
    jnz 1b
2:
    pop ebx
    pop esi
    ret

# u32 kernel_copy_sort(u32* destination, const u32* source, u32 count): copies the words
# with rep movsd, sorts the copy in ascending order (insertion sort) and returns the middle
# word.
.globl kernel_copy_sort
.balign 16
kernel_copy_sort:
    push ebp
    mov ebp, esp
    push esi
    push edi
    push ebx
    mov edi, [ebp+8]
    mov esi, [ebp+12]
    mov ecx, [ebp+16]
    cld
    rep movsd
    mov edi, [ebp+8]
    mov ecx, [ebp+16]
    mov esi, 1                     # i
    cmp ecx, 1
    jbe 4f
1:
    mov eax, [edi+esi*4]           # key
    lea edx, [esi-1]               # j
2:
    mov ebx, [edi+edx*4]
    cmp ebx, eax
    jbe 3f
    mov [edi+edx*4+4], ebx
    dec edx
    jns 2b
3:
    mov [edi+edx*4+4], eax
    inc esi
    cmp esi, ecx
    jb 1b
4:
    shr ecx, 1
    mov eax, [edi+ecx*4]
    pop ebx
    pop edi
    pop esi
    pop ebp
    ret

# u32 kernel_recursive(u32 n): the Fibonacci number of n by the doubly recursive definition.
.globl kernel_recursive
.balign 16
kernel_recursive:
    push ebx
    mov eax, [esp+8]
    cmp eax, 2
    jb 1f
    lea ecx, [eax-1]
    push ecx
    call kernel_recursive
    mov ebx, eax
    mov ecx, [esp]
    dec ecx
    mov [esp], ecx
    call kernel_recursive
    add esp, 4
    add eax, ebx
1:
    pop ebx
    ret

# void kernel_floating(double* out, u32 n): x87 arithmetic on the register stack; the sum
# of (-1)^k / (2k + 1) * sqrt(k + 1) for k below n, and the count of terms above 0.5.
.globl kernel_floating
.balign 16
kernel_floating:
    push ebp
    mov ebp, esp
    sub esp, 8
    mov ecx, [ebp+12]
    xor edx, edx                   # terms above 0.5
    fldz                           # sum
    fld1                           # sign
    fldz                           # k
    test ecx, ecx
    jz 3f
1:
    fld st(0)                      # k k sign sum
    fadd st, st(0)                 # 2k
    fld1
    faddp st(1), st                # 2k+1
    fdivr st, st(2)                # sign / (2k+1)
    fld1
    fadd st, st(2)                 # k+1
    fsqrt
    fmulp st(1), st                # term
    fld st(0)
    fabs
    fcomp qword ptr [kernel_half]
    fnstsw ax
    test ah, 0x41                  # C0 or C3: |term| <= 0.5
    jnz 2f
    inc edx
2:
    faddp st(3), st                # sum += term
    fxch st(1)
    fchs
    fxch st(1)
    fld1
    faddp st(1), st                # k += 1
    dec ecx
    jnz 1b
3:
    fstp st(0)
    fstp st(0)
    mov eax, [ebp+8]
    fstp qword ptr [eax]
    mov [ebp-4], edx
    fild dword ptr [ebp-4]
    fstp qword ptr [eax+8]
    mov esp, ebp
    pop ebp
    ret

# u32 kernel_switch(const u8* ops, u32 count): a byte-code loop whose dispatch is a jump
# table: each byte's low three bits pick how the accumulator changes, its high bits give the
# operand.
.globl kernel_switch
.balign 16
kernel_switch:
    push esi
    push ebx
    mov esi, [esp+12]
    mov ecx, [esp+16]
    mov eax, 1
    test ecx, ecx
    jz 9f
1:
    movzx ebx, byte ptr [esi]
    mov edx, ebx
    shr edx, 3
    and ebx, 7
    cmp ebx, 7
    ja 8f
    jmp dword ptr [kernel_switch_table+ebx*4]
switch_add: add eax, edx
    jmp 8f
switch_sub: sub eax, edx
    jmp 8f
switch_xor: xor eax, edx
    jmp 8f
switch_triple: imul eax, eax, 3
    jmp 8f
switch_rotate: rol eax, 3
    jmp 8f
switch_scaled: lea eax, [eax+edx*4]
    jmp 8f
switch_not: not eax
    jmp 8f
switch_negate: neg eax
8:
    inc esi
    dec ecx
    jnz 1b
9:
    pop ebx
    pop esi
    ret

# u32 kernel_scan(const u8* text, u32 length): a byte-scan loop over text: the count of line
# breaks in the high word and of spaces in the low word.
.globl kernel_scan
.balign 16
kernel_scan:
    push esi
    mov esi, [esp+8]
    mov ecx, [esp+12]
    xor eax, eax
    test ecx, ecx
    jz 3f
1:
    mov dl, [esi]
    cmp dl, 0x20
    jne 2f
    inc eax
2:
    cmp dl, 0x0A
    jne 4f
    add eax, 0x10000
4:
    inc esi
    dec ecx
    jnz 1b
3:
    pop esi
    ret

# u32 kernel_copy(u32* destination, const u32* source, u32 count): a word copy loop, four
# words a step, then the rest one by one; returns the last word copied.
.globl kernel_copy
.balign 16
kernel_copy:
    push esi
    push edi
    mov edi, [esp+12]
    mov esi, [esp+16]
    mov ecx, [esp+20]
    xor eax, eax
    cmp ecx, 4
    jb 2f
1:
    mov eax, [esi]
    mov edx, [esi+4]
    mov [edi], eax
    mov [edi+4], edx
    mov eax, [esi+8]
    mov edx, [esi+12]
    mov [edi+8], eax
    mov [edi+12], edx
    mov eax, edx
    add esi, 16
    add edi, 16
    sub ecx, 4
    cmp ecx, 4
    jae 1b
2:
    test ecx, ecx
    jz 4f
3:
    mov eax, [esi]
    mov [edi], eax
    add esi, 4
    add edi, 4
    dec ecx
    jnz 3b
4:
    pop edi
    pop esi
    ret

# void kernel_x87_compare(u32* out, const float* values, u32 count): each value against fixed
# bounds the ways compiled code compares on the x87 unit: fcom with fnstsw ax and test, with
# fnstsw ax and sahf, fcomi, fucomip; unordered values (NaN) take their own paths.
# out[0]: above low | below high << 16; out[1]: above middle | equal to middle << 16;
# out[2]: unordered.
.globl kernel_x87_compare
.balign 16
kernel_x87_compare:
    push esi
    push edi
    push ebx
    push ebp
    mov esi, [esp+24]
    mov ecx, [esp+28]
    xor ebx, ebx
    xor edx, edx
    xor edi, edi
    xor ebp, ebp
    fld dword ptr [compare_middle] # middle
    test ecx, ecx
    jz 7f
1:
    fld dword ptr [esi]            # v middle
    fcom dword ptr [compare_low]
    fnstsw ax
    test ah, 0x41                  # C0 or C3: v <= low, or unordered
    jnz 2f
    inc ebx                        # above low
2:
    fcom dword ptr [compare_high]
    fnstsw ax
    sahf
    jae 3f                         # CF clear: not below high
    add ebx, 0x10000               # below high, or unordered
3:
    fcomi st, st(1)                # v against middle
    jbe 4f                         # below, equal or unordered
    inc edx                        # above middle
4:
    fcom st(1)
    fnstsw ax
    test ah, 0x44                  # C3 alone: equal; with C2: unordered
    jp 5f
    inc edi                        # equal to middle
5:
    fucomip st, st(0)              # unordered only for a NaN; pops v
    jnp 6f
    inc ebp                        # unordered
6:
    add esi, 4
    dec ecx
    jnz 1b
7:
    fstp st(0)
    mov eax, [esp+20]
    mov [eax], ebx
    shl edi, 16
    or edx, edi
    mov [eax+4], edx
    mov [eax+8], ebp
    pop ebp
    pop ebx
    pop edi
    pop esi
    ret

# void kernel_sse_compare(u32* out, const float* values, u32 count): the same bounds with
# comiss and ucomiss and their branches, and the sum of the square roots of the values
# between low and high.
# out[0]: between low and high | equal to middle or unordered << 16; out[1]: unordered;
# out[2]: the sum's bits.
.globl kernel_sse_compare
.balign 16
kernel_sse_compare:
    push esi
    push edi
    push ebx
    mov esi, [esp+20]
    mov ecx, [esp+24]
    xor ebx, ebx
    xor edi, edi
    movss xmm1, dword ptr [compare_low]
    movss xmm2, dword ptr [compare_high]
    xorps xmm3, xmm3
    test ecx, ecx
    jz 5f
1:
    movss xmm0, dword ptr [esi]
    comiss xmm0, xmm1              # against low
    jbe 2f                         # at most low, or unordered
    comiss xmm2, xmm0              # high against v
    jbe 2f                         # v at least high
    sqrtss xmm4, xmm0
    addss xmm3, xmm4
    inc ebx                        # between the bounds
2:
    ucomiss xmm0, dword ptr [compare_middle]
    jnz 3f                         # ordered and not equal
    add ebx, 0x10000               # equal to middle, or unordered
3:
    ucomiss xmm0, xmm0
    jnp 4f
    inc edi                        # unordered
4:
    add esi, 4
    dec ecx
    jnz 1b
5:
    mov eax, [esp+16]
    mov [eax], ebx
    mov [eax+4], edi
    movss dword ptr [eax+8], xmm3
    pop ebx
    pop edi
    pop esi
    ret

# u32 kernel_recursive_frame(u32* counter, u32 n): the Fibonacci number of n through the
# method below, which counts its calls in *counter.
.globl kernel_recursive_frame
.balign 16
kernel_recursive_frame:
    push ebp
    mov ebp, esp
    mov ecx, [ebp+8]
    push dword ptr [ebp+12]
    call fibonacci_method
    pop ebp
    ret

# u32 fibonacci_method(u32* this, u32 n), this in ecx, n released by the callee.
.balign 16
fibonacci_method:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    mov esi, ecx
    mov edi, [ebp+8]
    inc dword ptr [esi]
    mov eax, edi
    cmp edi, 2
    jb 1f
    lea eax, [edi-1]
    push eax
    mov ecx, esi
    call fibonacci_method
    mov ebx, eax
    lea eax, [edi-2]
    push eax
    mov ecx, esi
    call fibonacci_method
    add eax, ebx
1:
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret 4

# u32 kernel_calls(Particle* particles, const Particle* start, u32 count, u32 steps), with
# Particle {u32 x, y, vx, vy}: the particles are reset from `start`, then `steps` passes call
# each particle's update method; returns the sum of what the updates return.
.globl kernel_calls
.balign 16
kernel_calls:
    push ebp
    mov ebp, esp
    sub esp, 4                     # particles left in this pass
    push ebx
    push esi
    push edi
    mov edi, [ebp+8]
    mov esi, [ebp+12]
    mov ecx, [ebp+16]
    shl ecx, 2
    cld
    rep movsd
    xor edi, edi                   # sum
    mov ebx, [ebp+20]              # step, counting down
    test ebx, ebx
    jz 3f
1:
    mov esi, [ebp+8]
    mov eax, [ebp+16]
    mov [ebp-4], eax
    test eax, eax
    jz 4f
2:
    push ebx
    mov ecx, esi
    call particle_update
    add edi, eax
    add esi, 16
    dec dword ptr [ebp-4]
    jnz 2b
4:
    dec ebx
    jnz 1b
3:
    mov eax, edi
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret

# u32 particle_update(Particle* this, u32 step), this in ecx, step released by the callee:
# moves both axes by velocity times step and returns the folded position.
.balign 16
particle_update:
    push ebp
    mov ebp, esp
    push esi
    push edi
    mov esi, ecx
    mov edi, [ebp+8]
    push edi
    push dword ptr [esi+8]
    push dword ptr [esi]
    call axis_advance
    mov [esi], eax
    push edi
    push dword ptr [esi+12]
    push dword ptr [esi+4]
    call axis_advance
    mov [esi+4], eax
    mov ecx, esi
    call particle_fold
    pop edi
    pop esi
    pop ebp
    ret 4

# u32 axis_advance(u32 position, u32 velocity, u32 scale), arguments released by the callee:
# position + velocity * scale.
.balign 16
axis_advance:
    push ebp
    mov ebp, esp
    mov eax, [ebp+12]
    imul eax, [ebp+16]
    add eax, [ebp+8]
    pop ebp
    ret 12

# u32 particle_fold(const Particle* this), this in ecx: x xor y rotated by 7.
.balign 16
particle_fold:
    mov eax, [ecx]
    mov edx, [ecx+4]
    rol edx, 7
    xor eax, edx
    ret

.section .rodata
.balign 8
kernel_half: .double 0.5
.balign 4
compare_low: .float 0.75
compare_middle: .float 1.0
compare_high: .float 1.5
.balign 4
kernel_switch_table:
    .long switch_add, switch_sub, switch_xor, switch_triple, switch_rotate, switch_scaled, switch_not, switch_negate

.section .note.GNU-stack, "", @progbits
