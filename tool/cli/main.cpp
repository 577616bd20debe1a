#include "cli/tool.h"

int main(int argc, char** argv)
{
    return qorn::tool_main(argc, argv);
}
