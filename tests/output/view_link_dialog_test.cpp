/*
 * Tests the dialog that links the views of one group by the original direction chosen for them.
 * The anchor view becomes the main view, and its chosen role together with the up direction
 * decides the new role and the turn of the linked views. A changed combo box updates results,
 * rotations, status and plan at once, so the tests set an index and read the labels without
 * waiting. A refused choice leaves plan empty and the apply button disabled.
 */
#include "app/output/view_link_dialog.h"

#include "app/model/project.h"
#include "platform/errors.h"
#include "tests/support/gui_support.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace korvex::output {
namespace {

// Holds ten views of one picture: 0 to 5 in the order of ROLES, 6 the 立体图, 7 a step render, 8 in
// another group and 9 a source page. The tests address them by these numbers, so the order of
// insertion matters.
class ViewLinkReview : public ::testing::Test {
protected:
    ViewLinkReview()
    {
        // A picture wider than high with a marked corner, so every turn shows.
        cv::Mat image(30, 60, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        cv::rectangle(image, cv::Rect(0, 0, 12, 8), cv::Scalar(200, 0, 0, 255), cv::FILLED);
        const std::string path = project.png(image);
        for (std::string_view role : ROLES)
            project.views.push_back(model::View{.image = path, .name = std::string(role)});
        project.views.push_back(model::View{.image = path, .name = "立体图"});
        project.views.push_back(model::View{.image = path, .name = "主视图", .kind = "step"});
        project.views.push_back(model::View{.image = path, .name = "主视图", .group = "产品2"});
        project.views.push_back(model::View{.image = path, .name = "整页", .meta = {{"source_only", true}}});
    }
    const std::string& uid(std::size_t i) const { return project.views.at(i).uid; }
    // Looks up the combo box by the view's uid; nullptr means that the view got no row.
    QComboBox* row(ViewLinkDialog& d, std::size_t i)
    {
        for (const auto& [u, combo] : d.combos)
            if (u == uid(i))
                return combo;
        return nullptr;
    }
    static QStringList up_texts(const ViewLinkDialog& d)
    {
        QStringList texts;
        for (int i = 0; i < d.up->count(); ++i)
            texts << d.up->itemText(i);
        return texts;
    }

    model::Project project;
};

TEST_F(ViewLinkReview, OwnNamesGiveAnUnchangedPlan)
{
    ViewLinkDialog d(project.views, uid(0));
    // The step render, the other group and the source page get no row; 立体图 takes no part.
    ASSERT_EQ(d.combos.size(), 7u);
    EXPECT_EQ(d.combos.back().second->currentText(), "不参与");
    // Index 0 stands for no role. The anchor's row words it as a request, because no plan can be
    // made without the anchor's role.
    EXPECT_EQ(row(d, 0)->itemText(0), "请选择原视图");
    // With the anchor as front view, only the four directions at right angles to it can point up,
    // so front and back are not offered.
    EXPECT_EQ(up_texts(d), (QStringList{"原俯视方向", "原仰视方向", "原左视方向", "原右视方向"}));
    EXPECT_EQ(d.up->currentText(), "原俯视方向");
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(d.results[uid(i)]->text(), QString::fromUtf8(ROLES[i].data(), qsizetype(ROLES[i].size())));
        EXPECT_EQ(d.rotations[uid(i)]->text(), "保持");
    }
    EXPECT_EQ(d.results[uid(6)]->text(), "不参与");
    EXPECT_EQ(d.status->text(), "将关联 6 张；不参与 1 张。六个方向均已对应。");
    EXPECT_EQ(d.status->styleSheet(), "color:#17766b;");
    EXPECT_TRUE(d.apply_button->isEnabled());
}

TEST_F(ViewLinkReview, UpsideDownTurnsEveryPreviewAndSwapsSides)
{
    ViewLinkDialog d(project.views, uid(0));
    // The item data holds the role, while the visible text reads 原仰视方向, so the lookup goes by
    // data. With the bottom on top, left and right change places, and so do top and bottom.
    d.up->setCurrentIndex(d.up->findData("仰视图"));
    EXPECT_EQ(d.results[uid(2)]->text(), "右视图");
    EXPECT_EQ(d.results[uid(4)]->text(), "仰视图");
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(d.rotations[uid(i)]->text(), "逆时针180°");
        // The preview turned by a half turn: its marked corner now at the bottom right.
        const QImage shown = d.thumbnails[uid(i)]->pixmap().toImage().convertToFormat(QImage::Format_RGB888);
        // A half turn keeps the size of 60 x 30. The marked 12 x 8 corner moves to x 48..59 and y
        // 22..29, so the last pixel is coloured and the first is white.
        ASSERT_EQ(shown.size(), QSize(60, 30));
        EXPECT_EQ(QColor(shown.pixel(59, 29)), QColor(200, 0, 0));
        EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(255, 255, 255));
    }
    EXPECT_EQ(d.up_role(), "仰视图");
    EXPECT_EQ(d.plan->size(), 6u);
}

