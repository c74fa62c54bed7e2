/*
 * Builds a screen's top bar from a title, a notice mark that starts hidden, a stretch and a row of
 * actions. A back arrow is put in front only once setBack() is called. An accessibility factory,
 * installed once, makes the widget named "titleNotice" report as an alert message named by its
 * text. setNotice() shows or hides the mark and announces new text.
 */
#include "TitleBar.h"

#include "Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace {
// The name serves both as accessible name and tooltip; auto-raise leaves the button flat until
// hovered.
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

// The notice is an alert for assistive technology, named by its text.
class NoticeAccessible final : public QAccessibleWidget {
public:
    explicit NoticeAccessible(QWidget *notice)
        : QAccessibleWidget(notice, QAccessible::AlertMessage)
    { }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

// Returning nullptr for any other object leaves it to Qt's own interfaces.
QAccessibleInterface *noticeAccessible(const QString &, QObject *object)
{
    if (object && object->objectName() == QLatin1String("titleNotice") && object->isWidgetType())
        return new NoticeAccessible(static_cast<QWidget *>(object));
    return nullptr;
}
} // namespace

TitleBar::TitleBar(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(title))
    , m_notice(new QWidget)
    , m_noticeIcon(new QLabel)
    , m_noticeText(new QLabel)
    , m_actions(new QHBoxLayout)
{
    // A function-local static runs this once per process, however many bars are made.
    static const bool factoryInstalled = (QAccessible::installFactory(noticeAccessible), true);
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("titleBar"));
    setAttribute(Qt::WA_StyledBackground);
    // The selectors are scoped by object name so the styles reach only this bar's children; the
    // background is the theme's primary colour.
    setStyleSheet(QStringLiteral("QWidget#titleBar { background: %1; }"
                                 "QWidget#titleBar QLabel { color: white; font-size: 20px; }"
                                 "QWidget#titleBar QWidget#titleNotice { background: rgba(255,255,255,40);"
                                 " border-radius: 12px; }"
                                 "QWidget#titleBar QWidget#titleNotice QLabel { font-size: 13px; }"
                                 "QWidget#titleBar QToolButton { border: none; padding: 6px; }"
                                 "QWidget#titleBar QToolButton:hover { background: rgba(255,255,255,40); }")
                      .arg(theme::primary.name()));
    setMinimumHeight(56);
    m_title->setAccessibleName(title);
    // This row is the widget's layout, which setBack() reaches through layout() to put the arrow
    // at position 0.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 8, 4);
    m_notice->setObjectName(QStringLiteral("titleNotice"));
    m_notice->setAttribute(Qt::WA_StyledBackground);
    auto *noticeRow = new QHBoxLayout(m_notice);
    noticeRow->setContentsMargins(8, 2, 10, 2);
    noticeRow->setSpacing(4);
    noticeRow->addWidget(m_noticeIcon);
    noticeRow->addWidget(m_noticeText);
    m_notice->hide();
    row->addWidget(m_title);
    row->addSpacing(8);
    row->addWidget(m_notice);
    row->addStretch(1);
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
    // The arrow is made on the first call only and placed before the title.
    if (!m_back) {
        m_back = iconButton(theme::glyph::back, QStringLiteral("Zurück"));
        static_cast<QHBoxLayout *>(layout())->insertWidget(0, m_back);
    }
    // Drops earlier handlers from the arrow to this bar, so only the latest onBack runs.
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

void TitleBar::setNotice(const QString &text, char16_t glyph)
{
    // Nothing happens when the text is the same and the mark is already hidden exactly when the
    // text is empty. Setting "X" twice announces it once.
    if (text == m_noticeText->text() && m_notice->isHidden() == text.isEmpty())
        return;
    m_noticeText->setText(text);
    m_notice->setAccessibleName(text);
    if (text.isEmpty()) {
        m_notice->hide();
        return;
    }
    // The icon is drawn only when the mark is shown; an empty text skips it.
    m_noticeIcon->setPixmap(theme::icon(glyph, Qt::white, 16).pixmap(16, 16));
    m_notice->show();
    // Screen readers hear each new, non-empty notice as an alert.
    QAccessibleEvent alert(m_notice, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

QString TitleBar::notice() const
{
    return m_noticeText->text();
}
