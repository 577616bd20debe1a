# What the fixture games share: the graphics library's routines at the addresses the runtime
# knows them by (its two replaced entries, device initialisation and submission, and the setup
# helpers that the initialisation runs), its globals (device, push-buffer ring, the vertical-
# blank callback variable; the including game defines `commands` and `ring_end`, the ring's
# bounds), the frame that all draw, and the game's widescreen constants and interface
# canvases, which the kernel state checks when it starts. All sleep a millisecond at a time
# through the kernel's delay (the game's import `thunk_delay`, its relative interval
# `one_millisecond`), and idle that way once they have nothing more to do, until the runner
# ends the run.
#
.text
sleep_a_millisecond:
    push offset one_millisecond
    push 0                          # not alertable
    push 0                          # kernel mode
    call dword ptr [thunk_delay]
    ret

idle:
    call sleep_a_millisecond
    jmp idle

# The game's own frame wait, where a game has a frame wait call: the runtime's clock has done
# the waiting.
frame_wait:
    ret

# The graphics library: each routine at its address in the library; the helpers succeed and
# remove their arguments. A game's other libraries place theirs the same way in sections of
# their own, which start at `base`.
.section .library, "ax"
library_base:
.macro routine address, name, bytes, base=0x0031A000
    .org \address - \base
\name:
    xor eax, eax
    .if \bytes
    ret \bytes
    .else
    ret
    .endif
.endm
    routine 0x0031AF10, helper_31AF10, 24
    routine 0x0031D5C0, helper_31D5C0, 4
    routine 0x0031D990, helper_31D990, 4
    routine 0x0031D9E0, helper_31D9E0, 4
    routine 0x0031DC00, helper_31DC00, 8
    routine 0x00320410, helper_320410, 0
    routine 0x003207B0, D3D_KickOff, 0
    routine 0x00322830, helper_322830, 0
    routine 0x00322940, helper_322940, 0
    routine 0x00322B40, helper_322B40, 4
    routine 0x003230E0, D3D_Initialize, 4

# The library's globals: the device pointer, the device whose first word is the push-buffer
# write position, the ring the push-buffer is written into, and the variable that holds the
# game's vertical-blank callback (none until the game sets one).
.section .library_data, "aw"
    .org 0x0032B6A8 - 0x0032B000
    .long 0x0032B6B0                # the device pointer
    .org 0x0032B6B0 - 0x0032B000
write_position:
    .long commands                  # the write position, at the ring's start
    .org 0x0032B6D4 - 0x0032B000
    .long commands                  # the ring's start
    .long ring_end                  # the ring's end
    .org 0x0032D468 - 0x0032B000
vblank_callback_variable:
    .long 0
    .org 0x0032E000 - 0x0032B000

# ---- The frame --------------------------------------------------------------------------------
.macro method number, count
    .long ((\count) << 18) | (\number)
.endm
.macro repeated number, count
    .long 0x40000000 | ((\count) << 18) | (\number)
.endm
.macro vertex x, y, colour
    .float \x, \y, 0.5, 1.0
    .long \colour
.endm

# One whole frame: surface, state, a clear to `clear` (its word labelled `label` when one is
# given), one green quad and the flip.
.macro frame clear, label
    method 0x0000, 1                # the 3D object
    .long 0x0D
    method 0x0200, 6                # a 640 x 480 pitch surface of 32-bit colour and 24-bit depth
    .long 640 << 16, 480 << 16, 0x128, (640 * 4) | ((640 * 4) << 16), 0x01000000, 0x01400000
    method 0x02C0, 1
    .long 639 << 16
    method 0x02E0, 1
    .long 479 << 16
    method 0x033C, 1
    .long 0x207
    method 0x0344, 5
    .long 1, 0, 0, 0x8006, 0x203
    method 0x0358, 1
    .long 0x01010101
    method 0x0360, 7
    .long 0xFF, 0x207, 0, 0xFF, 0x1E00, 0x1E00, 0x1E00
    method 0x039C, 1
    .long 0x405
    method 0x029C, 1
    .long 0x2601
    method 0x0288, 2
    .long 0x4, 0x1400
    method 0x1B08, 1
    .long 0x30303
    method 0x1B48, 1
    .long 0x30303
    method 0x1B88, 1
    .long 0x30303
    method 0x1BC8, 1
    .long 0x30303
    method 0x1E94, 1
    .long 0
    method 0x0680, 16               # the identity transform
    .float 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1
    method 0x0AF0, 4
    .float 0, 0, 1, 0
    method 0x1D8C, 2                # the clear: depth and stencil, then the colour from the disc
    .long 0xFFFFFF00
    .ifnb \label
\label:
    .endif
    .long \clear
    method 0x1D98, 2
    .long 639 << 16, 479 << 16
    method 0x1D94, 1
    .long 0xF3
    method 0x1760, 16               # a float4 position and a colour per vertex
    .long 0x42, 0x02, 0x02, 0x40, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02
    method 0x17FC, 1                # one green quad
    .long 8
    repeated 0x1818, 20
    vertex 100, 100, 0xFF00FF00
    vertex 300, 100, 0xFF00FF00
    vertex 300, 200, 0xFF00FF00
    vertex 100, 200, 0xFF00FF00
    method 0x17FC, 1
    .long 0
    method 0x012C, 1                # the flip
    .long 0
.endm

# The game's widescreen constants and its three interface canvases (width, height field
# 853.3333, width less 16, half the width, as single-precision bits), which the kernel state
# checks when it starts.
.section .constants, "a"
    .org 0x428
    .long 0x3FE38E39                # 16/9
    .long 0x44555555                # 853.3333
    .org 0x1000

.section .canvases, "aw"
    .org 0x2C0
.macro canvas width, less_16, half
    .long \width, 0, 0x44555555, 0, 0, 0, \less_16, 0, \half, 0
.endm
    canvas 0x44555555, 0x44515555, 0x43D55555    # 853.3333
    canvas 0x44200000, 0x441C0000, 0x43A00000    # 640
    canvas 0x44555555, 0x44515555, 0x43D55555
    .org 0x1000
