#pragma once
// Facts about the supported executable that the function analysis uses to prove indirect
// transfers. Every row carries the bytes of the code it describes (upper-case hexadecimal
// text), and the analysis compares them with the executable before it uses the row.
// An empty table proves nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorn {

// A routine of the platform libraries that the runtime runs natively.
struct NativePlatformApi {
    std::uint32_t address = 0;
    std::string name;
    std::string signature;           // bytes with which the routine begins
    std::uint32_t argument_bytes = 0; // stack bytes that its returns pop
};

// Targets of an indirect jump or call, read from a slice of guest data.
struct StaticTransferProof {
    std::uint32_t site = 0;
    std::uint32_t pattern_address = 0;
    std::string pattern;
    std::uint32_t table_begin = 0;
    std::uint32_t table_end = 0;
    std::uint32_t stride = 4;
    bool jump = false;
    bool tail = false;
    std::uint32_t slot = 0;
    bool null_literals = false;
};

// Code addresses held by a table that the function at `entry` uses.
struct CallbackTableProof {
    std::uint32_t entry = 0;
    std::string pattern;
    std::uint32_t table_begin = 0;
    std::uint32_t table_end = 0;
    std::uint32_t stride = 4;
};

struct TablePointerSource {
    std::uint32_t site = 0;
    std::uint32_t pattern_address = 0;
    std::string pattern;
    std::uint32_t table = 0;
    bool slot_source = false;
    bool indirect = false;
    bool load_site = false;
};

struct CallbackSlotLiteral {
    std::uint32_t slot = 0;
    std::uint32_t literal_address = 0;
};

struct RegisterPreservationProof {
    std::uint32_t function = 0;
    std::uint8_t registers = 0; // bit 0 eax ... bit 7 edi
    std::string pattern;
    std::uint32_t call_site = 0; // 0: every caller
};

// A routine that returns, in eax, an object whose members at `member_offsets` hold callbacks.
struct CallbackObjectFactory {
    std::uint32_t factory = 0;
    std::string entry_bytes;
    std::vector<std::uint32_t> member_offsets; // at most four
};

// A call that hands callbacks to a registration routine, a kernel service or through one
// indirect call site.
struct CallbackRegistrationProof {
    std::uint32_t site = 0;           // an indirect call site, or 0
    std::uint32_t callee = 0;         // the routine's entry, or 0
    std::uint32_t kernel_ordinal = 0; // the kernel service, or 0
    std::uint32_t argument_count = 0;
    std::string entry_bytes; // expected at site or callee; empty for kernel rows
    struct Callback {
        std::uint32_t argument = 0;
        std::int32_t member_offset = -1; // -1: the argument is the callback
    };
    std::vector<Callback> callbacks; // one to four
};

// The routine that fills a record on the caller's stack without disturbing its callbacks,
// for a first argument in [low, high].
struct StackRecordRoutine {
    std::uint32_t function = 0;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::string entry_bytes;
};

// A value that is zero whenever the game reads it: a global slot (`slot`), or what the
// instruction at `site` in the function `owner` reads or returns.
struct ZeroSourceProof {
    std::uint32_t slot = 0;
    std::uint32_t witness = 0; // where `witness_bytes` must be found (the code that zeroes it)
    std::string witness_bytes;
    std::uint32_t site = 0;
    std::string site_bytes; // the whole instruction at `site`
    std::uint32_t owner = 0;
    bool thread_record_contract = false; // the callback member of the current thread's record
};

// A function whose indirect transfer runs only when `guard_owner` calls it on the side of a
// branch that a proven-zero value never takes.
struct GuardedEntryProof {
    std::uint32_t entry = 0;
    std::uint32_t site = 0;
    std::uint32_t guard_owner = 0;
    std::uint32_t guard_site = 0;
    std::uint32_t guard_branch = 0;
    std::uint32_t guarded_call = 0;
    std::uint32_t guarded_callee = 0;
    std::string entry_bytes;
    std::string site_bytes;
    std::string branch_bytes;
    std::string call_bytes;
};

struct RecoveryTables {
    std::vector<NativePlatformApi> native_platform_apis;
    std::vector<StaticTransferProof> static_transfer_proofs;
    std::vector<CallbackTableProof> callback_table_proofs;
    std::vector<TablePointerSource> table_pointer_sources;
    std::vector<CallbackSlotLiteral> callback_slot_literals;
    std::vector<RegisterPreservationProof> register_preservation_proofs;
    std::vector<CallbackObjectFactory> callback_object_factories;
    std::vector<CallbackRegistrationProof> callback_registration_proofs;
    std::optional<StackRecordRoutine> stack_record_routine;
    std::vector<ZeroSourceProof> zero_source_proofs;
    std::vector<GuardedEntryProof> guarded_entry_proofs;
};

// The rows known for the supported executable.
RecoveryTables builtin_recovery_tables();

// Adds the rows that the knowledge file supplies with the executable after the compiled-in
// rows of the same tables, keeping the order of both. Of the stack record routine the file
// supplies only the bytes; a routine without them stays unknown.
void append_supplied_rows(RecoveryTables& tables, const RecoveryTables& supplied);

} // namespace qorn
