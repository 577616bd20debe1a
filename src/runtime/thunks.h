#pragma once
// Instruction thunks: one-instruction routines that run the guest's own x87 and MMX
// instructions and a few SSE compares on the host unit, while a floating-point scope has the
// guest's state loaded there. Translated source declares each thunk it calls, with C linkage
// and this macro; the batch recompiler writes their procedures (see thunk_text.h).
//
// The thunk bodies take their pointers in rcx, rdx and r8 and return in eax, as the Microsoft
// x64 convention places them; on this host that convention is chosen per declaration, and the
// thunk bytes stay as they are.
#ifndef QORN_HELPER_ABI
#define QORN_HELPER_ABI __attribute__((ms_abi))
#endif
