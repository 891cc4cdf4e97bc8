#include "app/output/design_ui.h"

#include "app/model/design_state.h"
#include "app/model/project.h"
#include "app/shell/theme.h"

namespace korvex::output {

QIcon group_icon(const model::Project& project)
{
    const model::Json& mode = model::record_entry(project.design_state, "mode");
    std::string_view glyph = MODE_ICONS.front().glyph;
    for (const ModeIcon& entry : MODE_ICONS)
        if (mode.is_string() && mode.get_ref<const std::string&>() == entry.mode)
            glyph = entry.glyph;
    return shell::icon(QString::fromUtf8(glyph.data(), qsizetype(glyph.size())), QStringLiteral("blue"));
}

}  // namespace korvex::output
