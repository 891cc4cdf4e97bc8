/*
 * Builds one push button per entry of TURN_CONTROLS and routes all clicks to a single callback
 * that receives the entry's key. Each hint is kept on its button as a dynamic property, so
 * direction_tooltips() can rebuild the tool tips later from the returned list alone.
 */
#include "app/three_d/turn_controls.h"

#include "app/shell/presentation.h"

#include <QBoxLayout>
#include <QPushButton>

#include <string>

namespace korvex::three_d {

namespace {

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

TurnButtons direction_buttons(QPushButton* adopt_button, std::function<void(std::string_view key)> turn_model,
                              QBoxLayout* layout)
{
    shell::presentation::command_icon(adopt_button, QStringLiteral("model-main"), 24);
    TurnButtons buttons;
    for (const TurnControl& control : TURN_CONTROLS) {
        auto* button = new QPushButton(qs(control.label));
        button->setObjectName(QStringLiteral("modelTurn_") + qs(control.key));
        button->setAccessibleName(qs(control.label));
        button->setProperty("turnHint", qs(control.hint));
        // "roll_left" -> "model-roll-left"
        shell::presentation::command_icon(button, QStringLiteral("model-") + qs(control.key).replace('_', '-'), 24);
        // The view points into the constexpr table, so the copy held by the click handler stays
        // valid for the life of the program.
        const std::string_view key = control.key;
        // With the button as context object the connection, and its copy of the callback, ends
        // with the button.
        QObject::connect(button, &QPushButton::clicked, button, [turn_model, key] { turn_model(key); });
        buttons.emplace_back(control.key, button);
        layout->addWidget(button, 1);
    }
    direction_tooltips(buttons, QStringLiteral("设为主视图"));
    return buttons;
}

void direction_tooltips(const TurnButtons& buttons, const QString& adopt_text)
{
    for (const auto& [key, button] : buttons)
        button->setToolTip(button->property("turnHint").toString() + QStringLiteral("，再点击“") + adopt_text +
                           QStringLiteral("”确认。"));
}

}  // namespace korvex::three_d
