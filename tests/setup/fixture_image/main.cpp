// Writes the disc image that qorn-setup-fixture takes for the supported release, so that the
// setup can be tried by hand without the game: qorn-setup-fixture-image OUT.iso. The image is
// published whole and an existing file is never replaced.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "io/output_file.h"
#include "io/publish.h"
#include "io/text.h"
#include "support/inspection_fixture.h"

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "Usage: %s OUT.iso\n", argc > 0 ? argv[0] : "qorn-setup-fixture-image");
        return 2;
    }
    try {
        const std::filesystem::path target = std::filesystem::absolute(argv[1]);
        if (qorn::path_entry_exists(target)) {
            std::fprintf(stderr, "%s exists already; name a new file.\n", qorn::path_to_readable_utf8(target).c_str());
            return 1;
        }
        const qorn::test::BuiltXiso image = qorn::test::inspection_fixture_disc().build();
        qorn::publish_output_file(target, image.bytes, false);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
