// The build step that turns the knowledge file into the C++ text of the built-in knowledge:
// qorn-knowledge-source INPUT.json OUTPUT.inc. A file it cannot take stops the build with
// "INPUT: " and the reason, and leaves the output as it was.
#include "knowledge/knowledge_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "io/generated_text.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT.json OUTPUT.inc\n", argv[0]);
        return 2;
    }
    const std::filesystem::path input = argv[1];
    const std::filesystem::path output = argv[2];
    std::ifstream file(input, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "%s: cannot open the file (%s)\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        std::fprintf(stderr, "%s: cannot read the file\n", input.c_str());
        return 1;
    }
    std::string text;
    try {
        text = qorn::knowledge_source_text(json);
    } catch (const qorn::KnowledgeFileError& error) {
        std::fprintf(stderr, "%s: %s\n", input.c_str(), error.what());
        return 1;
    }

    if (const std::string failure = qorn::write_generated_text(output, text); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    return 0;
}
