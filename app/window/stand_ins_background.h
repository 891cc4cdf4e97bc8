// app/window/stand_ins_background.h
// stand-in: the background removal dialog (smart separation or pen) belongs to its own issue. Until it replaces
// this, the window's "去除背景" offers the pen method alone, through the pen dialog.
#pragma once

#include "app/raster/pen_dialog.h"

#include <QString>

namespace korvex::window {

class BackgroundDialog : public raster::PenDialog {
    Q_OBJECT
public:
    using raster::PenDialog::PenDialog;
    // The label of the edit that applies `result_mask`.
    QString operation() const { return QStringLiteral("钢笔抠图"); }
};

}  // namespace korvex::window
