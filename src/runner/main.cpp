#include "runner/entry.h"
#include "runner/run.h"

int main(int argc, char** argv)
{
    return qorn::runner_main(argc, argv, qorn::run);
}
