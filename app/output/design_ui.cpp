/*
 * Small helpers that turn model text, grouping modes and project data into what Qt widgets need.
 * The mode icon goes from the design state through mode_glyph() to the themed icon, with a
 * fallback at each step instead of an error.
 */
#include "app/output/design_ui.h"

#include "app/model/design_state.h"
#include "app/model/project.h"
#include "app/shell/theme.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

namespace korvex::output {

QString qs(std::string_view text)
{
    // The size is passed along because a string_view need not end in a zero byte.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string text_of(const model::Json& value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

QString mode_glyph(std::string_view mode)
{
    // Starts from the first table entry, which therefore has to stay the fallback for unknown
    // modes.
    std::string_view glyph = MODE_ICONS.front().glyph;
    for (const ModeIcon& entry : MODE_ICONS)
        if (mode == entry.mode)
            glyph = entry.glyph;
    return qs(glyph);
}

QIcon group_icon(const model::Project& project)
{
    const model::Json& mode = model::record_entry(project.design_state, "mode");
    // A mode that is no text becomes an empty key, which takes the same fallback.
    return shell::icon(mode_glyph(mode.is_string() ? mode.get_ref<const std::string&>() : std::string_view()),
                       QStringLiteral("blue"));
}

model::Project working_copy(const model::Project& project)
{
    return model::Project::without_history(project);
}

void buttons(QDialog* dialog, QBoxLayout* layout)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QPushButton* save = box->button(QDialogButtonBox::Save);
    // Only the caption changes; the button keeps its Save role, so the box still emits accepted.
    save->setText(QStringLiteral("保存"));
    shell::decorate(save, QStringLiteral("save"), QStringLiteral("blue"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(box);
}

}  // namespace korvex::output
