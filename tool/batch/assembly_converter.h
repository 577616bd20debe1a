#pragma once
// The native helpers of a build are written in macro-assembler text (procedures of raw
// instruction bytes and a few SSE instructions). This turns that text into input for the
// GNU assembler, line by line, for the host build.
#include <string>
#include <string_view>

namespace qorn {

// Understands what the helper text uses: ";" comments, "option casemap:none", ".code",
// "NAME PROC" / "NAME ENDP", "db" with numbers such as "0D9h", instruction lines (numbers in
// them converted the same way) and the closing "END". Anything else, a procedure left open,
// text after END or a missing END fails with a std::runtime_error that names the line.
// The result uses Intel syntax, exports every procedure as a function symbol and marks the
// stack as not executable.
std::string convert_helper_assembly(std::string_view text);

} // namespace qorn
