/* The guest executable's sections at the addresses the loader places them: code on the page
   after the headers at 0x00010000, then read-only data. */
ENTRY(kernel_checksum)
SECTIONS
{
  . = 0x00011000;
  .text : { *(.text) }
  . = ALIGN(0x1000);
  .rdata : { *(.rdata) *(.rodata) }
  /DISCARD/ : { *(.note*) *(.comment) }
}
