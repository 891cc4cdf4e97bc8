// tests/shell/modal_catcher.h
// Answers the message boxes a command opens (they run their own event loop), recording what they said.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace korvex::shell::testing {

class ModalCatcher {
public:
    struct Box {
        std::string title;
        std::string text;
        QMessageBox::Icon icon;
    };

    // `while_open` runs once per box before it is answered: a test can poke the dialog behind it.
    explicit ModalCatcher(QMessageBox::StandardButton answer = QMessageBox::Ok, std::function<void()> while_open = {})
        : m_answer(answer), m_while_open(std::move(while_open))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(5);
    }
    std::vector<Box> boxes;

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box == m_last)
            return;
        m_last = box;
        boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
        if (m_while_open)
            m_while_open();
        if (QAbstractButton* button = box->button(m_answer))
            button->click();
        else
            box->done(m_answer);
    }
    QMessageBox::StandardButton m_answer;
    std::function<void()> m_while_open;
    QTimer m_timer;
    QPointer<QMessageBox> m_last;  // cleared when that box goes, so a new box at its address still counts
};

}  // namespace korvex::shell::testing
