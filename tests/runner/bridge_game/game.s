# The game that reaches every native library the way the game does, each effect left where
# a run can be checked from outside. Its boot thread writes its save file to the user data
# of the save partition and reads the clear colour back from it; starts the graphics
# library and keeps its vertical-blank callback in the library's variable, which counts its
# calls and keeps the blank and swap counts it was last given; creates a looping sound
# buffer of a square wave and plays it; starts the input library; and then presents one
# frame of its push-buffer ring after another, each cleared to the colour read back. Each
# frame begins at its frame wait call, before which the runtime's frame clock paces the loop
# and counts the game's steps; then the game opens pad 0 once one is connected and reads its
# state, and has the sound library do its work. Once the ring's four seconds of frames are
# presented, the loop goes on as before but presents nothing more, as a game does that shows
# no new picture for a while.
#
# The words of the game's data at 0x00350000, which a run can watch: the callback's
# calls, blank count and swap count (0x00350000, 4, 8), the pad's handle (0x0035000C), the
# result of the last read of its state (0x00350010) and the state read (0x00350014, 22
# bytes), how the save went (0x0035002C: 2 read back, or the status of the call that
# failed), and whether the ring's frames are all presented (0x00350030: 1 once they are).
#
# The graphics library, the frame and the game's constants are those of platform.s.
.intel_syntax noprefix
.code32

# The sound buffer's bytes: 5120 frames, 40 periods of the wave. (Set before its uses, which
# would otherwise read it as an address.)
.set buffer_bytes, 10240

# ---- Kernel imports ---------------------------------------------------------------------------
.section .thunks, "a"
.globl kernel_thunks
kernel_thunks:
thunk_delay:        .long 0x80000000 + 99    # KeDelayExecutionThread
thunk_close:        .long 0x80000000 + 187   # NtClose
thunk_create_file:  .long 0x80000000 + 190   # NtCreateFile
thunk_read:         .long 0x80000000 + 219   # NtReadFile
thunk_write:        .long 0x80000000 + 236   # NtWriteFile
                    .long 0

# ---- The game's code --------------------------------------------------------------------------
.text
.globl fixture_entry
fixture_entry:
    call write_and_read_save
    mov ecx, 0x0032B6B0             # the device
    push offset presentation
    call D3D_Initialize
    test eax, eax
    jnz idle
    mov dword ptr [vblank_callback_variable], offset vblank_callback
    call start_sound
    test eax, eax
    jnz idle
    push offset device_types
    push 1
    call XInitDevices

next_frame:
.globl frame_wait_site
frame_wait_site:
    call frame_wait                 # the runtime's frame clock paces the loop before it
    call read_pad
    push dword ptr [sound_interface]
    call CDirectSound_DoWork
    mov eax, dword ptr [write_position]
    lea edx, [eax + first_frame_end - commands]
    cmp edx, offset commands_end
    ja ring_presented
    mov ecx, dword ptr [save_colour]
    mov dword ptr [eax + first_clear - commands], ecx
    mov dword ptr [write_position], edx
    mov ecx, 0x0032B6B0
    call D3D_KickOff
    call sleep_a_millisecond        # the scheduler's turn, also while the clock is behind
    jmp next_frame
ring_presented:
    mov dword ptr [frames_presented], 1
    call sleep_a_millisecond
    jmp next_frame

# The vertical-blank callback: its one argument is the library's record of the blank count
# and the swap count.
.globl vblank_callback
vblank_callback:
    mov eax, dword ptr [esp + 4]
    mov ecx, dword ptr [eax]
    mov dword ptr [vblank_ticks], ecx
    mov ecx, dword ptr [eax + 4]
    mov dword ptr [vblank_swaps], ecx
    inc dword ptr [vblank_calls]
    ret

# Writes the save file whole, then opens it again and reads its colour word back into
# `save_colour`; `save_state` is 2 when that worked and the failing call's status otherwise.
write_and_read_save:
    push 0x60                       # synchronous, not alertable; not a directory
    push 5                          # replace it, or create it
    push 0                          # no sharing
    push 0x80                       # a normal file
    push 0                          # no allocation size
    push offset io_status
    push offset save_attributes
    push 0xC0100000                 # read, write, synchronise
    push offset save_handle
    call dword ptr [thunk_create_file]
    test eax, eax
    jnz save_failed
    push offset save_start
    push save_contents_end - save_contents
    push offset save_contents
    push offset io_status
    push 0                          # APC context
    push 0                          # APC routine
    push 0                          # event
    push dword ptr [save_handle]
    call dword ptr [thunk_write]
    test eax, eax
    jnz save_failed
    push dword ptr [save_handle]
    call dword ptr [thunk_close]
    mov dword ptr [save_state], 1

    push 0x60
    push 1                          # open the file that is there
    push 1                          # share reads
    push 0x80
    push 0
    push offset io_status
    push offset save_attributes
    push 0x80100000                 # read, synchronise
    push offset save_handle
    call dword ptr [thunk_create_file]
    test eax, eax
    jnz save_failed
    push offset save_colour_offset
    push 4
    push offset save_colour
    push offset io_status
    push 0
    push 0
    push 0
    push dword ptr [save_handle]
    call dword ptr [thunk_read]
    test eax, eax
    jnz save_failed
    push dword ptr [save_handle]
    call dword ptr [thunk_close]
    mov dword ptr [save_state], 2
    ret
save_failed:
    mov dword ptr [save_state], eax
    ret

