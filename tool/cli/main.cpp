#include <cstdio>

// The entry of the console tool is not built yet; it says so rather than pretend to work.
int main()
{
    std::fputs("qorn-tool: the console tool is not built yet\n", stderr);
    return 1;
}
