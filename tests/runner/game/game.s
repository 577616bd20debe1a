# The game of the runner's end-to-end run: a small program that starts the way the game does
# and uses the same services. Its boot thread starts a guest thread, which reads four bytes
# from the disc image into the frame's clear colour and ends; the boot thread then starts the
# graphics library, hands the frame's push-buffer to it and idles, one millisecond at a time,
# until the runner ends the run.
#
# The graphics library's routines sit at the addresses the runtime knows them by: its two
# replaced entries (device initialisation and submission), its setup helpers that the
# initialisation runs, and its globals (device, push-buffer ring). The kernel state also
# checks the game's widescreen constants and interface canvases, which are here too.
.intel_syntax noprefix
.code32

# ---- Kernel imports ---------------------------------------------------------------------------
.section .thunks, "a"
.globl kernel_thunks
kernel_thunks:
thunk_delay:        .long 0x80000000 + 99    # KeDelayExecutionThread
thunk_close:        .long 0x80000000 + 187   # NtClose
thunk_open:         .long 0x80000000 + 202   # NtOpenFile
thunk_read:         .long 0x80000000 + 219   # NtReadFile
thunk_create:       .long 0x80000000 + 255   # PsCreateSystemThreadEx
thunk_terminate:    .long 0x80000000 + 258   # PsTerminateSystemThread
                    .long 0

# ---- The game's code --------------------------------------------------------------------------
.text
.globl fixture_entry
fixture_entry:
    push 0                          # system routine
    push 0                          # debugger thread
    push 0                          # create suspended
    push 0                          # start context
    push offset worker              # start routine
    push offset worker_id
    push 0                          # TLS bytes
    push 0x4000                     # stack bytes
    push 0                          # thread extension bytes
    push offset worker_handle
    call dword ptr [thunk_create]
    test eax, eax
    jnz idle

wait_for_worker:
    cmp dword ptr [disc_read], 0
    jne draw
    call sleep_a_millisecond
    jmp wait_for_worker

draw:
    mov ecx, 0x0032B6B0             # the device
    push offset presentation
    call D3D_Initialize
    test eax, eax
    jnz idle
    mov eax, offset commands_end    # the frame's commands are written
    mov dword ptr [write_position], eax
    mov ecx, 0x0032B6B0
    call D3D_KickOff

idle:
    call sleep_a_millisecond
    jmp idle

sleep_a_millisecond:
    push offset one_millisecond
    push 0                          # not alertable
    push 0                          # kernel mode
    call dword ptr [thunk_delay]
    ret

# The guest thread: opens the disc's file, reads its four bytes into the clear colour word of
# the push-buffer, and ends; `disc_read` says how it went (1 read, 2 failed).
.globl worker
worker:
    push 0x20                       # synchronous, not alertable
    push 1                          # share reads
    push offset io_status
    push offset attributes
    push 0x80100000                 # read, synchronise
    push offset file_handle
    call dword ptr [thunk_open]
    test eax, eax
    jnz worker_failed
    push 0                          # at the file position
    push 4
    push offset clear_colour
    push offset io_status
    push 0                          # APC context
    push 0                          # APC routine
    push 0                          # event
    push dword ptr [file_handle]
    call dword ptr [thunk_read]
    test eax, eax
    jnz worker_failed
    push dword ptr [file_handle]
    call dword ptr [thunk_close]
    mov dword ptr [disc_read], 1
    push 0
    call dword ptr [thunk_terminate]
worker_failed:
    mov dword ptr [disc_read], 2
    push eax
    call dword ptr [thunk_terminate]
    ret                             # not reached: the thread has ended

# ---- The graphics library ---------------------------------------------------------------------
# Each routine at its address in the library; the helpers succeed and remove their arguments.
.section .library, "ax"
library_base:
.macro routine address, name, bytes
    .org \address - 0x0031A000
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
# write position, and the ring the push-buffer is written into.
.section .library_data, "aw"
    .org 0x0032B6A8 - 0x0032B000
    .long 0x0032B6B0                # the device pointer
    .org 0x0032B6B0 - 0x0032B000
write_position:
    .long commands                  # the write position, at the ring's start
    .org 0x0032B6D4 - 0x0032B000
    .long commands                  # the ring's start
    .long ring_end                  # the ring's end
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

.section .ring, "aw"
commands:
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
clear_colour:
    .long 0xFF000000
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
commands_end:
    .org 0x10000
ring_end:

# ---- The game's data --------------------------------------------------------------------------
.data
worker_handle:      .long 0
worker_id:          .long 0
file_handle:        .long 0
disc_read:          .long 0
io_status:          .long 0, 0
one_millisecond:    .long -10000, -1     # 100 ns units, relative
attributes:         .long 0, file_name, 0x40
file_name:          .word file_path_end - file_path, file_path_end - file_path
                    .long file_path
file_path:          .ascii "\\Device\\CdRom0\\colour.bin"
file_path_end:
                    .align 4
# Device parameters: 640 x 480, 32-bit colour, one sample, automatic 24-bit depth.
presentation:       .long 640, 480, 30, 0, 17, 0, 0, 0, 1, 42, 0, 0, 0, 0, 0, 0, 0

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
