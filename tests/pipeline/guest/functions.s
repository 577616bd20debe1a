# Guest functions of the pipeline fixture: 32-bit code that the translated batch and the
# native run of the same bytes must agree on. Each global function is one entry of the
# fixture's function table (tests/support/pipeline_fixture.cpp), which gives its calling
# convention, argument sets, the memory it touches and the flags defined at its return.
# Pointer arguments point into the scratch area; nothing here names a host address.
.intel_syntax noprefix
.code32

# The kernel thunk table: one import slot per export ordinal, rewritten by the loader.
.section .rdata.thunks, "a"
.globl kernel_thunks
kernel_thunks:
thunk_compare_memory:   .long 0x80000000 + 269
thunk_stall:            .long 0x80000000 + 151
                        .long 0

.text

# The discovery root: reaches every function through a direct call; never run itself.
.globl fixture_entry
fixture_entry:
    call alu_add
    call alu_adc
    call alu_sub
    call alu_sbb
    call alu_logic
    call alu_logic_byte
    call alu_incdec
    call alu_neg
    call shift_left
    call shift_right
    call shift_arith
    call shift_byte
    call rotate_left
    call rotate_right
    call rotate_carry
    call double_shift_left
    call double_shift_right
    call mul_unsigned
    call mul_byte
    call imul_forms
    call div_unsigned
    call idiv_signed
    call bit_test
    call bit_string
    call bit_scan_forward
    call bit_scan_reverse
    call conditions
    call test_and
    call fibonacci
    call factorial
    call call_mix
    call fast_sum
    call switch_table
    call dispatch_table
    call handler_double
    call handler_square
    call handler_complement
    call bump_counter
    call kernel_compare
    call kernel_stall
    call copy_forward
    call copy_backward
    call fill_forward
    call fill_backward
    call compare_bytes
    call scan_byte
    call breakpoint_trap
    call x87_arith
    call x87_compare
    call x87_convert
    call mmx_ops
    call sse_packed
    call sse_compare
    call sse_scalar
    call call_long_callee
    call flags_across_call
    call flags_after_kernel
    call carry_chain
    call flags_pushed
    call count_down
    call branch_flags
    ret

# ---- Leaf arithmetic: cdecl (a, b), result in eax, the operation's flags at return -------

.globl alu_add
alu_add:
    mov eax, [esp+4]
    add eax, [esp+8]
    ret

.globl alu_adc
alu_adc:                       # carry in from the caller's flags
    mov eax, [esp+4]
    adc eax, [esp+8]
    ret

.globl alu_sub
alu_sub:
    mov eax, [esp+4]
    sub eax, [esp+8]
    ret

.globl alu_sbb
alu_sbb:                       # 16-bit borrow chain: ax - dx - CF, then the high halves
    mov eax, [esp+4]
    mov edx, [esp+8]
    sbb ax, dx
    mov ecx, eax
    sbb ecx, edx
    ret

.globl alu_logic
alu_logic:                     # eax = ((a & b) | (a ^ 0x0F0F0F0F)) ^ b
    mov eax, [esp+4]
    mov edx, [esp+8]
    mov ecx, eax
    and eax, edx
    xor ecx, 0x0F0F0F0F
    or eax, ecx
    xor eax, edx
    ret

.globl alu_logic_byte
alu_logic_byte:                # byte and word forms on the low parts
    mov eax, [esp+4]
    mov edx, [esp+8]
    and al, dl
    or ah, dh
    xor ax, 0x8001
    ret

.globl alu_incdec
alu_incdec:                    # carry passes through unchanged
    mov eax, [esp+4]
    mov edx, [esp+8]
    inc eax
    dec dl
    inc dx
    dec eax
    ret

.globl alu_neg
alu_neg:
    mov eax, [esp+4]
    mov edx, [esp+8]
    neg dl
    neg eax
    ret

# ---- Shifts and rotates: cdecl (value, count); count in cl -------------------------------

.globl shift_left
shift_left:
    mov eax, [esp+4]
    mov ecx, [esp+8]
    shl eax, cl
    ret

