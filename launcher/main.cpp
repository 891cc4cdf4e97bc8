#include <cstdio>

int main()
{
#ifdef KORVEX_UNINSTALL_LAUNCHER
    std::fputs("Uninstall: the uninstall launcher is not built yet.\n", stderr);
#else
    std::fputs("Korvex: the launcher is not built yet.\n", stderr);
#endif
    return 1;
}
