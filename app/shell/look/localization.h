// app/shell/look/localization.h
// Chinese texts for the standard buttons Qt builds itself; the application's own labels stay untouched.
#pragma once

#include <QObject>
#include <QString>
#include <QTranslator>

#include <optional>

namespace korvex::shell {

// The Chinese label of a standard button text, or nothing.  "&OK" -> "确认", "Yes to &All" -> "全部选是"
std::optional<QString> chinese(const QString& text);

// Answers every context from the button table; no catalogue is loaded into it.
class ChineseButtons : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// Renames the standard buttons of button boxes, message boxes and input dialogs when they are shown.
class DialogButtons : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Chinese locale, Qt's own Chinese catalogue when present, the button table and the dialog filter; once per
// application, nothing without one.
void install_chinese();

}  // namespace korvex::shell
