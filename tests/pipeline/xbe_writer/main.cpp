// Build step of the pipeline fixture: the executable made from the linked guest sections.
// Usage: pipeline_xbe_writer GUEST.elf OUTPUT.xbe
#include <cstdio>
#include <exception>
#include <filesystem>

#include "io/publish.h"
#include "support/elf32_image.h"
#include "support/pipeline_fixture.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pipeline_xbe_writer GUEST.elf OUTPUT.xbe\n");
        return 1;
    }
    try {
        const qorn::test::Elf32Image image = qorn::test::read_elf32_image(argv[1]);
        const qorn::test::BuiltXbe built = qorn::test::pipeline_executable(image).build();
        qorn::publish_output_file(argv[2], built.bytes, true);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pipeline_xbe_writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