.globl shift_right
shift_right:
    mov eax, [esp+4]
    mov ecx, [esp+8]
    shr eax, cl
    ret

.globl shift_arith
shift_arith:
    mov eax, [esp+4]
    mov ecx, [esp+8]
    sar eax, cl
    ret

.globl shift_byte
shift_byte:                    # byte shifts by the immediate 1 and by cl
    mov eax, [esp+4]
    mov ecx, [esp+8]
    shl ah, 1
    sar al, cl
    ret

.globl rotate_left
rotate_left:
    mov eax, [esp+4]
    mov ecx, [esp+8]
    rol eax, cl
    ret

.globl rotate_right
rotate_right:
    mov eax, [esp+4]
    mov ecx, [esp+8]
    ror ax, cl
    ret

.globl rotate_carry
rotate_carry:                  # through the caller's carry: rcl eax, then rcr dl
    mov eax, [esp+4]
    mov ecx, [esp+8]
    mov edx, eax
    rcl eax, cl
    rcr dl, 1
    ret

.globl double_shift_left
double_shift_left:             # (high, low, count)
    mov eax, [esp+4]
    mov edx, [esp+8]
    mov ecx, [esp+12]
    shld eax, edx, cl
    ret

.globl double_shift_right
double_shift_right:            # (low, high, count); a second shift by the immediate 4
    mov eax, [esp+4]
    mov edx, [esp+8]
    mov ecx, [esp+12]
    shrd eax, edx, cl
    shrd edx, eax, 4
    ret

# ---- Multiplication and division --------------------------------------------------------

.globl mul_unsigned
mul_unsigned:                  # edx:eax = a * b
    mov eax, [esp+4]
    mul dword ptr [esp+8]
    ret

.globl mul_byte
mul_byte:                      # ax = al * bl (byte), the rest of eax kept
    mov eax, [esp+4]
    mov ebx, [esp+8]
    mul bl
    ret

.globl imul_forms
imul_forms:                    # eax = a * b (two operands), edx:eax = that * 3 (three), then signed wide by b
    mov eax, [esp+4]
    imul eax, [esp+8]
    imul ecx, eax, 3
    mov eax, ecx
    imul dword ptr [esp+8]
    ret

.globl div_unsigned
div_unsigned:                  # (high, low, divisor): eax = edx:eax / divisor, edx = remainder
    mov edx, [esp+4]
    mov eax, [esp+8]
    div dword ptr [esp+12]
    ret

.globl idiv_signed
idiv_signed:                   # (dividend, divisor): cdq, idiv; then a 16-bit idiv of the remainder by 7
    mov eax, [esp+4]
    cdq
    idiv dword ptr [esp+8]
    mov ecx, eax
    mov eax, edx
    mov edx, eax               # dx: the sign of ax, the upper half kept
    sar dx, 15
    mov bx, 7
    idiv bx
    ret

# ---- Bit tests and scans ----------------------------------------------------------------

.globl bit_test
bit_test:                      # (value, bit): bt, bts, btr, btc on registers; carry of the last
    mov eax, [esp+4]
    mov ecx, [esp+8]
    bt eax, ecx
    setc dl
    bts eax, ecx
    btr eax, 3
    btc eax, ecx
    ret

.globl bit_string
bit_string:                    # (bits, index): bts, btc and bt on a bit string in memory
    mov edx, [esp+4]
    mov ecx, [esp+8]
    bts dword ptr [edx], ecx
    setc al
    lea ecx, [ecx+33]
    btc dword ptr [edx], ecx
    bt dword ptr [edx], 5
    ret

.globl bit_scan_forward
bit_scan_forward:              # eax = index of the lowest set bit, ZF for zero
    mov eax, 0x55
    bsf eax, [esp+4]
    ret

.globl bit_scan_reverse
bit_scan_reverse:
    mov eax, 0x55
    bsr eax, [esp+4]
    ret

# ---- Compare and test -------------------------------------------------------------------

