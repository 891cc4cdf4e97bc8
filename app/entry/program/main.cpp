#include <cstdio>

int main()
{
    std::fputs("KorvexRuntime: the process modes are not built yet.\n", stderr);
    return 1;
}
