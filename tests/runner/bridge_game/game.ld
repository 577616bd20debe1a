/* The bridge game's sections at the addresses of the game it stands for: its code after the
   headers at 0x00010000, the graphics library's code and globals, the sound library's code,
   the input library's data and code (with the sound library's object global among them), the
   game's data, the kernel thunk table, the widescreen constants, the interface canvases, the
   push-buffer ring of 900 frames and the input library's counter. */
ENTRY(fixture_entry)
SECTIONS
{
  . = 0x00011000;
  .text : { *(.text) }
  . = 0x0031A000;
  .library : { *(.library) }
  . = 0x0032B000;
  .library_data : { *(.library_data) }
  . = 0x00339000;
  .sound_library : { *(.sound_library) }
  . = 0x00341000;
  .input_library : { *(.input_library) }
  . = 0x00350000;
  .data : { *(.data) }
  . = 0x00400000;
  .thunks : { *(.thunks) }
  . = 0x00402000;
  .constants : { *(.constants) }
  . = 0x004B6000;
  .canvases : { *(.canvases) }
  . = 0x00500000;
  .ring : { *(.ring) }
  . = 0x00954000;
  .input_counter : { *(.input_counter) }
  /DISCARD/ : { *(.note*) *(.comment) *(.bss) }
}
