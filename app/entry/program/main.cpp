// KorvexRuntime: every process mode of the application, chosen by the first argument.
#include "app/entry/identity/version.h"
#include "app/entry/native_entry.h"

KORVEX_VERSION_RESOURCE("KorvexRuntime", "Korvex V" KORVEX_DISPLAY_VERSION, "KorvexRuntime", "KorvexRuntime");

int main(int argc, char** argv)
{
    return korvex::entry::runtime_main(argc, argv);
}
