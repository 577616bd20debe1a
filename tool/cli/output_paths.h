#pragma once
// Rules that keep the files a command writes from replacing the files it reads.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace qorn::cli {

// The files of one batch, named by appending to the whole OUTPUT.cpp path: the main
// source, ".asm", and with shards ".h" and ".00.cpp", ".01.cpp", ... in that order.
std::vector<std::filesystem::path> batch_output_set(const std::filesystem::path& output,
                                                    std::uint32_t shard_count);

// OUTPUT.cpp ends in ".cpp" and is not the executable.
void check_recompile_output(const std::filesystem::path& output, const std::filesystem::path& xbe);

// OUTPUT.cpp ends in ".cpp", no member of the set is the executable or the seed file, and a
// report (when `report` is not empty) ends in ".json" and names none of them.
void check_batch_paths(std::span<const std::filesystem::path> outputs,
                       const std::filesystem::path& xbe, const std::filesystem::path& seeds,
                       const std::filesystem::path& report);

// Without --replace: the first member of the set that exists fails the command.
void check_outputs_absent(std::span<const std::filesystem::path> outputs);

// A command's output that names one of its inputs, by spelling or as the same file, fails
// with `message`.
void check_output_spares_inputs(const std::filesystem::path& output,
                                std::span<const std::filesystem::path> inputs,
                                std::string_view message);

} // namespace qorn::cli
