/*
 * Shows a scale proposal as a summary and two tables and lets the user adopt or cancel it. The
 * helpers turn numbers and swaps into short texts, and the constructor places those texts in
 * widgets. The dialog applies nothing itself: the choice is reported as the accepted or rejected
 * result, and acting on it is up to the caller.
 */
#include "app/scale/scale_suggestion_ui.h"

#include "app/model/scale_diagnostics.h"
#include "app/shell/dialog_style.h"
#include "platform/errors.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace korvex::scale {

namespace {

// A view without a factor is a caller's mistake, not the user's, hence the programming error;
// `what` names the table column concerned.
double required(const model::Factors& factors, const model::View& view, const char* what)
{
    const double* value = factors.find(view.uid);
    if (!value)
        throw ProgrammingError(std::string("ScaleSuggestionDialog: no ") + what + " factor for view " + view.uid);
    return *value;
}

// Created without a parent; adding it to the dialog's layout hands it over to the dialog, which
// then deletes it.
QTableWidget* table(int rows, const QStringList& headers)
{
    auto* result = new QTableWidget(rows, int(headers.size()));
    result->setHorizontalHeaderLabels(headers);
    result->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return result;
}

void put(QTableWidget* table, int row, int column, const std::string& text)
{
    // The table takes ownership of the item.
    table->setItem(row, column, new QTableWidgetItem(QString::fromStdString(text)));
}

}  // namespace

std::string percent(double value, int decimals)
{
    // The size limit cuts an overlong number short instead of overrunning the buffer. Example:
    // 0.1234567 with 3 decimals gives "12.346%".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f%%", decimals, value * 100);
    return buffer;
}

std::string suggestion_summary(const model::MappingSuggestion& result)
{
    std::string text = "候选拟合最大偏差 " + percent(result.error, 1) + "。";
    // The unrounded error decides: exactly 0.02 still gets the milder sentence, while 0.0204
    // prints as 2.0% and gets the stronger one.
    text += result.error > 0.02 ? " 当前建议仍有较大偏差，请核对；不能据此认定图片被拉伸或无法修复。"
                                : " 当前对应假设下偏差较小，不代表真实比例已验证。";
    // The two remarks below are independent, so a result may carry both, one or none.
    if (result.redundancy == 0)
        text += " 缺少独立校验约束。";
    if (result.orientation_ambiguous)
        text += " 方向候选接近或搜索范围受限，方向尚未验证。";
    text += " 方向变更只调整对应轴的解释，不会旋转或拉伸图片。";
    return text;
}

// Compares the swap state on both sides, so a view that is swapped before and after counts as
// unchanged even though its axes are not the default ones.
std::string direction_text(const model::View& view, const model::Swaps& before, const model::Swaps& after)
{
    const bool was = model::is_swapped(view, before);
    const bool now = model::is_swapped(view, after);
    if (was == now)
        return "不变";
    return now ? "横纵轴交换" : "恢复默认轴";
}

// Differences up to one millionth count as no change, so rounding noise is not reported as better
// or worse. Example: 0.05 to 0.0499995 is unchanged, 0.05 to 0.049 is an improvement.
std::string change_text(double before_error, double after_error)
{
    if (after_error < before_error - 1e-06)
        return "改善";
    if (after_error > before_error + 1e-06)
        return "恶化";
    return "基本不变";
}

ScaleSuggestionDialog::ScaleSuggestionDialog(const ScaleProposal& item, QWidget* parent) : QDialog(parent)
{
    // The views are pointers and have to stay valid during construction. The texts are copied into
    // the widgets.
    for (const model::View* view : item.views) {  // refuse before anything is built
        required(item.before, *view, "current");
        required(item.factors, *view, "proposed");
    }
    setWindowTitle(QStringLiteral("比例建议预览"));
    resize(760, 680);
    shell::style_dialog(this);
    auto* root = new QVBoxLayout(this);

    auto* summary = new QLabel(QString::fromStdString(suggestion_summary(item.result)));
    summary->setObjectName(QStringLiteral("suggestionSummary"));
    summary->setWordWrap(true);
    root->addWidget(summary);

    QTableWidget* factors = table(int(item.views.size()), {QStringLiteral("视图"), QStringLiteral("当前比例"),
                                                           QStringLiteral("建议比例"), QStringLiteral("方向对应")});
    factors->setObjectName(QStringLiteral("suggestionFactors"));
    factors->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // A long list of views scrolls inside this height and leaves the remaining room to the
    // relationship table.
    factors->setMaximumHeight(210);
    for (int row = 0; row < int(item.views.size()); ++row) {
        const model::View& view = *item.views[std::size_t(row)];
        put(factors, row, 0, view.name);
        put(factors, row, 1, percent(required(item.before, view, "current"), 3));
        put(factors, row, 2, percent(required(item.factors, view, "proposed"), 3));
        put(factors, row, 3, direction_text(view, item.swapped_before, item.result.swapped));
    }
    root->addWidget(factors);

    root->addWidget(new QLabel(QStringLiteral("所有可比关系（相对差异）；比较对象不代表绝对正确：")));

    QTableWidget* pairs =
        table(int(item.relationships.size()), {QStringLiteral("产品方向"), QStringLiteral("对比视图"),
                                               QStringLiteral("当前差异"), QStringLiteral("建议差异"),
                                               QStringLiteral("变化")});
    pairs->setObjectName(QStringLiteral("suggestionRelationships"));
    pairs->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    pairs->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < int(item.relationships.size()); ++row) {
        const ProposalRelationship& r = item.relationships[std::size_t(row)];
        // The axis number selects the label; at() throws for a number outside the label list.
        put(pairs, row, 0, std::string(model::LABELS.at(std::size_t(r.axis))));
        put(pairs, row, 1, r.first + " / " + r.second);
        put(pairs, row, 2, percent(r.before_error, 2));
        put(pairs, row, 3, percent(r.after_error, 2));
        put(pairs, row, 4, change_text(r.before_error, r.after_error));
    }
    // The stretch factor gives this table the extra height when the dialog is enlarged.
    root->addWidget(pairs, 1);

    auto* closing = new QLabel(
        QStringLiteral("仅采用建议后更新当前窗口；取消保留全部原状态。来源风险不会因采用建议而消失。"));
    closing->setWordWrap(true);
    root->addWidget(closing);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("采用此建议"));
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setText(QStringLiteral("取消"));
    // Push buttons in a dialog are auto-default, so a focused OK button would react to Enter. With
    // this off and Cancel as the default, Enter cancels and adopting the proposal takes a
    // deliberate press of its button.
    buttons->button(QDialogButtonBox::Ok)->setAutoDefault(false);
    cancel->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(buttons);
}

}  // namespace korvex::scale
