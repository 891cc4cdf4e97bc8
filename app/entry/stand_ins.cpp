/*
 * Each function forwards its arguments unchanged to the shell's diagnostics and keeps no state of
 * its own.
 */
#include "app/entry/stand_ins.h"

#include "app/shell/diagnostic_hooks.h"
#include "app/shell/diagnostics.h"

namespace korvex::entry {

void install_hooks()
{
    shell::install_hooks();
}

void record_error(const std::string& text, const std::string& context)
{
    shell::record_error(text, context);
}

}  // namespace korvex::entry
