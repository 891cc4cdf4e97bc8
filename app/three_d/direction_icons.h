// app/three_d/direction_icons.h
// The icon of a view direction: the theme's blue box glyph, rebuilt by the theme's icon refresh after a
// colour-scheme switch (kind "cube").
#pragma once

#include <QIcon>
#include <QString>

namespace korvex::three_d {

// The 36 × 36 blue box in every mode (not greyed when disabled), recorded under "cube" with `name`; any name.
QIcon cube_icon(const QString& name);

}  // namespace korvex::three_d
