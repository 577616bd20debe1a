#include "cli/tool.h"
#include "knowledge/target_knowledge.h"

namespace qorn {

int tool_main(int argc, char** argv)
{
    return cli::run_tool(argc, argv, builtin_target_knowledge(), compiled_batch);
}

} // namespace qorn

int main(int argc, char** argv)
{
    return qorn::tool_main(argc, argv);
}
