/*
 * Builds buttons, labels and the line-width chooser with common properties, and hands the chooser
 * to the CAD import dialog as a factory function. Buttons, labels and the chooser are returned
 * without a parent, so the caller must place them in a layout or otherwise own them.
 */
#include "app/window/widget_helpers.h"

#include "app/sources/cad_import_ui.h"
#include "app/sources/cad_lines.h"

#include "app/shell/theme.h"
#include "platform/errors.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPixmap>
#include <QPushButton>

namespace korvex::window {

QPushButton* button(const QString& text, std::function<void()> slot, bool primary)
{
    auto* result = new QPushButton(text);
    result->setProperty("primary", primary);
    // The button is also the context object, so the connection ends with it. An empty `slot` is
    // left unconnected, because calling it would throw.
    if (slot)
        QObject::connect(result, &QPushButton::clicked, result, [slot = std::move(slot)] { slot(); });
    return result;
}

QLabel* label(const QString& text, bool muted)
{
    auto* result = new QLabel(text);
    result->setWordWrap(true);
    result->setProperty("muted", muted);
    return result;
}

QComboBox* cad_width_combo()
{
    auto* combo = new QComboBox;
    auto* view = new QListView;
    combo->setView(view);
    combo->setIconSize(QSize(20, 18));
    view->setProperty("role", "compactComboPopup");
    for (const sources::LinePreset& preset : sources::PRESETS) {
        // Built from pointer and length, since a string view need not end in a null character.
        const QString key = QString::fromUtf8(preset.key.data(), int(preset.key.size()));
        combo->addItem(shell::icon("line-" + key, "blue"), QString::fromUtf8(preset.label.data(), int(preset.label.size())),
                       key);
        combo->setItemData(combo->count() - 1, QSize(180, 34), Qt::SizeHintRole);
    }
    // Selected by key, not position, so the order of the presets may change.
    combo->setCurrentIndex(combo->findData("uniform_005"));
    combo->setToolTip("默认将所有描边统一为0.05 mm，包括图层/块内线条与宽多段线。其余选项按原线宽比例调整；实体填充和文字保留。");
    return combo;
}

sources::CadImportDialog* cad_import_dialog(const model::Json& info, QWidget* parent)
{
    return new sources::CadImportDialog(info, []() -> QWidget* { return cad_width_combo(); }, parent);
}

}  // namespace korvex::window
