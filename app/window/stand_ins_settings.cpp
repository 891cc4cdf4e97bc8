/*
 * Builds the tabbed editor for the short description and carries its text to the project. The
 * constructor fills each field from the project's brief and lists it in `fields`; edited_brief()
 * reads that list back into a record. Both the preview and accept() start from this record, but
 * the preview works on a copy of the project, and only accept() writes to the real one.
 */
#include "app/window/stand_ins_settings.h"

#include "app/model/backgrounds.h"
#include "app/model/brief.h"
#include "app/model/brief_clauses.h"
#include "app/model/design_state.h"
#include "app/model/project.h"
#include "app/model/text.h"
#include "app/window/widget_helpers.h"
#include "platform/errors.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>

namespace korvex::window {

// ---- full short-description editor ------------------------------------------------------------------------

BriefDialog::BriefDialog(model::Project& project, QWidget* parent)
    : QDialog(parent), m_project(project), m_design_state(project.design_state)
{
    setWindowTitle("外观设计简要说明 · 填写与预览");
    setModal(true);
    resize(720, 560);
    auto* column = new QVBoxLayout(this);
    tabs = new QTabWidget;
    column->addWidget(tabs);

    // A brief that is no object, a missing key or a value that is not a string gives an empty
    // field instead of an exception.
    auto text_of = [&](std::string_view key) {
        const model::Json& value = m_project.brief.is_object() ? m_project.brief.value(std::string(key), model::Json())
                                                               : model::Json();
        return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
    };
    // `line` and `block` also enter their widget in `fields`; a field built without them would
    // show its text but never be read back.
    auto line = [&](std::string_view key) {
        auto* edit = new QLineEdit(text_of(key));
        fields.emplace_back(std::string(key), edit);
        return edit;
    };
    auto block = [&](std::string_view key) {
        auto* edit = new QPlainTextEdit(text_of(key));
        fields.emplace_back(std::string(key), edit);
        return edit;
    };
    auto page = [&](const QString& title) {
        auto* widget = new QWidget;
        tabs->addTab(widget, title);
        return new QFormLayout(widget);
    };
    QFormLayout* names = page("名称与用途");
    names->addRow("产品名称", line("product_name"));
    names->addRow("主要用途", block("use"));
    page("设计要点")->addRow("设计要点", block("design_points"));
    page("代表与基本设计")->addRow("代表视图", line("representative"));
    page("其他说明")->addRow("其他说明", block("other"));
    auto* preview = new QPlainTextEdit;
    preview->setReadOnly(true);
    m_preview = preview;
    tabs->addTab(preview, "预览");
    // Connected after the tabs are added, because adding the first one already emits
    // currentChanged. The preview is rebuilt on every tab change, so it is current whenever its
    // tab is opened.
    connect(tabs, &QTabWidget::currentChanged, this, [this] { update_preview(); });

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box->button(QDialogButtonBox::Ok)->setText("确定");
    box->button(QDialogButtonBox::Cancel)->setText("取消");
    connect(box, &QDialogButtonBox::accepted, this, &BriefDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &BriefDialog::reject);
    column->addWidget(box);
}

model::Json BriefDialog::edited_brief() const
{
    // Starts from the stored brief, so keys without a field here keep their values when the result
    // replaces the whole brief.
    model::Json brief = m_project.brief.is_object() ? m_project.brief : model::default_brief();
    for (const auto& [key, widget] : fields) {
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            brief[key] = edit->text().toStdString();
        else if (auto* block = qobject_cast<QPlainTextEdit*>(widget))
            brief[key] = block->toPlainText().toStdString();
    }
    return brief;
}

void BriefDialog::update_preview()
{
    model::Project draft = m_project;
    draft.brief = edited_brief();
    draft.design_state = m_design_state;
    static_cast<QPlainTextEdit*>(m_preview)->setPlainText(QString::fromStdString(model::preview_text(draft)));
}

void BriefDialog::accept()
{
    // Both records are cleaned into locals before the project is touched, so a refusal of the
    // second leaves the first unstored too.
    model::Json brief;
    model::Json state;
    try {
        brief = model::clean_brief(edited_brief());
        state = model::clean_state(m_design_state);
    } catch (const UserError& error) {
        QMessageBox::warning(this, "填写内容", QString::fromUtf8(error.what()));
        return;
    }
    // Only a clean draft reaches the project, so a refusal leaves no empty undo step.
    m_project.checkpoint();
    // Read before the brief is replaced below. The comparison uses the cleaned new name: if "A"
    // becomes "B", brief_name_auto is cleared, while an edit of other clauses leaves the flag as
    // it was.
    const model::Json old_name =
        m_project.brief.is_object() ? m_project.brief.value("product_name", model::Json("")) : model::Json("");
    if (brief.value("product_name", model::Json("")) != old_name)
        m_project.brief_name_auto = false;
    m_project.brief = std::move(brief);
    m_project.design_state = std::move(state);
    QDialog::accept();
}

}  // namespace korvex::window
