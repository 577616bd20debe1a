# The native driver's process entry and its one system call gate.
.intel_syntax noprefix
.code32
.text
.globl _start
_start:
    mov eax, esp               # argc, argv...
    and esp, -16
    sub esp, 12
    push eax
    call driver_main
    mov ebx, eax
    mov eax, 1                 # exit
    int 0x80

# long driver_syscall(long number, long a, long b, long c)
.globl driver_syscall
driver_syscall:
    push ebx
    mov eax, [esp+8]
    mov ebx, [esp+12]
    mov ecx, [esp+16]
    mov edx, [esp+20]
    int 0x80
    pop ebx
    ret

.section .note.GNU-stack, "", @progbits