# Creates the sound device and a buffer of the square wave, fills it through its lock and
# plays it looping; eax is the first failure's result, 0 when it plays.
start_sound:
    push 0                          # no outer object
    push offset sound_interface
    push 0                          # the default device
    call DirectSoundCreate
    test eax, eax
    jnz sound_done
    push 0
    push offset sound_buffer
    push offset buffer_description
    push dword ptr [sound_interface]
    call IDirectSound_CreateSoundBuffer
    test eax, eax
    jnz sound_done
    push 0                          # the range given
    push offset lock_size_2
    push offset lock_part_2
    push offset lock_size_1
    push offset lock_part_1
    push buffer_bytes
    push 0                          # from the start
    push dword ptr [sound_buffer]
    call IDirectSoundBuffer_Lock
    test eax, eax
    jnz sound_done
    # 16-bit mono frames, 64 at +16384 and 64 at -16384: a 375 Hz square wave.
    mov edi, dword ptr [lock_part_1]
    mov ecx, dword ptr [lock_size_1]
    shr ecx, 1
    xor edx, edx
fill_frames:
    mov ax, 16384
    test edx, 64
    jz 1f
    mov ax, -16384
1:  mov word ptr [edi + edx * 2], ax
    inc edx
    cmp edx, ecx
    jb fill_frames
    push 1                          # looping
    push 0
    push 0
    push dword ptr [sound_buffer]
    call IDirectSoundBuffer_Play
sound_done:
    ret

# Opens pad 0 once the library reports it connected, and reads its state while it is open.
read_pad:
    cmp dword ptr [pad_handle], 0
    jne read_pad_state
    push offset gamepad_type
    call XGetDevices
    test eax, 1
    jz pad_done
    push 0                          # the library's own polling
    push 0                          # the pad, not a slot of it
    push 0                          # port 0
    push offset gamepad_type
    call XInputOpen
    mov dword ptr [pad_handle], eax
    test eax, eax
    jz pad_done
read_pad_state:
    push offset pad_state
    push dword ptr [pad_handle]
    call XInputGetState
    mov dword ptr [pad_result], eax
pad_done:
    ret

.include "platform.s"

# ---- The sound library ------------------------------------------------------------------------
.section .sound_library, "ax"
    routine 0x00339A96, CDirectSound_DoWork, 4, 0x00339000
    routine 0x0033A469, IDirectSoundBuffer_Play, 16, 0x00339000
    routine 0x0033A4FD, IDirectSoundBuffer_Lock, 32, 0x00339000
    routine 0x0033B238, IDirectSound_CreateSoundBuffer, 16, 0x00339000
    routine 0x0033B402, DirectSoundCreate, 12, 0x00339000
    .org 0x3000

# ---- The input library ------------------------------------------------------------------------
# Its device types (the gamepad's and one never connected, each the current, changed and
# previous ports), its routines, and the sound library's object global between them.
.section .input_library, "awx"
    .org 0x00341288 - 0x00341000
    .long 0                         # the sound object
    .org 0x0034148C - 0x00341000
gamepad_type:
    .long 0, 0, 0
    .org 0x003414F0 - 0x00341000
    .long 0, 0, 0
    routine 0x003417A3, XInitDevices, 8, 0x00341000
    routine 0x00342242, XInputOpen, 16, 0x00341000
    routine 0x003422A4, XInputGetState, 8, 0x00341000
    routine 0x00342371, XGetDevices, 4, 0x00341000
    .org 0x2000

# The page of the input library's counter (0x009544A0), which its start clears.
.section .input_counter, "aw"
    .org 0x1000

# ---- The frames -------------------------------------------------------------------------------
# Four seconds of frames at 60 Hz, each cleared to the colour read back from the save.
.section .ring, "aw"
commands:
    frame 0xFF000000, first_clear
first_frame_end:
.rept 239
    frame 0xFF000000
.endr
commands_end:
    .org 0x80000
ring_end:

# ---- The game's data --------------------------------------------------------------------------
.data
vblank_calls:       .long 0
vblank_ticks:       .long 0
vblank_swaps:       .long 0
pad_handle:         .long 0
pad_result:         .long 0
pad_state:          .fill 22, 1, 0
                    .align 4
save_state:         .long 0
frames_presented:   .long 0
save_handle:        .long 0
save_colour:        .long 0xFF000000
io_status:          .long 0, 0
save_start:         .long 0, 0
save_colour_offset: .long 8, 0
save_attributes:    .long 0, save_name, 0x40
save_name:          .word save_path_end - save_path, save_path_end - save_path
                    .long save_path
save_path:          .ascii "\\Device\\Harddisk0\\Partition1\\UDATA\\game.sav"
save_path_end:
                    .align 4
# The save: its mark, its version and the clear colour 0xFF3060A0.
save_contents:      .ascii "SAVE"
                    .long 1, 0xFF3060A0
save_contents_end:
sound_interface:    .long 0
sound_buffer:       .long 0
lock_part_1:        .long 0
lock_size_1:        .long 0
lock_part_2:        .long 0
lock_size_2:        .long 0
# The buffer: its size, no flags, its bytes, its format and the default mix bins.
buffer_description: .long 24, 0, buffer_bytes, wave_format, 0, 0
# 16-bit mono PCM at 48000 Hz.
wave_format:        .word 1, 1
                    .long 48000, 96000
                    .word 2, 16, 0
                    .align 4
# Pad types to prepare: the gamepad, up to four of them.
device_types:       .long gamepad_type, 4
one_millisecond:    .long -10000, -1     # 100 ns units, relative
# Device parameters: 640 x 480, 32-bit colour, one sample, automatic 24-bit depth.
presentation:       .long 640, 480, 30, 0, 17, 0, 0, 0, 1, 42, 0, 0, 0, 0, 0, 0, 0