# (a, b): eax bit 15 - n is condition n (o, no, b, ae, e, ne, be, a, s, ns, p, np, l, ge,
# le, g) after cmp a, b; lea keeps the flags between the reads. The flags of a second cmp
# at return.
.globl conditions
conditions:
    push ebx
    mov ecx, [esp+8]
    xor eax, eax
    xor ebx, ebx
    cmp ecx, [esp+12]
    .irp cc, o, no, b, ae, e, ne, be, a, s, ns, p, np, l, ge, le, g
    set\cc bl
    lea eax, [ebx+eax*2]
    .endr
    cmp ecx, [esp+12]
    pop ebx
    ret

.globl test_and
test_and:                      # (a, b): test of the byte, word and dword; flags of the dword test
    mov eax, [esp+4]
    mov edx, [esp+8]
    xor ecx, ecx
    test al, dl
    setz cl
    test ax, 0x8000
    sets ch
    test eax, edx
    ret

# ---- Calls and recursion ----------------------------------------------------------------

.globl fibonacci
fibonacci:                     # cdecl, recursive
    push ebx
    push esi
    mov esi, [esp+12]
    cmp esi, 2
    jae 1f
    mov eax, esi
    jmp 2f
1:  lea eax, [esi-1]
    push eax
    call fibonacci
    add esp, 4
    mov ebx, eax
    lea eax, [esi-2]
    push eax
    call fibonacci
fibonacci_second_return:
    add esp, 4
    add eax, ebx
2:  pop esi
    pop ebx
    ret

.globl factorial
factorial:                     # stdcall (n), recursive, frame pointer
    push ebp
    mov ebp, esp
    mov eax, [ebp+8]
    cmp eax, 1
    jbe 1f
    dec eax
    push eax
    call factorial
    mul dword ptr [ebp+8]
1:  mov eax, eax
    leave
    ret 4

scale_stdcall:                 # stdcall (x, y): x * 4 + y
    mov eax, [esp+4]
    lea eax, [eax*4]
    add eax, [esp+8]
    ret 8

offset_cdecl:                  # cdecl (x): x - 7
    mov eax, [esp+4]
    sub eax, 7
    ret

.globl call_mix
call_mix:                      # cdecl (x, y): offset(scale(x, y)) + fast_sum(x, y)
    push esi
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    call scale_stdcall
    push eax
    call offset_cdecl
    add esp, 4
    mov esi, eax
    mov ecx, [esp+8]
    mov edx, [esp+12]
    call fast_sum
    add eax, esi
    pop esi
    ret

.globl fast_sum
fast_sum:                      # registers (ecx, edx): eax = ecx + 2 * edx, CF of the add
    lea eax, [edx+edx]
    add eax, ecx
    ret

# ---- Jump tables and register calls through tables ---------------------------------------

.globl switch_table
switch_table:                  # cdecl (n): a value per case 0..4, 99 otherwise
    mov eax, [esp+4]
    cmp eax, 4
    ja 9f
    jmp dword ptr [switch_targets+eax*4]
switch_case0:
    mov eax, 10
    ret
switch_case1:
    mov eax, 11
    ret
switch_case2:
    mov eax, 1200
    ret
switch_case3:
    lea eax, [eax*8+1]
    ret
switch_case4:
    mov eax, [esp+4]
    neg eax
    ret
9:  mov eax, 99
    ret

# The handlers of dispatch_table: registers (ecx), result in eax.
.globl handler_double, handler_square, handler_complement
handler_double:
    lea eax, [ecx+ecx]
    ret
handler_square:
    mov eax, ecx
    imul eax, ecx
    ret
handler_complement:
    mov eax, ecx
    not eax
    ret

.globl dispatch_table
dispatch_table:                # cdecl (index, x): handlers[index & 3](x) through a register; index 3 is a null entry
    mov eax, [esp+4]
    and eax, 3
    mov edx, [handler_targets+eax*4]
    mov ecx, [esp+8]
    test edx, edx
    jz 1f
    call edx
    ret
1:  mov eax, -1
    ret

