#include "app/entry/stand_ins.h"

#include "app/entry/native_entry.h"
#include "app/shell/diagnostic_hooks.h"
#include "app/shell/diagnostics.h"
#include "platform/errors.h"
#include "platform/guard.h"


#include <cstdio>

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
