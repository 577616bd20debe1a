#pragma once
// The build step's reader of knowledge/supported_target.json: it checks the file and writes
// the C++ text of generated_target_knowledge(), which builtin_target_knowledge.cpp includes.
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorn {

// A knowledge file that the build cannot take. The message names the member by its dotted
// path from the top of the file ("target.file_sha256", "static_transfer_proofs.3.site") and
// the reason, on one line; the build step puts the file's path before it.
class KnowledgeFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The C++ text for the knowledge file `text`: strict JSON (no comments, trailing commas,
// byte order mark, repeated member or anything after the object) of the format
// "qorn-target-v1", every member of which is checked.
std::string knowledge_source_text(std::string_view text);

} // namespace qorn
