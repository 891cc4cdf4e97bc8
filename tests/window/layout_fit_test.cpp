// The main window's panes fit the space they get: nothing is clipped or drawn over a neighbour.
#include "app/window/main_window.h"
#include "app/output/view_list.h"
#include "tests/support/private_settings.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolButton>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

namespace korvex::window {
namespace {

void settle()
{
    for (int i = 0; i < 6; ++i)
        QApplication::processEvents();
}

// `w`'s rectangle in the coordinates of its ancestor `in`.
QRect rect_in(const QWidget* w, const QWidget* in)
{
    return QRect(w->mapTo(in, QPoint(0, 0)), w->size());
}

// Makes one view current, so the view settings show all their sections.
void add_current_view(MainWindow& window)
{
    const cv::Mat im(300, 400, CV_8UC4, cv::Scalar(200, 100, 50, 255));
    window.project->views.push_back(
        model::View{.image = window.project->png(im), .source = "/tmp/source.png", .kind = "photo", .group = "产品1"});
    window.current_uid = QString::fromStdString(window.project->views.back().uid);
    window.refresh();
}

class LayoutFit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }
    // The saved geometry this reads is written by every window closed in a parallel test.
    testing::PrivateSettings m_settings;
};

TEST_F(LayoutFit, InspectorPagesNarrowWhenTheirScrollBarAppears)
{
    MainWindow window;
    add_current_view(window);
    window.setMinimumSize(0, 0);
    window.source_details->setChecked(true);  // the source box makes the view settings page scroll
    for (const QSize size : {QSize(1488, 700), QSize(1100, 650), QSize(800, 560)}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        window.resize(size);
        window.show();
        settle();
        for (int tab = 0; tab < window.inspector->count(); ++tab) {
            SCOPED_TRACE(window.inspector->tabText(tab).toStdString());
            window.inspector->setCurrentIndex(tab);
            settle();
            auto* scroll = qobject_cast<QScrollArea*>(window.inspector->widget(tab));
            ASSERT_NE(scroll, nullptr);
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
            if (tab == 0) {
                EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
            }
        }
        // The right column of the view settings: the last name button of each row and the product group field.
        window.inspector->setCurrentIndex(0);
        settle();
        const QWidget* viewport = qobject_cast<QScrollArea*>(window.inspector->widget(0))->viewport();
        for (const QWidget* w : {static_cast<QWidget*>(window.name_buttons[3].second),
                                 static_cast<QWidget*>(window.name_buttons[7].second),
                                 static_cast<QWidget*>(window.group)}) {
            EXPECT_LE(rect_in(w, viewport).right(), viewport->width() - 1);
            EXPECT_GE(w->width(), w->minimumSizeHint().width());
        }
        // The quick rotations stay whole: one row where they fit, the last one below the others where not.
        for (const auto& [text, b] : window.rotation_buttons) {
            SCOPED_TRACE(text.toStdString());
            EXPECT_LE(rect_in(b, viewport).right(), viewport->width() - 1);
            EXPECT_GE(b->width(), b->minimumSizeHint().width());
        }
        // The section's form has no side margins, so the three fit in one row even in the narrow inspector.
        EXPECT_EQ(window.rotation_buttons.front().second->y(), window.rotation_buttons.back().second->y());
    }
    // An inspector narrower than the narrow layout gives it (a larger interface font does the same): the last
    // quick rotation moves below the other two and every button stays whole.
    auto* page = qobject_cast<QScrollArea*>(window.inspector->widget(0));
    window.inspector->setMinimumWidth(0);
    window.inspector->setMaximumWidth(window.inspector->width() - page->widget()->width() +
                                      page->widget()->minimumSizeHint().width() + 4);
    settle();
    const QWidget* viewport = page->viewport();
    EXPECT_LE(page->widget()->width(), viewport->width());
    for (const auto& [text, b] : window.rotation_buttons) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_LE(rect_in(b, viewport).right(), viewport->width() - 1);
        EXPECT_GE(b->width(), b->minimumSizeHint().width());
    }
    EXPECT_GT(window.rotation_buttons.back().second->y(), window.rotation_buttons.front().second->y());
    window.hide();
}

// A geometry saved on a small screen lowers the window's minimum size, but never below what the layout needs.
TEST_F(LayoutFit, SmallRestoredGeometryKeepsThePanesApart)
{
    QSettings settings("Korvex", "Window");
    const QVariant saved = settings.value("main/normalGeometry");
    settings.setValue("main/normalGeometry", QRect(8, 32, 760, 560));
    settings.sync();
    MainWindow window;
    if (saved.isValid())  // leave the store as the other tests found it
        settings.setValue("main/normalGeometry", saved);
    else
        settings.remove("main/normalGeometry");
    add_current_view(window);
    window.show();
    settle();

    const QSize needed = window.minimumSizeHint();
    EXPECT_EQ(window._small_workspace, true);
    EXPECT_GT(needed.width(), 760);  // the case this guards: the narrow panes need more than 760 px
    EXPECT_EQ(window.minimumSize(), QSize(needed.width(), 560).expandedTo(QSize(0, needed.height())));
    EXPECT_GE(window.width(), needed.width());

    EXPECT_LT(window.left_scroll->geometry().right(), window.editor_panel->x());
    EXPECT_LT(window.editor_panel->geometry().right(), window.inspector->x());
    EXPECT_LE(window.inspector->geometry().right(), window.split->width() - 1);
    EXPECT_LE(rect_in(window.redo_button, window.editor_panel).right(), window.editor_panel->width() - 1);
    // "四边留白" stays readable beside the inspector's left edge.
    window.inspector->setCurrentIndex(2);
    settle();
    auto* form = window.margin->parentWidget()->findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    const QWidget* margin_label = form->labelForField(window.margin);
    ASSERT_NE(margin_label, nullptr);
    EXPECT_GE(rect_in(margin_label, window.inspector).left(), 0);

    // The five list buttons show whole without scrolling the list pane.
    const QWidget* viewport = window.left_scroll->viewport();
    for (const QPushButton* b : {window.select_all_button, window.select_none_button, window.delete_current_button,
                                 window.duplicate_button, window.delete_selected_button}) {
        SCOPED_TRACE(b->text().toStdString());
        const QRect r = rect_in(b, viewport);
        EXPECT_GE(r.top(), 0);
        EXPECT_LE(r.bottom(), viewport->height() - 1);
        EXPECT_LE(r.right(), viewport->width() - 1);
    }
    window.project->views.clear();
    window.hide();
}

}  // namespace
}  // namespace korvex::window
