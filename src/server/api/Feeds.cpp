// Api: calendar subscriptions — an instructor's feed secret, and the feed
// itself (GET /ical/<secret>.ics) for calendar programs.

#include "Api.h"
#include "FieldReader.h"
#include "Replies.h"
#include "ical/Calendar.h"
#include "store/Store.h"

#include <QDateTime>
#include <QSysInfo>

using namespace replies;

namespace {

// A calendar feed's path is this, the secret (64 lower-case hexadecimal
// digits, as auth::newToken makes it) and ".ics".
const QByteArray kFeedPrefix = QByteArrayLiteral("/ical/");
const QByteArray kFeedSuffix = QByteArrayLiteral(".ics");

// The secret of a feed path, or an empty array when the path has none.
QByteArray feedSecret(const QByteArray &path)
{
    if (path.size() != kFeedPrefix.size() + 64 + kFeedSuffix.size() || !path.startsWith(kFeedPrefix)
        || !path.endsWith(kFeedSuffix)) {
        return {};
    }
    const QByteArray secret = path.mid(kFeedPrefix.size(), 64);
    const bool hex = std::all_of(secret.begin(), secret.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return hex ? secret : QByteArray();
}

// The school's host name for the calendar's UIDs: the Host header the
// subscribing program sent (the name it knows the server by), when it is a
// plain host name or address.
QString schoolHost(const QByteArray &host)
{
    const bool plain = !host.isEmpty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
               || c == ':' || c == '[' || c == ']';
    });
    return plain ? QString::fromLatin1(host) : QSysInfo::machineHostName();
}

QString isoTime(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC).toString(Qt::ISODate);
}

// What calendarfeed is asked to do with the secret; "show" when not said.
enum class FeedAction { Show, Renew, Revoke };

std::optional<FeedAction> parseFeedAction(const QString &text)
{
    if (text == u"show")
        return FeedAction::Show;
    if (text == u"renew")
        return FeedAction::Renew;
    if (text == u"revoke")
        return FeedAction::Revoke;
    return std::nullopt;
}

} // namespace

// Shows, renews or revokes the feed secret of an instructor. A secret is
// shown once, when it is made; the database keeps only its hash.
void Api::calendarFeed(const Call &call)
{
    const HttpReply &reply = call.reply;
    FieldReader read(call.form);
    const auto userId = read("id", parseId);
    if (read.refused(reply))
        return;
    const FeedAction action = read.optional("action", parseFeedAction).value_or(FeedAction::Show);
    if (read.refused(reply))
        return;
    if (!isOwnCalendar(*userId, call.caller, reply))
        return;
    if (action == FeedAction::Renew) {
        const QByteArray secret = auth::newToken();
        const qint64 made = now();
        writeWhenFree(call, [this, reply, userId = *userId, secret, made] {
            const Outcome stored = m_store.setFeedSecret(userId, auth::tokenHash(secret), made);
            if (stored == Outcome::Busy)
                return false;
            if (stored != Outcome::Ok)
                failInternally(reply);
            else
                succeed(reply, {{QStringLiteral("feed"), QStringLiteral("true")},
                                {QStringLiteral("created"), isoTime(made)},
                                {QStringLiteral("path"), QString::fromLatin1(kFeedPrefix + secret + kFeedSuffix)}});
            return true;
        });
        return;
    }
    const auto show = [this, reply, userId = *userId] {
        std::optional<qint64> created;
        if (!m_store.feedCreatedAt(userId, &created)) {
            failInternally(reply);
            return;
        }
        QJsonObject state{{QStringLiteral("feed"), created ? QStringLiteral("true") : QStringLiteral("false")}};
        if (created)
            state.insert(QStringLiteral("created"), isoTime(*created));
        succeed(reply, state);
    };
    if (action == FeedAction::Show) {
        show();
        return;
    }
    writeWhenFree(call, [this, reply, userId = *userId, show] {
        const Outcome deleted = m_store.deleteFeedSecret(userId);
        if (deleted == Outcome::Busy)
            return false;
        if (deleted != Outcome::Ok)
            failInternally(reply);
        else
            show();
        return true;
    });
}

void Api::feed(const Call &call)
{
    const HttpRequest &request = call.request;
    const HttpReply &reply = call.reply;
    const QByteArray secret = feedSecret(request.path);
    bool failed = false;
    const std::optional<FeedOwner> owner = secret.isEmpty()
                                               ? std::nullopt
                                               : m_store.feedOwner(auth::tokenHash(secret), now(), &failed);
    if (!owner && !failed) {
        reply.send(404, kText, "not found");
        return;
    }
    // Four weeks back and six months ahead: what a phone's calendar is
    // looked at for, and a reply that stays small.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(now(), Qt::UTC);
    const QDate today = stamp.date();
    const auto appointments = failed
                                  ? std::nullopt
                                  : m_store.calendarAppointments(owner->userId, today.addDays(-28), today.addMonths(6));
    if (!appointments) {
        reply.send(500, kText, "internal error");
        return;
    }
    reply.send(
        200, "text/calendar; charset=utf-8",
        ical::calendar(*appointments, schoolHost(request.host), stamp, QStringLiteral("Termine %1").arg(owner->name)),
        {{"Cache-Control", "private, no-cache"}});
}
