#include "TitleBar.h"

#include "Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace {
QToolButton *iconButton(char16_t glyph, const QString &name)
{
    auto *button = new QToolButton;
    button->setIcon(theme::icon(glyph, Qt::white));
    button->setIconSize(QSize(24, 24));
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
} // namespace

TitleBar::TitleBar(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(title))
    , m_actions(new QHBoxLayout)
{
    setObjectName(QStringLiteral("titleBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#titleBar { background: %1; }"
                                 "QWidget#titleBar QLabel { color: white; font-size: 20px; }"
                                 "QWidget#titleBar QToolButton { border: none; padding: 6px; }"
                                 "QWidget#titleBar QToolButton:hover { background: rgba(255,255,255,40); }")
                      .arg(theme::primary.name()));
    setMinimumHeight(56);
    m_title->setAccessibleName(title);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 8, 4);
    row->addWidget(m_title, 1);
    m_actions->setSpacing(4);
    row->addLayout(m_actions);
}

void TitleBar::setTitle(const QString &title)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
}

QString TitleBar::title() const
{
    return m_title->text();
}

void TitleBar::setBack(std::function<void()> onBack)
{
    if (!m_back) {
        m_back = iconButton(theme::glyph::back, QStringLiteral("Zurück"));
        static_cast<QHBoxLayout *>(layout())->insertWidget(0, m_back);
    }
    disconnect(m_back, nullptr, this, nullptr);
    connect(m_back, &QToolButton::clicked, this, [onBack = std::move(onBack)] { onBack(); });
}

QToolButton *TitleBar::addAction(char16_t glyph, const QString &name, std::function<void()> onTriggered)
{
    QToolButton *button = iconButton(glyph, name);
    connect(button, &QToolButton::clicked, this, [onTriggered = std::move(onTriggered)] { onTriggered(); });
    m_actions->addWidget(button);
    return button;
}
