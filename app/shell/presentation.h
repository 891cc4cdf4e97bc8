// app/shell/presentation.h
// Dimensional glyphs of dialogs (one drawing for every theme, never refreshed) and the heading rows built on them.
#pragma once

#include <QIcon>
#include <QString>

#include <filesystem>

class QAbstractButton;
class QFrame;
class QHBoxLayout;
class QLabel;

namespace korvex::shell::presentation {

// assets/icons/dimensional under the program folder.
const std::filesystem::path& GLYPHS();

QIcon dimensional_icon(const QString& name);

// A label fixed at size x size showing the glyph, rendered once at the label's device pixel ratio.
QLabel* symbol(const QString& name, int size = 28);

// A row of a glyph and a word-wrapped plain-text caption, "dialogHeading" in title form, else "sectionTitle".
QHBoxLayout* heading(const QString& text, const QString& name, int size = 28, bool title = false);

// A one-pixel horizontal divider named "uiDivider".
QFrame* line();

// Puts the glyph on the button at size x size; returns the button.
template <class Button>
Button* command_icon(Button* button, const QString& name, int size = 20);

// A word-wrapped plain-text label carrying `role`.
QLabel* note(const QString& text, const QString& role = QStringLiteral("supportNote"));

// A row of a blue themed icon (24 px in title form, else 20) and a caption; the title-form caption is also named
// "exportTitle".
QHBoxLayout* technical_heading(const QString& text, const QString& name, bool title = false);

namespace detail {
void set_command_icon(QAbstractButton* button, const QString& name, int size);
}

template <class Button>
Button* command_icon(Button* button, const QString& name, int size)
{
    detail::set_command_icon(button, name, size);
    return button;
}

}  // namespace korvex::shell::presentation
