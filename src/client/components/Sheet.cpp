/*
 * An in-window modal sheet: a QDialog turned into a plain child widget that covers its parent,
 * paints a dark translucent backdrop and centres a white panel with a title, a body and a button
 * row. It follows the window's size through an event filter and on each show. It keeps Tab and
 * Backtab among its own controls, and it closes on a tap outside the panel when its backdrop is
 * Closes. makeWarning and makeAlert build ready-made sheets.
 */
#include "Sheet.h"

#include "Theme.h"
#include "WheelGuard.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

Sheet::Sheet(QWidget *window, const QString &title, Backdrop backdrop)
    : QDialog(window)
    , m_backdrop(backdrop)
    , m_panel(new QFrame(this))
    , m_body(new QVBoxLayout)
    , m_buttons(new QHBoxLayout)
{
    // A child of the window rather than a window of its own: it covers the
    // window, so that a tap next to the panel reaches it.
    setWindowFlags(Qt::Widget);
    setAccessibleName(title);
    // The filter receives the window's resizes; eventFilter recognises them by comparing against
    // parent(), which is this same window.
    if (window)
        window->installEventFilter(this);

    m_panel->setObjectName(QStringLiteral("sheetPanel"));
    m_panel->setStyleSheet(QStringLiteral("QFrame#sheetPanel { background: white; border-radius: 8px; }"));
    m_panel->setAutoFillBackground(false);
    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(24, 20, 24, 16);
    panelLayout->setSpacing(12);
    if (!title.isEmpty()) {
        auto *heading = new QLabel(title);
        heading->setWordWrap(true);
        heading->setStyleSheet(QStringLiteral("font-size: 20px;"));
        heading->setAccessibleName(title);
        panelLayout->addWidget(heading);
    }
    panelLayout->addLayout(m_body);
    m_buttons->addStretch(1);
    panelLayout->addLayout(m_buttons);

    auto *outer = new QVBoxLayout(this);
    // Stretches on all four sides centre the panel in the sheet, both vertically and horizontally.
    outer->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_panel);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    setPanelWidth(360);
    wheelGuard::protect(this);
}

void Sheet::setPanelWidth(int width)
{
    m_panel->setFixedWidth(width);
}

QPushButton *Sheet::addButton(const QString &text, std::function<void()> onClicked)
{
    auto *button = new QPushButton(text);
    button->setAccessibleName(text);
    // Without autoDefault a button never becomes the dialog's default, so Return in a body field
    // does not click it.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [onClicked = std::move(onClicked)] { onClicked(); });
    m_buttons->addWidget(button);
    return button;
}

bool Sheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(static_cast<QWidget *>(watched)->rect());
    return QDialog::eventFilter(watched, event);
}

QList<QWidget *> Sheet::tabStops() const
{
    QList<QWidget *> stops;
    // The window's chain holds every control once; the sheet's own are the
    // ones it contains.
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() && w->isEnabled()
            && w->isVisibleTo(this))
            stops.append(w);
    }
    return stops;
}

bool Sheet::focusNextPrevChild(bool next)
{
    // Modal within the window: the controls behind the backdrop are out of reach.
    const QList<QWidget *> stops = tabStops();
    if (stops.isEmpty()) {
        // With no stops the sheet itself takes the focus, so Tab still stays inside.
        setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    const QWidget *focused = window() ? window()->focusWidget() : nullptr;
    qsizetype at = -1;
    for (qsizetype i = 0; i < stops.size(); ++i)
        if (stops.at(i) == focused || stops.at(i)->isAncestorOf(focused))
            at = i;
    qsizetype to;
    if (at < 0)
        to = next ? 0 : stops.size() - 1;
    else
        to = (at + (next ? 1 : stops.size() - 1)) % stops.size();
    stops.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void Sheet::showEvent(QShowEvent *event)
{
    // The geometry is set here too because the filter reacts only to later resizes.
    if (auto *window = parentWidget())
        setGeometry(window->rect());
    raise();
    QDialog::showEvent(event);
}

void Sheet::mousePressEvent(QMouseEvent *event)
{
    // The panel's geometry and the event position are both in the sheet's coordinates, since the
    // panel is a direct child.
    if (m_backdrop == Backdrop::Closes && !m_panel->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

void Sheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Alpha 110 of 255 darkens the window behind the sheet; the panel paints its own white on top.
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

Sheet *makeWarning(QWidget *window, const QString &text, std::function<void()> onOk)
{
    auto *sheet = new Sheet(window, QStringLiteral("Warnung"), Sheet::Backdrop::Stays);
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    sheet->body()->addWidget(label);
    sheet->addButton(QStringLiteral("OK"), [sheet, onOk = std::move(onOk)] {
        // accept closes the sheet before onOk runs.
        sheet->accept();
        if (onOk)
            onOk();
    });
    return sheet;
}

Sheet *makeAlert(QWidget *window, const QString &text)
{
    // The text becomes the title; the sheet has no body content or buttons until the caller adds
    // them.
    return new Sheet(window, text);
}

QPushButton *Sheet::addEntry(const QString &text, std::function<void()> onChosen)
{
    auto *button = new QPushButton(theme::icon(theme::glyph::add, theme::primary), text);
    button->setAccessibleName(text);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 10px; font-size: 16px;"));
    connect(button, &QPushButton::clicked, this, [onChosen = std::move(onChosen)] { onChosen(); });
    m_body->addWidget(button);
    return button;
}
