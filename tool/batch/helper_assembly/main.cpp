// The build step that turns the native helper text of a build into GNU assembler input:
// qorn-helper-assembly INPUT OUTPUT. The output is published whole.
#include <cstdio>
#include <exception>
#include <span>
#include <string>

#include "batch/assembly_converter.h"
#include "io/file_reader.h"
#include "io/publish.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: qorn-helper-assembly INPUT OUTPUT\n", stderr);
        return 2;
    }
    try {
        const qorn::FileReader reader = qorn::open_input_file(argv[1]);
        const std::vector<std::uint8_t> bytes = qorn::read_file_range(reader, 0, reader.size);
        const std::string converted =
            qorn::convert_helper_assembly(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        qorn::publish_output_file(argv[2],
                                  std::span(reinterpret_cast<const std::uint8_t*>(converted.data()), converted.size()),
                                  true);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qorn-helper-assembly: %s: %s\n", argv[1], error.what());
        return 1;
    }
    return 0;
}
