/*
 * Shows every user as one row in a scroll area. userRow builds a row from a shield icon, a
 * NameButton and an edit tool button, and the row callbacks switch the calendar's instructor or
 * open the edit form. draw throws away and rebuilds the whole body from
 * config::defaultConfig.users. It runs once in the constructor and again on each Config::changed.
 */
#include "Users.h"

#include "components/Page.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/calendar/calendarOperations.h"
#include "core/config/Config.h"
#include "shell/AppContext.h"
#include "shell/Navigator.h"
#include "userOperations.h"
#include "userRules.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyleOptionFocusRect>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

namespace {
// The tappable name of a row: as wide as its text, and when the row is too
// narrow the text is drawn smaller to fit, never larger.
class NameButton final : public QAbstractButton {
public:
    // The button takes a fixed height and a preferred width, so the layout may make it narrower
    // than its text.
    NameButton(const QString &text, bool bold)
    {
        setText(text);
        setAccessibleName(text);
        QFont f = font();
        f.setPixelSize(16);
        f.setWeight(bold ? QFont::Bold : QFont::Normal);
        setFont(f);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        // The text width plus 4 px on each side, matching the x offset of 4 used in paintEvent;
        // the height adds 16 px to the font height.
        return {fm.horizontalAdvance(text()) + 8, fm.height() + 16};
    }
    // A minimum width of only 16 lets the layout shrink the button; paintEvent then scales the
    // text down to fit.
    QSize minimumSizeHint() const override { return {16, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QFontMetrics fm(font());
        const qreal natural = fm.horizontalAdvance(text()) + 8;
        // The scale only ever shrinks. For example, with text needing 208 px in a 104 px button,
        // scale is 0.5; in a wider button it stays 1.0.
        const qreal scale = natural > width() ? width() / natural : 1.0;
        p.save();
        // Scaling around the vertical middle shrinks the text towards the row's centre line
        // instead of its top edge.
        p.translate(0, height() / 2.0);
        p.scale(scale, scale);
        p.setPen(palette().color(QPalette::WindowText));
        // The rectangle is given in scaled units, with its top at -height/2/scale and its height
        // at height/scale, so after scaling it still covers the button's full height.
        p.drawText(QRectF(4, -height() / 2.0 / scale, natural, height() / scale), Qt::AlignLeft | Qt::AlignVCenter,
                   text());
        p.restore();
        // The focus frame is drawn after restore(), unscaled, around the whole button.
        if (hasFocus()) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
        }
    }
};

// Builds one row. Each click lambda is connected with the button itself as context, so the
// connection and the moved callback go away with the button.
QWidget *userRow(const User &user, const std::optional<QString> &currentUser, std::function<void()> onName,
                 std::function<void()> onEdit)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("userRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QStringLiteral("QWidget#userRow { background: white; border-bottom: 1px solid #E0E0E0; }"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 4, 8, 4);
    layout->setSpacing(12);

    auto *shield = new QLabel;
    shield->setObjectName(QStringLiteral("shield"));
    shield->setPixmap(theme::icon(theme::glyph::shield, users::shieldColor(user.user_type_id)).pixmap(24, 24));
    shield->setFixedSize(24, 24);
    // What the shield's colour tells a sighted user: the user's type.
    QString typeName = user.user_type_id == QLatin1String("1") ? QStringLiteral("Administrator") : QString();
    for (const UserType &type : config::defaultConfig.userType.value_or(QList<UserType>()))
        if (type.user_type_id == user.user_type_id)
            typeName = type.user_type_name;
    shield->setAccessibleName(typeName);
    layout->addWidget(shield);

    // The marked row is drawn bold and gets the suffix from rowText.
    const bool shown = users::isShown(user.user_name, currentUser);
    auto *name = new NameButton(users::rowText(user.user_name, shown), shown);
    QObject::connect(name, &QAbstractButton::clicked, name, [onName = std::move(onName)] { onName(); });
    // With AlignLeft the button keeps its hint width instead of filling the row; the stretch after
    // it pushes the edit button to the right edge.
    layout->addWidget(name, 0, Qt::AlignLeft);
    layout->addStretch(1);

    auto *edit = new QToolButton;
    edit->setIcon(theme::icon(theme::glyph::edit, theme::primary));
    edit->setIconSize(QSize(24, 24));
    edit->setAutoRaise(true);
    edit->setAccessibleName(QStringLiteral("Bearbeiten"));
    // The user name as description tells the edit buttons apart for screen readers, since all of
    // them share one accessible name.
    edit->setAccessibleDescription(user.user_name);
    edit->setToolTip(QStringLiteral("Bearbeiten"));
    edit->setCursor(Qt::PointingHandCursor);
    QObject::connect(edit, &QToolButton::clicked, edit, [onEdit = std::move(onEdit)] { onEdit(); });
    layout->addWidget(edit);
    return row;
}
} // namespace

Users::Users(AppContext &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_titleBar(new TitleBar(QStringLiteral("Benutzer")))
    , m_scroll(page::scrolling())
{
    setObjectName(QStringLiteral("users"));
    page::makeWhite(this);

    // Back removes this page from the navigator, and the title bar's add action opens "/adduser".
    m_titleBar->setBack([this] { m_app.navigator.pop(this); });
    m_titleBar->addAction(theme::glyph::add, QStringLiteral("Hinzufügen"),
                          [this] { m_app.navigator.push(QStringLiteral("/adduser")); });
    auto *layout = page::frame(this, m_titleBar);
    layout->addWidget(m_scroll, 1);

    // Each refetch of the lookup lists rebuilds the rows, so names and marks follow the new data.
    connect(&m_app.config, &Config::changed, this, &Users::draw);
    draw();
}

void Users::draw()
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("usersBody"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // nullopt means the users list was never fetched and shows the waiting text; an empty list
    // shows no rows and no text.
    const std::optional<QList<User>> &list = config::defaultConfig.users;
    if (!list) {
        // Opened before the first fetch: the rows come with the lists.
        auto *waiting = new QLabel(QStringLiteral("Die Benutzerliste ist noch nicht geladen."));
        waiting->setAccessibleName(waiting->text());
        waiting->setMargin(16);
        column->addWidget(waiting);
    } else {
        // Read once, so every row in this pass is compared against the same instructor.
        const std::optional<QString> currentUser = m_app.calendar.currentUser;
        // self goes to changeUser, which pops the page only if it still exists.
        QPointer<QWidget> self(this);
        for (const User &user : *list) {
            column->addWidget(userRow(
                user, currentUser,
                [this, self, user] {
                    userOperations::changeUser(m_app, user.user_id, user.user_name, m_app.calendar, self);
                },
                [this, user] { m_app.navigator.push(QStringLiteral("/updateuser"), QVariant::fromValue(user)); }));
        }
    }
    // Keeps the rows at the top when they do not fill the page.
    column->addStretch(1);

    // The old rows may be in the middle of handling a tap: let them go later.
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
    // The scroll area takes ownership of the new body.
    m_scroll->setWidget(body);
}
