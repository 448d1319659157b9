/* The built-in model archive as a constant byte array; NIMBUS_BUILTIN_ARCHIVE names the file. */
    .section .rodata.nimbus_builtin_archive, "a"
    .balign 16
    .globl nimbus_builtin_archive_begin
    .hidden nimbus_builtin_archive_begin
    .type nimbus_builtin_archive_begin, @object
nimbus_builtin_archive_begin:
    .incbin NIMBUS_BUILTIN_ARCHIVE
    .globl nimbus_builtin_archive_end
    .hidden nimbus_builtin_archive_end
nimbus_builtin_archive_end:
    .byte 0
    .size nimbus_builtin_archive_begin, nimbus_builtin_archive_end - nimbus_builtin_archive_begin
    .section .note.GNU-stack, "", @progbits
