# The game of the runner's end-to-end run: a small program that starts the way the game does
# and uses the same services. Its boot thread starts a guest thread, which reads four bytes
# from the disc image into the frame's clear colour and ends; the boot thread then starts the
# graphics library, hands the frame's push-buffer to it and idles, one millisecond at a time,
# until the runner ends the run.
#
# The graphics library, the frame and the game's constants are those of platform.s.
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
    jmp idle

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

.include "platform.s"

.section .ring, "aw"
commands:
    frame 0xFF000000, clear_colour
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