TEST_F(ViewLinkReview, RefusedChoicesDisableApplyingUntilMended)
{
    ViewLinkDialog d(project.views, uid(0));
    row(d, 3)->setCurrentIndex(row(d, 3)->findData("左视图"));
    EXPECT_EQ(d.status->text(), "“左视图”重复：每个原视图类型请选择一张，其他版本可设为“不参与”。");
    EXPECT_EQ(d.status->styleSheet(), "color:#9b3a2f;");
    EXPECT_FALSE(d.apply_button->isEnabled());
    EXPECT_FALSE(d.plan.has_value());
    // Takes the row out of the plan, which ends the duplicate: 5 views stay linked, and this one
    // joins 立体图 among the 2 left out.
    row(d, 3)->setCurrentIndex(0);
    EXPECT_TRUE(d.apply_button->isEnabled());
    EXPECT_EQ(d.status->text(), "将关联 5 张；不参与 2 张。当前缺少：右视图。");

    // Up directions depend on the anchor's role, so the list is emptied when that role is cleared.
    row(d, 0)->setCurrentIndex(0);
    EXPECT_EQ(d.results[uid(0)]->text(), "不参与");
    EXPECT_EQ(d.up->count(), 0);
    EXPECT_EQ(d.status->text(), "请先选择新主视图原来对应的视图类型。");
    EXPECT_FALSE(d.apply_button->isEnabled());
}

TEST_F(ViewLinkReview, UpChoiceSurvivesWhileOffered)
{
    ViewLinkDialog d(project.views, uid(0));
    // 主视图 -> 左视图 keeps 原俯视方向, which both offer.
    row(d, 0)->setCurrentIndex(row(d, 0)->findData("左视图"));
    // Row 2 holds 左视图 as well, so it is taken out to leave that role to the anchor.
    row(d, 2)->setCurrentIndex(0);
    EXPECT_EQ(d.up->currentText(), "原俯视方向");
    EXPECT_EQ(d.results[uid(0)]->text(), "主视图");  // the anchor always becomes the main view

    // An anchor that was the bottom view, when the up chosen before is not offered, looks from the old front;
    // the top view in the same situation takes the first choice. (The duplicate roles on the way do not matter.)
    EXPECT_EQ(d.up->currentText(), "原俯视方向");
    row(d, 0)->setCurrentIndex(row(d, 0)->findData("仰视图"));
    EXPECT_EQ(d.up->currentText(), "原主视方向");
    row(d, 0)->setCurrentIndex(row(d, 0)->findData("主视图"));
    // Chosen because a former top view cannot have 仰视图 as its up direction: the choice is dropped
    // and the fallback shows.
    d.up->setCurrentIndex(d.up->findData("仰视图"));
    row(d, 0)->setCurrentIndex(row(d, 0)->findData("俯视图"));
    EXPECT_EQ(d.up->currentText(), "原后视方向");
}

TEST_F(ViewLinkReview, UnreadablePictureKeepsItsRow)
{
    // Set before the dialog is built, as the pictures are loaded by its constructor. New role and
    // turn follow from the chosen roles alone, so they appear without a picture.
    project.views[1].image = "/nowhere/missing.png";
    ViewLinkDialog d(project.views, uid(0));
    EXPECT_FALSE(d.images.contains(uid(1)));
    EXPECT_TRUE(d.thumbnails[uid(1)]->pixmap().isNull());
    EXPECT_EQ(d.results[uid(1)]->text(), "后视图");
    EXPECT_EQ(d.rotations[uid(1)]->text(), "保持");
    bool marked = false;
    for (const QLabel* l : d.findChildren<QLabel*>())
        marked |= l->text() == "无预览";
    EXPECT_TRUE(marked);
}

TEST_F(ViewLinkReview, IneligibleAnchorIsRefusedWithoutRows)
{
    // View 7 is the step render. A known view that cannot be linked gives a status text, while an
    // unknown uid throws.
    ViewLinkDialog d(project.views, uid(7));
    EXPECT_EQ(d.status->text(), "请选择一张已提取的DXF、PDF视图或照片。");
    EXPECT_EQ(d.up->count(), 0);
    EXPECT_FALSE(d.apply_button->isEnabled());
    EXPECT_THROW(ViewLinkDialog(project.views, "missing"), ProgrammingError);
}

}  // namespace
}  // namespace korvex::output
