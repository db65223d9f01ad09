/* Appended to the default PE script: drop unwind tables and the runtime's
   identification strings, which a stub without C runtime never uses. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame*) *(.rdata$zzz) *(.note*) *(.comment) }
}
INSERT AFTER .text;
