#include <cstdio>

int main()
{
    std::fputs("KorvexUninstallWorker: the uninstall worker is not built yet.\n", stderr);
    return 1;
}