.globl bump_counter
bump_counter:                  # cdecl (n): counter += n in the data section, returns the new value
    mov eax, [esp+4]
    add eax, [counter]
    mov [counter], eax
    ret

# ---- Kernel calls through the thunk table -------------------------------------------------

.globl kernel_compare
kernel_compare:                # cdecl (source, length, pattern): 1 + the kernel's result
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    call dword ptr [thunk_compare_memory]
    inc eax
    ret

.globl kernel_stall
kernel_stall:                  # stdcall (microseconds): a tail jump into the kernel
    jmp dword ptr [thunk_stall]

# ---- Flags that a later instruction reads: each must be exact where it is set ------------

.globl flags_across_call
flags_across_call:             # cdecl (a, b): a compare's flags read after a call of a leaf that sets none
    mov eax, [esp+4]
    cmp eax, [esp+8]
    call flags_keeper
    setb al
    setl ah
    movzx eax, ax
    ret

flags_keeper:                  # moves only: the caller's flags pass through
    mov ecx, 5
    lea edx, [ecx+1]
    ret

.globl flags_after_kernel
flags_after_kernel:            # cdecl (source, length, pattern): the carry of length + pattern survives the export
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    mov ecx, [esp+20]
    add ecx, [esp+24]
    call dword ptr [thunk_compare_memory]
    adc eax, 0
    ret

.globl carry_chain
carry_chain:                   # cdecl (out, low, middle, high, addend): out = the 96-bit sum; inc keeps the carry between
    mov edx, [esp+4]
    mov eax, [esp+8]
    add eax, [esp+20]
    mov [edx], eax
    mov eax, [esp+12]
    adc eax, 0
    mov [edx+4], eax
    inc ecx
    mov eax, [esp+16]
    adc eax, 0
    mov [edx+8], eax
    sbb eax, eax
    ret

.globl flags_pushed
flags_pushed:                  # cdecl (a, b): eax = the status flags after cmp a, b as pushfd stores them
    mov eax, [esp+4]
    cmp eax, [esp+8]
    pushfd
    pop eax
    and eax, 0x8D5
    ret

.globl count_down
count_down:                    # cdecl (n, step): eax = n steps added up; the loop's last dec and add leave the flags
    mov ecx, [esp+4]
    xor eax, eax
1:  add eax, [esp+8]
    dec ecx
    jnz 1b
    ret

.globl branch_flags
branch_flags:                  # cdecl (a, b): jl on a compare; both paths return with its flags
    mov ecx, [esp+4]
    mov eax, 1
    cmp ecx, [esp+8]
    jl 1f
    mov eax, 2
1:  ret

# ---- String instructions ----------------------------------------------------------------

.globl copy_forward
copy_forward:                  # cdecl (destination, source, count): rep movsd then rep movsb
    push esi
    push edi
    cld
    mov edi, [esp+12]
    mov esi, [esp+16]
    mov ecx, [esp+20]
    mov edx, ecx
    shr ecx, 2
    rep movsd
    mov ecx, edx
    and ecx, 3
    rep movsb
    mov eax, edi
    pop edi
    pop esi
    ret

.globl copy_backward
copy_backward:                 # cdecl (destination, source, count): overlapping move from the end
    push esi
    push edi
    std
    mov ecx, [esp+20]
    mov edi, [esp+12]
    mov esi, [esp+16]
    lea edi, [edi+ecx-1]
    lea esi, [esi+ecx-1]
    rep movsb
    cld
    mov eax, esi
    pop edi
    pop esi
    ret

.globl fill_forward
fill_forward:                  # cdecl (destination, value, count): rep stosw, then one stosb
    push edi
    cld
    mov edi, [esp+8]
    mov eax, [esp+12]
    mov ecx, [esp+16]
    rep stosw
    stosb
    mov eax, edi
    pop edi
    ret

.globl fill_backward
fill_backward:                 # cdecl (last, value, count): rep stosd downwards; leaves DF set
    push edi
    std
    mov edi, [esp+8]
    mov eax, [esp+12]
    mov ecx, [esp+16]
    rep stosd
    mov eax, edi
    pop edi
    ret

