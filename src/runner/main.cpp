#include <cstdio>

// The entry of the game runner is not built yet; it says so rather than pretend to work.
int main()
{
    std::fputs("qorn: the game runner is not built yet\n", stderr);
    return 1;
}
