/*
 * Builds the dialog that previews a rebase and recomputes it whenever a choice changes. The
 * constructor fills one table row per eligible view of the anchor's group and stores each row's
 * widgets and reduced picture under the view's uid. Every combo change runs update_plan(), which
 * reads the rows through assignments(), refills the choice for the new top, and asks rebase_plan()
 * for names and turns. The outcome goes into the rows, the status line and `plan`, with the apply
 * button enabled only while `plan` holds a value. The button merely accepts the dialog; applying
 * the plan is left to the caller.
 */
#include "app/output/view_link_dialog.h"

#include "app/model/resample.h"
#include "app/output/design_ui.h"
#include "app/model/view_pixels.h"
#include "app/shell/pixmaps.h"
#include "platform/errors.h"
#include "platform/path_text.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

namespace korvex::output {
namespace {

// Both sides of a preview stay within 80 px, so a quarter turn, which swaps them, still fits the
// 84 px cell.
constexpr int PREVIEW_PX = 80;
constexpr int CELL_PX = 84;

QLabel* label(const QString& text, bool muted = false)
{
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    l->setProperty("muted", muted);
    return l;
}

QPushButton* button(const QString& text, bool primary = false)
{
    auto* b = new QPushButton(text);
    b->setProperty("primary", primary);
    return b;
}

QLabel* picture_cell()
{
    auto* cell = new QLabel;
    cell->setFixedSize(CELL_PX, CELL_PX);
    cell->setAlignment(Qt::AlignCenter);
    return cell;
}

// The view's current pixels on white, reduced to fit 80 x 80 (never enlarged).
cv::Mat preview_of(const model::View& view)
{
    const cv::Mat flat = model::flatten(model::processed(view));
    // The tighter side decides and 1.0 caps the factor: 400 x 200 gives min(1, 0.2, 0.4) = 0.2 and
    // so 80 x 40.
    const double scale = std::min({1.0, double(PREVIEW_PX) / flat.cols, double(PREVIEW_PX) / flat.rows});
    if (scale >= 1.0)
        return flat;
    // A very flat picture would round to zero pixels: 4000 x 10 scales by 0.02 to 80 x 0.2, and
    // the lower bound makes that 80 x 1.
    const cv::Size size(std::max(1, int(std::lround(flat.cols * scale))), std::max(1, int(std::lround(flat.rows * scale))));
    return model::resample(flat, size, model::Filter::lanczos);
}

// Counter-clockwise by a plan's quarter or half turn: an exact turn of the pixel grid.
cv::Mat turned(const cv::Mat& image, int rotation)
{
    cv::Mat out;
    // C++ keeps the sign in a remainder, so -90 is shifted to 270 and takes the clockwise case.
    switch (((rotation % 360) + 360) % 360) {
    case 90:
        cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        return out;
    case 180:
        cv::rotate(image, out, cv::ROTATE_180);
        return out;
    case 270:
        cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
        return out;
    default:
        // A deep copy, so the result does not share its pixels with the preview kept in `images`.
        return image.clone();
    }
}

// "俯视图" -> "原俯视方向"
QString up_text(std::string_view role)
{
    QString text = qs(role);
    text.replace(QStringLiteral("视图"), QStringLiteral("视"));
    return QStringLiteral("原") + text + QStringLiteral("方向");
}

}  // namespace

QString rotation_text(int rotation)
{
    if (rotation == 0)
        return QStringLiteral("保持");
    return (rotation > 0 ? QStringLiteral("逆时针") : QStringLiteral("顺时针")) + QString::number(std::abs(rotation)) +
           QStringLiteral("°");
}

// Takes its own copy of the views, so the dialog works on the state at opening. The combos are
// filled and preselected before their signals are connected; the closing update_plan() call then
// produces the first plan once all rows and status widgets exist.
ViewLinkDialog::ViewLinkDialog(std::vector<model::View> views_in, std::string anchor_uid_in, QWidget* parent)
    : QDialog(parent), views(std::move(views_in)), anchor_uid(std::move(anchor_uid_in))
{
    setWindowTitle(QStringLiteral("设为主视图并关联"));
    resize(940, 760);
    setMinimumSize(760, 520);
    const auto anchor_found =
        std::find_if(views.begin(), views.end(), [this](const model::View& v) { return v.uid == anchor_uid; });
    if (anchor_found == views.end())
        throw ProgrammingError("ViewLinkDialog: no view " + anchor_uid);
    // Refers into the member `views`, which must not be resized while this reference is in use.
    const model::View& anchor = *anchor_found;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->addWidget(label(QStringLiteral("新主视图：") + qs(anchor.name) + QStringLiteral("　｜　产品分组：") +
                            qs(anchor.group)));
    column->addWidget(
        label(QStringLiteral("先确认各张图片“原来是什么视图”。软件按新主视图重新命名，并同步旋转需要调整的图片。")));
    column->addWidget(label(
        QStringLiteral("请先将各图摆正。整页图纸应先提取单独视图；关联范围为本产品组，不受左侧导出勾选影响。"), true));
    auto* up_row = new QHBoxLayout;
    up_row->addWidget(label(QStringLiteral("新主视图的上方对应")));
    up = new QComboBox;
    up_row->addWidget(up, 1);
    column->addLayout(up_row);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* grid_widget = new QWidget;
    auto* grid = new QGridLayout(grid_widget);
    scroll->setWidget(grid_widget);
    column->addWidget(scroll, 1);
    status = label(QString());
    column->addWidget(status);
    auto* footer = new QHBoxLayout;
    footer->addWidget(label(QStringLiteral("立体图、局部图等可设为“不参与”。应用后可用“撤销”恢复。"), true), 1);
    auto* cancel = button(QStringLiteral("取消"));
    apply_button = button(QStringLiteral("应用关联"), true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_button, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(cancel);
    footer->addWidget(apply_button);
    column->addLayout(footer);

    const QStringList headings{QStringLiteral("当前图片"), QStringLiteral("原来是什么视图"), QStringLiteral("调整后名称"),
                               QStringLiteral("图像旋转"), QStringLiteral("调整后预览")};
    for (int c = 0; c < headings.size(); ++c) {
        QLabel* heading = label(headings[c]);
        heading->setStyleSheet(QStringLiteral("font-weight:600;"));
        grid->addWidget(heading, 0, c);
    }
    int row = 0;
    for (const model::View& view : views) {
        // The export ticks play no part: the whole product group is linked.
        if (view.group != anchor.group || !eligible(view))
            continue;
        ++row;
        const bool is_anchor = view.uid == anchor_uid;
        auto* picture = new QWidget;
        auto* picture_row = new QHBoxLayout(picture);
        picture_row->setContentsMargins(0, 0, 0, 0);
        QLabel* shown = picture_cell();
        // The pixmap is made before the Mat is moved into `images`. After a failure `images` has
        // no entry for this uid, which update_plan() has to allow for.
        try {
            cv::Mat small = preview_of(view);
            shown->setPixmap(shell::pixmap(small));
            images[view.uid] = std::move(small);
        } catch (const std::exception&) {
            // An unreadable picture still takes part; it only lacks its previews.
            shown->setText(QStringLiteral("无预览"));
        }
        picture_row->addWidget(shown);
        QLabel* name = label((is_anchor ? QStringLiteral("【新主视图】\n") : QString()) + qs(view.name));
        name->setToolTip(QString::fromStdString(platform::readable_name(std::filesystem::path(view.source).filename().native())));
        picture_row->addWidget(name);
        grid->addWidget(picture, row, 0);

        auto* combo = new QComboBox;
        // This first entry carries no data. assignments() recognises "no role chosen" by that, so
        // giving it data would turn it into a role.
        combo->addItem(is_anchor ? QStringLiteral("请选择原视图") : QStringLiteral("不参与"));
        for (std::string_view role : ROLES)
            combo->addItem(qs(role), qs(role));
        // Preselects the old role when the view already has a role's name. A name outside ROLES
        // gives -1 and leaves the row on its first entry.
        if (const int index = combo->findData(qs(view.name)); index > 0)
            combo->setCurrentIndex(index);
        grid->addWidget(combo, row, 1);
        combos.emplace_back(view.uid, combo);
        results[view.uid] = label(QStringLiteral("—"));
        grid->addWidget(results[view.uid], row, 2);
        rotations[view.uid] = label(QStringLiteral("—"));
        grid->addWidget(rotations[view.uid], row, 3);
        thumbnails[view.uid] = picture_cell();
        grid->addWidget(thumbnails[view.uid], row, 4);
        // Connected only after the preselection above, so building the table does not compute
        // plans from a half-filled set of rows.
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { update_plan(); });
    }
    // The empty row below the last picture takes the spare height, which keeps the real rows
    // together at the top.
    grid->setRowStretch(row + 1, 1);
    connect(up, &QComboBox::currentIndexChanged, this, [this] { update_plan(); });
    update_plan();
}

Assignments ViewLinkDialog::assignments() const
{
    Assignments out;
    for (const auto& [uid, combo] : combos) {
        const QVariant data = combo->currentData();
        out.emplace_back(uid, data.isValid() ? std::optional<std::string>(data.toString().toStdString()) : std::nullopt);
    }
    return out;
}

std::string ViewLinkDialog::up_role() const
{
    return up->currentData().toString().toStdString();
}

// Runs in a fixed order: read the rows, refill `up` to match the anchor's old role, reset the row
// texts, then plan. up_role() has to be read after the refill, since the earlier choice may no
// longer be offered.
void ViewLinkDialog::update_plan()
{
    const Assignments chosen = assignments();
    // Stays empty when the anchor's row is on its first entry or the anchor has no row;
    // up_options() then offers nothing and `up` ends up empty.
    std::string front;
    for (const auto& [uid, role] : chosen)
        if (uid == anchor_uid)
            front = role.value_or(std::string());
    const std::vector<std::string_view> choices = up_options(front);
    // Read before clear(), which would discard it.
    const QVariant remembered = up->currentData();
    {
        // A refill must not start a nested update; the user's choice survives while it is still offered.
        const QSignalBlocker block(up);
        up->clear();
        for (std::string_view role : choices)
            up->addItem(up_text(role), qs(role));
        // Without a match the combo stays on its first item, which Qt selects when an empty combo
        // is filled. For 俯视图 that is 后视图; for 仰视图 the lines below prefer 主视图.
        int index = remembered.isValid() ? up->findData(remembered) : -1;
        if (index < 0 && front == "仰视图")
            index = up->findData(QStringLiteral("主视图"));
        if (index >= 0)
            up->setCurrentIndex(index);
    }
    // Resets every row first, so a refusal leaves no names or previews from an earlier plan, and
    // rows outside the new plan show no stale result.
    for (const auto& [uid, role] : chosen) {
        results[uid]->setText(role ? QStringLiteral("—") : QStringLiteral("不参与"));
        rotations[uid]->setText(QStringLiteral("—"));
        thumbnails[uid]->clear();
    }
    // Only a refusal meant for the user is shown here; other exceptions pass through.
    try {
        plan = rebase_plan(views, anchor_uid, chosen, up_role());
    } catch (const UserError& refusal) {
        // Dropping the old plan and disabling the button go together, so a superseded plan cannot
        // be accepted.
        plan.reset();
        status->setText(QString::fromUtf8(refusal.what()));
        status->setStyleSheet(QStringLiteral("color:#9b3a2f;"));
        apply_button->setEnabled(false);
        return;
    }
    std::set<std::string> named;
    for (const PlanEntry& entry : *plan) {
        results[entry.uid]->setText(qs(entry.name));
        rotations[entry.uid]->setText(rotation_text(entry.rotation));
        // Pictures whose preview failed have no entry here; they still get their new name and
        // turn, but an empty cell.
        if (const auto image = images.find(entry.uid); image != images.end())
            thumbnails[entry.uid]->setPixmap(shell::pixmap(turned(image->second, entry.rotation)));
        named.insert(entry.name);
    }
    // Lists roles no picture takes after the rebase. This only informs: a plan with gaps can still
    // be applied.
    QStringList missing;
    for (std::string_view role : ROLES)
        if (!named.contains(std::string(role)))
            missing << qs(role);
    status->setText(QStringLiteral("将关联 %1 张；不参与 %2 张。").arg(plan->size()).arg(combos.size() - plan->size()) +
                    (missing.isEmpty() ? QStringLiteral("六个方向均已对应。")
                                       : QStringLiteral("当前缺少：") + missing.join(QStringLiteral("、")) +
                                             QStringLiteral("。")));
    status->setStyleSheet(QStringLiteral("color:#17766b;"));
    apply_button->setEnabled(true);
}

}  // namespace korvex::output