.globl compare_bytes
compare_bytes:                 # cdecl (a, b, count): repe cmpsb; eax = count left, flags of the last compare
    push esi
    push edi
    cld
    mov esi, [esp+12]
    mov edi, [esp+16]
    mov ecx, [esp+20]
    xor eax, eax
    cmp eax, eax
    repe cmpsb
    mov eax, ecx
    pop edi
    pop esi
    ret

.globl scan_byte
scan_byte:                     # cdecl (p, byte, count): repne scasb, then a load of the word after
    push esi
    push edi
    cld
    mov edi, [esp+12]
    mov eax, [esp+16]
    mov ecx, [esp+20]
    repne scasb
    mov edx, ecx
    mov esi, edi
    mov eax, [esi]
    lea esi, [esi+4]           # the flags of the scan stay
    mov ecx, edx
    pop edi
    pop esi
    ret

# ---- Traps ------------------------------------------------------------------------------

.globl breakpoint_trap
breakpoint_trap:               # cdecl (x): eax = x + 1, then int3
    mov eax, [esp+4]
    add eax, 1
    int3
    ret

# ---- x87 --------------------------------------------------------------------------------

.globl x87_arith
x87_arith:                     # cdecl (double a, double b): st0 = sqrt(|a * b - a / b|) + 1, st1 = a
    fld qword ptr [esp+4]
    fld st(0)
    fmul qword ptr [esp+12]
    fld qword ptr [esp+4]
    fdiv qword ptr [esp+12]
    fsubp st(1), st
    fabs
    fsqrt
    fld1
    faddp st(1), st
    ret

# (double a, double b): ecx = the status word of fcom a, b masked to C3 C2 C0; eax bits
# 31..16 = fucomi's ZF PF CF, ax = the status word after fcomp a, b, loaded into the flags
# by sahf.
.globl x87_compare
x87_compare:
    fld qword ptr [esp+12]
    fld qword ptr [esp+4]
    fcom st(1)
    fnstsw ax
    and eax, 0x4500
    mov ecx, eax
    fucomip st, st(1)
    fstp st(0)
    pushfd
    pop eax
    fld qword ptr [esp+4]
    fcomp qword ptr [esp+12]
    and eax, 0x45
    shl eax, 16
    or eax, ecx
    fnstsw ax
    sahf
    ret

# (float* out, int value): out[0] = value / 3 (float), out[1] = round(value / 3) under
# each rounding mode in turn (words 1..4), control word restored.
.globl x87_convert
x87_convert:
    mov edx, [esp+4]
    sub esp, 4
    fnstcw [esp]
    fild dword ptr [esp+12]
    fidiv dword ptr [three]
    fst dword ptr [edx]
    xor ecx, ecx
1:  mov eax, ecx
    shl eax, 10
    or eax, 0x037F
    mov [esp+2], ax
    fldcw [esp+2]
    fld st(0)
    fistp dword ptr [edx+4+ecx*4]
    inc ecx
    cmp ecx, 4
    jb 1b
    fldcw [esp]
    frndint
    fistp word ptr [edx+20]
    add esp, 4
    ret

# ---- MMX --------------------------------------------------------------------------------

.globl mmx_ops
mmx_ops:                       # cdecl (out, a, b): four packed results of 8 bytes each; eax = low word of the last
    mov edx, [esp+4]
    mov eax, [esp+8]
    mov ecx, [esp+12]
    movq mm0, [eax]
    movq mm1, [ecx]
    movq mm2, mm0
    paddw mm2, mm1
    movq [edx], mm2
    movq mm3, mm0
    paddusw mm3, mm1
    pmullw mm3, mm1
    movq [edx+8], mm3
    movq mm4, mm0
    pcmpeqw mm4, mm1
    packssdw mm4, mm0
    movq [edx+16], mm4
    punpcklbw mm0, mm1
    psllq mm0, 3
    pxor mm0, mm1
    movq [edx+24], mm0
    movd eax, mm0
    emms
    ret

