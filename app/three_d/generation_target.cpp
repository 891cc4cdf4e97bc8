/*
 * Shows the members of a design group in a combo box beside a button that adds one. Each item
 * carries its member's id as data, which ties the box to the draft, a private copy of the project.
 * add_member() extends the draft and the box together, and state() combines the draft's design
 * state with the selection in the box.
 */
#include "app/three_d/generation_target.h"

#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/output/design_ui.h"
#include "app/shell/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace korvex::three_d {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// A project-like record with the project's design state only: a copy (a fresh record would make a work folder
// of its own) whose views and history are dropped, since the design-group functions read only design_state.
std::unique_ptr<model::Project> design_copy(const model::Project& project)
{
    auto copy = std::make_unique<model::Project>(model::Project::without_history(project));
    copy->views.clear();
    return copy;
}

}  // namespace

GenerationTarget::GenerationTarget(const model::Project& project, QWidget* parent) : QWidget(parent)
{
    draft = design_copy(project);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("生成到")));
    combo = new QComboBox;
    combo->setMinimumWidth(180);
    combo->setMaximumWidth(300);
    const QIcon icon = output::group_icon(*draft);
    const model::Json& members = model::record_entry(draft->design_state, "members");
    // Anything but an array leaves the box empty, and new members can still be added.
    if (members.is_array())
        for (const model::Json& member : members)
            combo->addItem(icon, qs(model::member_name(*draft, &member, true)),
                           qs(member.value("id", std::string())));
    const model::Json& current = model::record_entry(draft->design_state, "current");
    // findData() returns -1 for an id that is not in the list, so an unknown current and a missing
    // one both end with nothing selected.
    combo->setCurrentIndex(current.is_string() ? combo->findData(qs(current.get<std::string>())) : -1);
    layout->addWidget(combo);
    add_button = shell::decorate(
        new QPushButton(QStringLiteral("新增") + qs(model::member_prefix(*draft))), QStringLiteral("plus"),
        QStringLiteral("blue"));
    connect(add_button, &QPushButton::clicked, this, &GenerationTarget::add_member);
    layout->addWidget(add_button);
    layout->addStretch(1);
    connect(combo, &QComboBox::currentTextChanged, combo, &QComboBox::setToolTip);
}

void GenerationTarget::add_member()
{
    const model::Json& member = model::add_member(*draft);
    combo->addItem(output::group_icon(*draft), qs(model::member_name(*draft, &member)),
                   qs(member.value("id", std::string())));
    // The new item was appended, so with two members before, the third is selected at index 2.
    combo->setCurrentIndex(combo->count() - 1);
}

model::Json GenerationTarget::state() const
{
    model::Json result = draft->design_state;
    // The selection goes into the returned copy and not into the draft, so each call reflects the
    // box at that moment.
    result["current"] = combo->currentIndex() < 0 ? model::Json() : model::Json(combo->currentData().toString().toStdString());
    return result;
}

}  // namespace korvex::three_d
