/*
 * Shows a small dialog with a notice that cache management comes later and a button to close it.
 */
#include "app/window/stand_ins_support.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace korvex::window {

CacheDialog::CacheDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("cacheDialog");
    setWindowTitle("缓存管理");
    resize(650, 300);
    setMinimumWidth(540);
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel("缓存管理将在后续版本提供。", this));
    // Close has the reject role, so the box emits rejected() and never accepted() for it.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

}  // namespace korvex::window
