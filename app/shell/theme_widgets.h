// app/shell/theme_widgets.h
// The small widgets most windows build their panels from: import cards, inspector sections, icon texts, switches,
// dividers and icon labels. Their looks come from the style sheet, COLORS and the themed icons.
#pragma once

#include "app/shell/theme.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QFrame;
class QHBoxLayout;
class QLabel;

namespace korvex::shell {

// A push button laid out as a card: icon box, heading, muted note and a chevron; normal and compact modes.
class ImportCard : public QPushButton, public ThemeRefresh {
    Q_OBJECT
public:
    ImportCard(const QString& title, const QString& subtitle, const QString& name, std::function<void()> slot,
               const QString& color = QStringLiteral("blue"));

    void refresh_theme() override;
    void set_compact(bool compact);

    QHBoxLayout* row = nullptr;
    QLabel* note = nullptr;
    QLabel* symbol = nullptr;
    QString icon_name;
    QString icon_color;
};

// A group box that paints a themed icon in front of its title.
class InspectorSection : public QGroupBox, public ThemeRefresh {
    Q_OBJECT
public:
    InspectorSection(const QString& title, const QString& name);

    void refresh_theme() override;

    QString icon_name;
    QIcon symbol;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A text with a small themed icon in front of it, optionally in a heading tile. Used like a label.
class IconText : public QWidget {
    Q_OBJECT
public:
    IconText(const QString& text, const QString& name, const QString& color = QStringLiteral("blue"),
             const QString& role = {}, bool tile = false, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    void setWordWrap(bool value);

    QLabel* symbol = nullptr;
    QLabel* title = nullptr;
};

// Checkable native Qt control, with a compact switch indicator.
class Switch : public QCheckBox {
    Q_OBJECT
public:
    explicit Switch(const QString& text = {});

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// A one-pixel line named "uiDivider".
QFrame* divider(bool vertical = false);

// A form label: small icon and a real text label, which carries the buddy.
QWidget* icon_label(const QString& text, const QString& name, QWidget* buddy = nullptr,
                    const QString& color = QStringLiteral("normal"));

}  // namespace korvex::shell
