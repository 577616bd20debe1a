# The game of the tool's live presentation check: it starts the graphics library and then
# presents one frame after another, each the next stretch of its push-buffer ring, until the
# ring is used up. Each frame begins at its frame wait call, before which the runtime's frame
# clock paces the loop and counts the game's steps, and ends with a millisecond's sleep, so
# that the scheduler has its turn every frame even while the game catches up on its clock. Its two aspect refresh routines, which
# the aspect change runs, sit at the game's addresses and do what the game's do for the check:
# the first sets the camera's aspect word from the widescreen byte and the wide constant
# (4:3 when the screen is not wide or the layout is the fixed one), the second copies that
# word into the five places that keep it.
.intel_syntax noprefix
.code32

# ---- Kernel imports ---------------------------------------------------------------------------
.section .thunks, "a"
.globl kernel_thunks
kernel_thunks:
thunk_delay:        .long 0x80000000 + 99    # KeDelayExecutionThread
                    .long 0

# ---- The game's code --------------------------------------------------------------------------
.text
.globl fixture_entry
fixture_entry:
    mov dword ptr [0x006C9354], 8   # the game's mode: in play
    mov ecx, 0x0032B6B0             # the device
    push offset presentation
    call D3D_Initialize
    test eax, eax
    jnz idle

next_frame:
.globl frame_wait_site
frame_wait_site:
    call frame_wait                 # the runtime's frame clock paces the loop before it
    mov eax, dword ptr [write_position]
    add eax, first_frame_end - commands
    cmp eax, offset commands_end
    ja idle
    mov dword ptr [write_position], eax
    mov ecx, 0x0032B6B0
    call D3D_KickOff
    call sleep_a_millisecond        # the scheduler's turn, also while the clock is behind
    jmp next_frame

# ---- The aspect refresh routines --------------------------------------------------------------
.section .refresh, "ax"
    .org 0x000ADCA0 - 0x000AD000
.globl refresh_camera_aspect
refresh_camera_aspect:
    mov eax, 0x3FAAAAAB             # 4/3
    cmp byte ptr [0x006C934C], 0    # the widescreen byte
    je 1f
    cmp byte ptr [0x0073F190], 3    # the fixed layout
    je 1f
    mov eax, dword ptr [0x00402428] # the wide constant
1:  mov dword ptr [0x0073F0EC], eax
    ret

    .org 0x000ADD70 - 0x000AD000
.globl refresh_aspect_copies
refresh_aspect_copies:
    mov eax, dword ptr [0x0073F0EC]
    mov dword ptr [0x0073F1D4], eax
    mov dword ptr [0x0073F460], eax
    mov dword ptr [0x0073F6EC], eax
    mov dword ptr [0x0073F978], eax
    mov dword ptr [0x0073FC04], eax
    ret

.include "platform.s"

# ---- The frames -------------------------------------------------------------------------------
# Forty seconds of frames at 60 Hz: the ring outlasts every run that the tests make.
.section .ring, "aw"
commands:
    frame 0xFF203040
first_frame_end:
.rept 2399
    frame 0xFF203040
.endr
commands_end:
    .org 0x130000
ring_end:

# ---- The game's data --------------------------------------------------------------------------
.data
one_millisecond:    .long -10000, -1     # 100 ns units, relative
# Device parameters: 640 x 480, 32-bit colour, one sample, automatic 24-bit depth.
presentation:       .long 640, 480, 30, 0, 17, 0, 0, 0, 1, 42, 0, 0, 0, 0, 0, 0, 0
