/* A generated program's sections at the addresses the loader places them: code on the page
   after the headers at 0x00010000, then read-only data (jump tables, constants, the function
   registry), then writable data (objects and function pointer slots). */
ENTRY(program_entry)
SECTIONS
{
  . = 0x00011000;
  .text : { *(.text) }
  . = ALIGN(0x1000);
  .rdata : { *(.rdata) *(.rodata) }
  . = ALIGN(0x1000);
  .data : { *(.data) }
  /DISCARD/ : { *(.note*) *(.comment) }
}
