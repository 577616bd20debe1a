/* The presentation game's sections at the addresses of the game it stands for: its code after
   the headers at 0x00010000, the aspect refresh routines, the graphics library's code and
   globals, the game's data, the kernel thunk table, the widescreen constants, the interface
   canvases, and the push-buffer ring of 2400 frames. */
ENTRY(fixture_entry)
SECTIONS
{
  . = 0x00011000;
  .text : { *(.text) }
  . = 0x000AD000;
  .refresh : { *(.refresh) }
  . = 0x0031A000;
  .library : { *(.library) }
  . = 0x0032B000;
  .library_data : { *(.library_data) }
  . = 0x00360000;
  .data : { *(.data) }
  . = 0x00400000;
  .thunks : { *(.thunks) }
  . = 0x00402000;
  .constants : { *(.constants) }
  . = 0x004B6000;
  .canvases : { *(.canvases) }
  . = 0x00500000;
  .ring : { *(.ring) }
  /DISCARD/ : { *(.note*) *(.comment) *(.bss) }
}