# ---- SSE --------------------------------------------------------------------------------

.globl sse_packed
sse_packed:                    # cdecl (out, a, b): packed arithmetic and CMPPS masks, 16 bytes each
    mov edx, [esp+4]
    mov eax, [esp+8]
    mov ecx, [esp+12]
    movups xmm0, [eax]
    movups xmm1, [ecx]
    movaps xmm2, xmm0
    addps xmm2, xmm1
    mulps xmm2, xmm0
    movups [edx], xmm2
    movaps xmm3, xmm0
    divps xmm3, xmm1
    maxps xmm3, xmm1
    movups [edx+16], xmm3
    movaps xmm4, xmm0
    cmpltps xmm4, xmm1
    movups [edx+32], xmm4
    movaps xmm5, xmm0
    cmpunordps xmm5, xmm1
    movaps xmm6, xmm0
    cmpnleps xmm6, xmm1
    orps xmm5, xmm6
    movups [edx+48], xmm5
    movaps xmm7, xmm1
    sqrtps xmm7, xmm7
    shufps xmm7, xmm0, 0x1B
    andps xmm7, xmm4
    movups [edx+64], xmm7
    ret

# (float a, float b): eax bit 0..2 = comiss ZF PF CF, bits 8..10 = ucomiss ZF PF CF,
# bits 16.. = cmpless mask & 0xFF; flags of the comiss at return.
.globl sse_compare
sse_compare:
    movss xmm0, [esp+4]
    movss xmm1, [esp+8]
    ucomiss xmm0, xmm1
    lahf
    movzx ecx, ah
    and ecx, 0x45
    shl ecx, 8
    movaps xmm2, xmm0
    cmpless xmm2, xmm1
    sub esp, 4
    movss [esp], xmm2
    pop eax
    and eax, 0xFF
    shl eax, 16
    or ecx, eax
    comiss xmm0, xmm1
    lahf
    movzx eax, ah
    and eax, 0x45
    or eax, ecx
    comiss xmm0, xmm1
    ret

# (float* out, float a, float b): scalar arithmetic into out[0..5], conversions into eax
# (cvtss2si of a / b) and edx (cvttss2si of the same); MXCSR keeps the exception flags.
.globl sse_scalar
sse_scalar:
    mov edx, [esp+4]
    movss xmm0, [esp+8]
    movss xmm1, [esp+12]
    movaps xmm2, xmm0
    addss xmm2, xmm1
    movss [edx], xmm2
    movaps xmm2, xmm0
    subss xmm2, xmm1
    movss [edx+4], xmm2
    movaps xmm2, xmm0
    mulss xmm2, xmm1
    movss [edx+8], xmm2
    movaps xmm3, xmm0
    divss xmm3, xmm1
    movss [edx+12], xmm3
    sqrtss xmm2, xmm0
    movss [edx+16], xmm2
    minss xmm2, xmm1
    movss [edx+20], xmm2
    cvtss2si eax, xmm3
    mov ecx, 7
    cvtsi2ss xmm4, ecx
    movss [edx+24], xmm4
    cvttss2si edx, xmm3
    ret

# ---- A callee beyond the function limit ---------------------------------------------------

.globl call_long_callee
call_long_callee:              # cdecl (x): long_callee(x) + 1
    push dword ptr [esp+4]
    call long_callee
    add esp, 4
    inc eax
    ret

# 2 + 2 * 160 + 1 instructions of straight-line code.
.globl long_callee
long_callee:
    mov eax, [esp+4]
    mov edx, 0x9E3779B9
    .rept 160
    add eax, edx
    rol eax, 5
    .endr
    ret

.section .rdata, "a"
.balign 4
switch_targets:
    .long switch_case0, switch_case1, switch_case2, switch_case3, switch_case4
handler_targets:
    .long handler_double, handler_square, handler_complement, 0
three:
    .long 3

.data
.balign 4
.globl counter
counter:
    .long 1000

.section .note.GNU-stack, "", @progbits
