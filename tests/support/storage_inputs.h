#pragma once
// Drives the runtime's readers of its own state on disk with one arbitrary input, for the
// seeded mutation tests and the fuzzers (see support/parser_inputs.h for the outcomes).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qorn::test {

// The storage key of the save storage. The first byte chooses what stands at the key's
// name (a file holding the rest of the input, nothing, a folder, or a symbolic link to such
// a file); a kernel state is then built over that storage. An accepted key is a file of 32
// bytes, left as it was, or one created where none was.
std::string check_storage_key_input(std::span<const std::uint8_t> bytes);

// The save storage tree. The input is a script that builds folders, files and symbolic
// links (some leading out of the storage, some dangling) below a fresh root with names of
// any bytes, and then looks up, opens, creates and lists paths of such names through the
// storage layer. Nothing outside the root is ever opened, created or changed, every listed
// name is one the layer accepts, and every lookup agrees with the tree.
std::string check_save_storage_input(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> seed_storage_key();
std::vector<std::uint8_t> seed_save_storage();

} // namespace qorn::test
