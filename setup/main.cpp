#include <cstdio>

// The entry of the setup program is not built yet; it says so rather than pretend to work.
int main()
{
    std::fputs("qorn-setup: the setup program is not built yet\n", stderr);
    return 1;
}
