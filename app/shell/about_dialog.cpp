/*
 * Builds the whole about box in its constructor as one vertical column: logo, names, version,
 * description and website button, then a rule and a footer with the close button. The dialog owns
 * its widgets through the layouts, so nothing is kept or freed here. Only the two buttons react
 * later, one opening the website and the other closing the dialog.
 */
#include "app/shell/about_dialog.h"

#include "app/entry/identity/identity.h"

#include "app/shell/presentation.h"
#include "app/shell/support_ui.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvex::shell {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    using support_ui::action;
    using support_ui::note;
    setWindowTitle(QStringLiteral("关于我们"));
    setObjectName(QStringLiteral("kxAboutDialog"));
    setMinimumWidth(460);
    resize(540, 430);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(26, 24, 26, 18);
    root->setSpacing(12);
    root->addWidget(entry::logo_label(64), 0, Qt::AlignHCenter);

    QLabel* brand = note(QString::fromUtf8(entry::APP_NAME) + QStringLiteral("\n外观专利申请助手"));
    brand->setObjectName(QStringLiteral("aboutBrandTitle"));
    brand->setAlignment(Qt::AlignCenter);
    root->addWidget(brand);

    QLabel* subtitle = note(QString::fromUtf8(entry::SUBTITLE));
    subtitle->setAlignment(Qt::AlignCenter);
    root->addWidget(subtitle);

    // This build is the Linux desktop edition; the version line names the edition the user runs.
    QLabel* version = note(QStringLiteral("V") + QString::fromStdString(entry::display_version()) + QStringLiteral("  ·  Linux 桌面版"));
    version->setObjectName(QStringLiteral("aboutVersion"));
    // Style sheets can select on a dynamic property such as this one or the button's role. Both
    // are set before the dialog is shown, since a later change needs the widget polished again.
    version->setProperty("muted", true);
    version->setAlignment(Qt::AlignCenter);
    root->addWidget(version);

    QLabel* description = note(QStringLiteral("导入图纸、模型或照片，整理视图并导出外观专利申请图。"));
    description->setAlignment(Qt::AlignCenter);
    root->addWidget(description);

    const QString domain = QString::fromUtf8(entry::DOMAIN);
    QPushButton* website = action(QStringLiteral("官网：") + domain, [this] { support_ui::open_website(this); });
    website->setObjectName(QStringLiteral("aboutWebsite"));
    website->setProperty("role", QStringLiteral("supportLink"));
    website->setAccessibleName(QStringLiteral("访问官网 ") + domain);
    root->addWidget(website, 0, Qt::AlignHCenter);

    // Takes up spare height, so the text stays at the top and the footer at the bottom when the
    // window grows.
    root->addStretch();
    root->addWidget(presentation::line());

    auto* footer = new QHBoxLayout;
    QLabel* local = note(QStringLiteral("图片与模型在本机处理"));
    local->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    footer->addWidget(local);
    footer->addStretch();
    QPushButton* close = action(QStringLiteral("关闭"), [this] { accept(); });
    close->setObjectName(QStringLiteral("aboutClose"));
    close->setAccessibleName(QStringLiteral("关闭关于我们"));
    // Keeps Enter from picking this button as the dialog's default.
    close->setAutoDefault(false);
    footer->addWidget(close);
    root->addLayout(footer);
}

}  // namespace korvex::shell
