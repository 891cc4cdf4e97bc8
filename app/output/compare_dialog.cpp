/*
 * Lays out two pictures next to each other on pages of equal size, each with a card giving its
 * pixels and its printed size. The constructor computes the shared page once and hands it to both
 * previews, which is what makes their scales comparable. The two footer buttons end the dialog
 * through the standard accept and reject, so the caller reads the decision from the dialog result.
 */
#include "app/output/compare_dialog.h"

#include "app/output/page_preview.h"

#include "app/model/output_size.h"
#include "app/shell/dialog_style.h"
#include "app/shell/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvex::output {

// Pixels become points, 72 to the inch: 2400 px at 300 dpi are 576 pt. Width and height are
// maximised separately, so a wide first picture and a tall second one can each decide one side.
// dpi is a divisor and must be positive.
QSizeF common_page(const cv::Mat& before, const cv::Mat& after, int dpi)
{
    const QSizeF first = page_for(before.cols * 72.0 / dpi, before.rows * 72.0 / dpi);
    const QSizeF second = page_for(after.cols * 72.0 / dpi, after.rows * 72.0 / dpi);
    return {std::max(first.width(), second.width()), std::max(first.height(), second.height())};
}

CompareDialog::CompareDialog(const cv::Mat& before, const cv::Mat& after, const QString& name, int dpi,
                             const model::Json& policy, QWidget* parent, std::optional<int> count)
    : QDialog(parent)
{
    setWindowTitle("出图大小对比");
    resize(1400, 940);
    setMinimumSize(1000, 700);
    shell::style_dialog(this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 14, 18, 14);
    root->setSpacing(6);
    shell::dialog_header(root, "出图大小对比", "ruler", QString("同一页幅 · 同一预览倍率 · %1 DPI").arg(dpi));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    const QSizeF page = common_page(before, after, dpi);
    // The order here fixes the order of `pages`, original first. The pairs hold pointers to the
    // caller's matrices, which are used only while the constructor runs.
    const std::pair<QString, const cv::Mat*> sides[] = {
        {"原始大小", &before}, {QString::fromStdString(model::size_label(policy)), &after}};
    for (const auto& [title, picture] : sides) {
        auto* pane = new QFrame;
        pane->setObjectName("comparePane");
        auto* column = new QVBoxLayout(pane);
        column->setContentsMargins(14, 10, 14, 10);
        column->setSpacing(8);
        column->addWidget(shell::heading(title));
        auto* preview = new PagePreview;
        // Both previews must get the same `page`; with a page of its own each picture would be
        // scaled differently and the comparison would mislead.
        preview->set_image(*picture, name, dpi, page);
        pages.push_back(preview);
        column->addWidget(preview, 1);
        auto* card = new QFrame;
        card->setObjectName("sizeCard");
        card->setMinimumWidth(380);
        auto* lines = new QVBoxLayout(card);
        lines->setContentsMargins(24, 10, 24, 10);
        lines->setSpacing(4);
        lines->addWidget(new QLabel(QString("%1 × %2 像素").arg(picture->cols).arg(picture->rows)));
        // An inch is 25.4 mm, so 600 px at 300 dpi are shown as 50.80 mm. The factor is a double,
        // which keeps the division from dropping the fraction.
        lines->addWidget(new QLabel(QString("Word 中约 %1 × %2 毫米")
                                        .arg(picture->cols * 25.4 / dpi, 0, 'f', 2)
                                        .arg(picture->rows * 25.4 / dpi, 0, 'f', 2)));
        column->addWidget(card, 0, Qt::AlignHCenter);
        row->addWidget(pane, 1);
    }
    root->addLayout(row, 1);
    auto* footer = new QFrame;
    footer->setObjectName("compareFooter");
    auto* band = new QHBoxLayout(footer);
    band->setContentsMargins(16, 12, 16, 12);
    band->setSpacing(10);
    auto* symbol = new QLabel;
    shell::set_label_icon(symbol, "maximize", "blue", 44);
    band->addWidget(symbol);
    auto* text = new QVBoxLayout;
    // A missing count and a count of 0 both give the wording without a number.
    const QString group = count && *count != 0 ? QString("本组 %1 张视图").arg(*count) : QString("本组视图");
    text->addWidget(shell::heading(group + "同步调整，保持核对后的比例。"));
    text->addWidget(shell::note("放大改善版面大小，不会恢复原图缺失的细节。"));
    band->addLayout(text, 1);
    back = new QPushButton("返回调整");
    connect(back, &QPushButton::clicked, this, &CompareDialog::reject);
    band->addWidget(back);
    adopt = new QPushButton("采用此大小");
    adopt->setProperty("primary", true);
    connect(adopt, &QPushButton::clicked, this, &CompareDialog::accept);
    band->addWidget(adopt);
    root->addWidget(footer);
}

CompareDialog::~CompareDialog() = default;

// style_dialog runs again at each size change, after the base class has handled it, so it has to
// bear repeated calls on the same dialog.
void CompareDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    shell::style_dialog(this);
}

}  // namespace korvex::output
