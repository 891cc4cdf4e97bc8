// The brief dialog's omission rows and the way its entries go back into a project: preview and saving.
#include "app/output/brief_dialog.h"

#include "app/model/brief.h"
#include "app/model/brief_clauses.h"
#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/export_selection.h"
#include "app/output/design_ui.h"
#include "platform/errors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <QTextEdit>

#include <optional>

namespace korvex::output {
namespace {

// Returns the id held as the entry's data, not the text shown. The placeholder entries carry an
// empty string, so "nothing chosen" comes back as empty, as does a box without a current entry.
std::string chosen(const QComboBox* combo)
{
    return combo->currentData().toString().toStdString();
}

}  // namespace

// Called for each stored record while the dialog is built, and without an argument by the add
// button. The values live only in the table's cells until draft collects them.
void BriefDialog::add_omission(const model::Json& o)
{
    const model::Json& state = project.design_state;
    const bool single = text_of(model::record_entry(state, "mode")) == "single";
    model::Json record = o;
    // A new row starts with the current group, or with no group in "single" mode, where the first
    // entry stands for the one design.
    if (!record.is_object() || record.empty()) {
        record = model::Json::object();
        record["member_id"] = single ? std::string() : text_of(model::record_entry(state, "current"));
        record["view"] = "仰视图";
        record["reason"] = "";
    }
    const int row = omissions->rowCount();
    omissions->insertRow(row);

    auto* group = new QComboBox;
    group->addItem(single ? QStringLiteral("单一设计") : QStringLiteral("请选择所属分组"), QString());
    if (const model::Json& members = model::record_entry(state, "members"); members.is_array())
        for (const model::Json& m : members)
            group->addItem(group_icon(project), qs(model::member_name(project, &m, true)),
                           qs(text_of(model::record_entry(m, "id"))));
    // An id that matches no member selects the first entry, whose id is empty.
    group->setCurrentIndex(std::max(0, group->findData(qs(text_of(model::record_entry(record, "member_id"))))));
    // The table owns the box from here on. draft casts the widgets of columns 0 and 1 to QComboBox
    // unchecked, so their kind and position must stay as they are.
    omissions->setCellWidget(row, 0, group);

    auto* type = new QComboBox;
    for (std::string_view name : model::VIEW_TYPES)
        type->addItem(qs(name));
    // The box is not editable, so a stored name that is not in VIEW_TYPES leaves the first type
    // selected.
    type->setCurrentText(qs(text_of(model::record_entry(record, "view"))));
    omissions->setCellWidget(row, 1, type);

    omissions->setItem(row, 2, new QTableWidgetItem(qs(text_of(model::record_entry(record, "reason")))));
}

// Works on a copy and leaves the project alone, so preview and saving can both call it. The stored
// brief is the starting point: keys without an editor reach clean_brief with their old values, the
// others are overwritten from the widgets.
model::Project BriefDialog::draft() const
{
    model::Project d = working_copy(project);
    d.brief = project.brief.is_object() ? project.brief : model::Json::object();
    for (const auto& [key, widget] : fields) {
        if (const auto* line = qobject_cast<const QLineEdit*>(widget))
            d.brief[key] = line->text().toStdString();
        else
            d.brief[key] = static_cast<const QTextEdit*>(widget)->toPlainText().toStdString();
    }
    d.brief = model::clean_brief(d.brief);

    model::Json& state = d.design_state;
    if (!state.is_object())
        state = model::Json::object();
    state["representative_uid"] = chosen(rep);
    state["basic"] = chosen(basic);
    state["gui_enabled"] = gui->isChecked();
    // The list is rebuilt from the table, so a removed row is gone from the draft and an empty
    // table gives an empty array.
    model::Json rows = model::Json::array();
    for (int r = 0; r < omissions->rowCount(); ++r) {
        model::Json o = model::Json::object();
        o["member_id"] = chosen(static_cast<const QComboBox*>(omissions->cellWidget(r, 0)));
        o["view"] = static_cast<const QComboBox*>(omissions->cellWidget(r, 1))->currentText().toStdString();
        const QTableWidgetItem* reason = omissions->item(r, 2);
        // A cell without an item counts as an empty reason.
        o["reason"] = reason ? reason->text().trimmed().toStdString() : std::string();
        rows.push_back(std::move(o));
    }
    state["omissions"] = std::move(rows);
    // Runs after all entries are set, so that what the preview shows is what saving would store.
    state = model::clean_state(state);
    return d;
}

void BriefDialog::update_preview()
{
    if (loading)
        return;
    try {
        const model::Project d = draft();
        preview->setPlainText(qs(model::preview_text(d)));
        const model::Validation found = model::validation(d);
        QStringList lines;
        // Errors are listed before warnings. These messages are for reading only: accept does not
        // consult them, and only a UserError from draft stops the saving.
        for (const std::string& line : found.errors)
            lines << qs(line);
        for (const std::string& line : found.warnings)
            lines << qs(line);
        checks->setText(lines.isEmpty() ? QStringLiteral("关联检查通过。请核对文字内容与实际图片。")
                                        : lines.join(QLatin1Char('\n')));
    } catch (const UserError& error) {
        checks->setText(QString::fromUtf8(error.what()));
    }
}

void BriefDialog::accept()
{
    // Every check runs on the draft, so a refusal leaves the project and its undo history untouched.
    std::optional<model::Project> d;
    // The optional lets the draft outlive the try block, so that only building it is covered by
    // the refusal message.
    try {
        d.emplace(draft());
    } catch (const UserError& error) {
        QMessageBox::warning(this, QStringLiteral("填写内容"), QString::fromUtf8(error.what()));
        return;
    }
    // Taken after the draft has succeeded and before the first change, so that one undo step
    // brings back the whole former state.
    project.checkpoint();
    // The comparison needs both old and new name, so it comes before the move below. Saving
    // without touching the product name leaves brief_name_auto as it was.
    if (model::record_entry(d->brief, "product_name") != model::record_entry(project.brief, "product_name"))
        project.brief_name_auto = false;
    project.brief = std::move(d->brief);
    project.design_state = std::move(d->design_state);
    QDialog::accept();
}

}  // namespace korvex::output
