#include "Api.h"

#include "Form.h"
#include "ical/Calendar.h"
#include "net/Gzip.h"
#include "store/ChangeListener.h"
#include "store/CommitWatch.h"
#include "store/Store.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSysInfo>
#include <QThread>

namespace {

const QByteArray kJson = QByteArrayLiteral("application/json; charset=utf-8");

// A login waits this long at most for the hashing threads; after that it is
// answered "busy".
constexpr std::chrono::seconds kLongestHashingWait{5};
// More waiting than this could never be served within that time; they are
// turned away at once.
constexpr int kMaxWaitingHashes = 4096;
// Hashing cost does not grow with the length, but nobody types more.
constexpr qsizetype kMaxPasswordLength = 1024;

// A write finds another writer's lock (an outside program's on the SQLite
// file, another server's row on PostgreSQL) and waits this long at most,
// blocking this thread, before it is left for a later try.
constexpr std::chrono::milliseconds kLockWait{20};
// The pauses between tries, growing from the first to the longest; after
// kLongestWriteWait from the first try the request is answered "busy".
constexpr std::chrono::milliseconds kFirstWritePause{10};
constexpr std::chrono::milliseconds kLongestWritePause{200};
constexpr std::chrono::milliseconds kLongestWriteWait{5000};

void sendJson(const HttpReply &reply, const QJsonDocument &document, int status = 200)
{
    reply.send(status, kJson, document.toJson(QJsonDocument::Compact));
}

void succeed(const HttpReply &reply, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("successful"), QStringLiteral("true"));
    sendJson(reply, QJsonDocument(extra));
}

// A refused request: bad input, a missing right, a record that is not there.
void refuse(const HttpReply &reply, const QString &reason)
{
    sendJson(reply, QJsonDocument(QJsonObject{{QStringLiteral("successful"), QStringLiteral("false")},
                                              {QStringLiteral("error"), reason}}));
}

void errorArray(const HttpReply &reply, const QString &error, int status = 200)
{
    sendJson(reply, QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("error"), error}}}), status);
}

// A write that did not get past another writer's lock in time.
void answerBusy(const HttpReply &reply)
{
    sendJson(reply,
             QJsonDocument(QJsonObject{{QStringLiteral("successful"), QStringLiteral("false")},
                                       {QStringLiteral("error"), QStringLiteral("busy, try again")}}),
             503);
}

void failInternally(const HttpReply &reply)
{
    sendJson(reply,
             QJsonDocument(QJsonObject{{QStringLiteral("successful"), QStringLiteral("false")},
                                       {QStringLiteral("error"), QStringLiteral("internal error")}}),
             500);
}

// Why a store write was refused; empty for Ok, Busy and Failed.
QString refusal(Outcome outcome)
{
    switch (outcome) {
    case Outcome::NotFound:
        return QStringLiteral("not found");
    case Outcome::Duplicate:
        return QStringLiteral("name already taken");
    case Outcome::InUse:
        return QStringLiteral("still has appointments");
    case Outcome::BadReference:
        return QStringLiteral("unknown referenced record");
    case Outcome::LastAdmin:
        return QStringLiteral("the last administrator must stay");
    case Outcome::Forbidden:
        return QStringLiteral("not allowed");
    case Outcome::Ok:
    case Outcome::Busy:
    case Outcome::Failed:
        break;
    }
    return {};
}

// Answers a write's outcome and returns true, or returns false and answers
// nothing when the database was busy (for Api::writeWhenFree).
bool answer(const HttpReply &reply, Outcome outcome, QJsonObject extra = {})
{
    if (outcome == Outcome::Busy)
        return false;
    if (outcome == Outcome::Ok)
        succeed(reply, std::move(extra));
    else if (outcome == Outcome::Failed)
        failInternally(reply);
    else
        refuse(reply, refusal(outcome));
    return true;
}

const QString kForbidden = QStringLiteral("not allowed");

const QByteArray kText = QByteArrayLiteral("text/plain; charset=utf-8");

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

// Keeps the answers from memory honest across a write: the change poll is
// not answered from memory while the write runs, and after a change of users
// every token is checked against the database again.
class WriteScope final {
public:
    // renew reads the counter again when the write is done.
    WriteScope(CallerCache &memory, bool usersChange, std::function<void()> renew)
        : m_renew(std::move(renew))
    {
        memory.suspendCounter();
        if (usersChange)
            memory.forgetCallers();
    }
    ~WriteScope() { m_renew(); }
    Q_DISABLE_COPY_MOVE(WriteScope)

private:
    std::function<void()> m_renew;
};

// Reads one required field through a parser; on failure *why names the field.
template <typename Parse>
auto field(const Form &form, const char *name, Parse parse, QString *why) -> decltype(parse(QString()))
{
    const auto value = form.value(QLatin1String(name));
    if (!value) {
        *why = QStringLiteral("missing field %1").arg(QLatin1String(name));
        return std::nullopt;
    }
    auto parsed = parse(*value);
    if (!parsed)
        *why = QStringLiteral("malformed field %1").arg(QLatin1String(name));
    return parsed;
}

std::optional<Appointment> readAppointment(const Form &form, QString *why)
{
    const auto studentId = field(form, "student_id", parseId, why);
    const auto day = field(form, "activities_date", parseAppointmentDay, why);
    const auto start = field(form, "activities_hour", parseTime, why);
    const auto minutes = field(form, "activities_time", parseMinutes, why);
    const auto activityTypeId = field(form, "activity_type_id", parseId, why);
    const auto lessonTypeId = field(form, "lesson_type_id", parseId, why);
    const auto userId = field(form, "user_id", parseId, why);
    const auto meetingPlaceId = field(form, "meeting_place_id", parseId, why);
    const auto note = field(form, "info", parseNote, why);
    const auto paid = field(form, "activity_payment", parseFlag, why);
    if (!studentId || !day || !start || !minutes || !activityTypeId || !lessonTypeId || !userId || !meetingPlaceId
        || !note || !paid) {
        return std::nullopt;
    }
    return Appointment{*studentId,      *day,    *start,          *minutes, *lessonTypeId,
                       *activityTypeId, *userId, *meetingPlaceId, *note,    *paid};
}

// The days of a series: "yyyy-MM-dd" appointment days, comma-separated,
// at least one and at most kMaxSeriesDays, none twice.
constexpr int kMaxSeriesDays = 26;

std::optional<QList<QDate>> parseSeriesDays(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() > kMaxSeriesDays)
        return std::nullopt;
    QList<QDate> days;
    for (const QString &part : parts) {
        const std::optional<QDate> day = parseAppointmentDay(part);
        if (!day || days.contains(*day))
            return std::nullopt;
        days.append(*day);
    }
    return days;
}

// The token of a poll whose body is just "token=<64 hex digits>", as the
// client sends it; anything else is left to the full form reader.
QByteArrayView plainToken(QByteArrayView body)
{
    if (body.size() != 70 || !body.startsWith("token="))
        return {};
    const QByteArrayView value = QByteArrayView(body).sliced(6);
    const bool hex = std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    return hex ? value : QByteArrayView();
}

} // namespace

Api::Api(Store &store, Clock clock, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_clock(std::move(clock))
    , m_hashing(this, std::max(1, QThread::idealThreadCount()), kLongestHashingWait, kMaxWaitingHashes)
{
    // A write that finds the database locked must not hold up the reads
    // behind it: it gives up soon and is tried again later (writeWhenFree).
    m_store.setLockWait(kLockWait);
    // SQLite: every commit to the file, by this server or another writer (a
    // command, a tool), shows in the WAL index. PostgreSQL: other servers
    // and writers are heard of through the database's notifications.
    if (m_store.engine() == Engine::Sqlite) {
        m_watch = std::make_unique<CommitWatch>(m_store.database());
    } else {
        m_watch = std::make_unique<ChangeListener>(
            m_store.location(),
            ChangeListener::Handlers{
                [this] { m_memory.forgetCallers(); },
                [this] { QMetaObject::invokeMethod(this, &Api::keepMemoryCurrent, Qt::QueuedConnection); }});
    }
    // Memory follows a change within this time at the latest; usually at
    // once (the next request after a SQLite commit, the notification on
    // PostgreSQL).
    m_memoryRefresh.setInterval(100);
    connect(&m_memoryRefresh, &QTimer::timeout, this, &Api::keepMemoryCurrent);
    m_memoryRefresh.start();
    refreshMemory();
    // Makes the hash that unknown names are checked against now, so that the
    // first unknown name does not take longer than a wrong password.
    m_hashing.submit({}, {},
                     [] {
                         auth::spendVerifyTime({});
                         return QByteArray();
                     },
                     {});
}

// Waiting hashes are dropped and running ones waited for (m_hashing); their
// completions die with this object.
Api::~Api() = default;

qint64 Api::now() const
{
    return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

std::span<const Api::Route> Api::routes()
{
    using enum Access;
    using enum Effect;
    static constexpr Route table[] = {
        // For load balancers: needs no token, says only whether the database answers.
        {"/health", false, Anybody, Reads, &Api::health, nullptr},
        {"/ical/", true, Anybody, Reads, &Api::feed, nullptr},
        {"/api/login/index.php", false, Password, Reads, &Api::login, nullptr},
        {"/api/config/index.php", false, Token, Reads, &Api::config, nullptr},
        {"/api/events/index.php", false, Token, Reads, &Api::events, &Api::eventsFromMemory},
        {"/api/notify/index.php", false, Token, Reads, &Api::notify, &Api::notifyFromMemory},
        {"/api/addevent/index.php", false, Token, Writes, &Api::addEvent, nullptr},
        {"/api/addevents/index.php", false, Token, Writes, &Api::addEvents, nullptr},
        {"/api/updateevent/index.php", false, Token, Writes, &Api::updateEvent, nullptr},
        {"/api/deleteevent/index.php", false, Token, Writes, &Api::deleteEvent, nullptr},
        {"/api/adduser/index.php", false, Token, ChangesUsers, &Api::addUser, nullptr},
        {"/api/updateuser/index.php", false, Token, ChangesUsers, &Api::updateUser, nullptr},
        {"/api/deleteuser/index.php", false, Token, ChangesUsers, &Api::deleteUser, nullptr},
        {"/api/calendarfeed/index.php", false, Token, Writes, &Api::calendarFeed, nullptr},
        {"/api/studentrecord/index.php", false, Token, Reads, &Api::studentRecord, nullptr},
        {"/api/updateactivitytype/index.php", false, Token, Writes, &Api::updateActivityType, nullptr},
        {"/api/addstudent/index.php", false, Token, Writes, &Api::addRecord<kStudents>, nullptr},
        {"/api/updatestudent/index.php", false, Token, Writes, &Api::updateRecord<kStudents>, nullptr},
        {"/api/deletestudent/index.php", false, Token, Writes, &Api::deleteRecord<kStudents>, nullptr},
        {"/api/addplate/index.php", false, Token, Writes, &Api::addRecord<kPlates>, nullptr},
        {"/api/updateplate/index.php", false, Token, Writes, &Api::updateRecord<kPlates>, nullptr},
        {"/api/deleteplate/index.php", false, Token, Writes, &Api::deleteRecord<kPlates>, nullptr},
    };
    return table;
}

const Api::Route *Api::route(QByteArrayView path)
{
    for (const Route &route : routes()) {
        const QByteArrayView known(route.path.data(), qsizetype(route.path.size()));
        if (route.secretFollows ? path.startsWith(known) : path == known)
            return &route;
    }
    return nullptr;
}

QList<QByteArray> Api::paths()
{
    QList<QByteArray> list;
    for (const Route &route : routes()) {
        if (!route.secretFollows)
            list.append(QByteArray(route.path.data(), qsizetype(route.path.size())));
    }
    return list;
}

QList<QByteArray> Api::secretPathPrefixes()
{
    QList<QByteArray> list;
    for (const Route &route : routes()) {
        if (route.secretFollows)
            list.append(QByteArray(route.path.data(), qsizetype(route.path.size())));
    }
    return list;
}

void Api::refreshMemory()
{
    // The stamp before the reads: a change after it shows as a new stamp.
    const std::optional<ChangeWatch::Stamp> stamp = m_watch->stamp();
    if (m_watch->isValid() && !stamp) {
        // A commit under way, or PostgreSQL's notifications not heard:
        // nothing read now could be trusted.
        m_memory.suspendCounter();
        return;
    }
    // On PostgreSQL, changes of users and tokens by others are heard of
    // (ChangeListener::Handlers::usersChanged).
    if (m_store.engine() == Engine::Sqlite) {
        const qint64 version = m_store.dataVersion();
        if (version != m_dataVersion) {
            m_memory.forgetCallers();
            m_dataVersion = version;
        }
    }
    // A counter that cannot be read is not kept: the requests go to the
    // database, which answers them 500 while it fails.
    if (const std::optional<qint64> counter = m_store.changeCounter())
        m_memory.setCounter(*counter, stamp);
    else
        m_memory.suspendCounter();
}

void Api::keepMemoryCurrent()
{
    if (const std::optional<ChangeWatch::Stamp> now = m_watch->stamp(); now && m_memory.isReadAt(*now))
        return;
    refreshMemory();
}

struct Api::PendingWrite {
    std::function<bool()> attempt;
    std::function<void()> giveUp;
    bool usersChange = false;
    QDeadlineTimer deadline;
    std::chrono::milliseconds pause = kFirstWritePause;
};

void Api::writeWhenFree(std::function<bool()> attempt, std::function<void()> giveUp, bool usersChange)
{
    if (attempt())
        return;
    tryAgainLater(std::make_shared<PendingWrite>(
        PendingWrite{std::move(attempt), std::move(giveUp), usersChange, QDeadlineTimer(kLongestWriteWait)}));
}

void Api::writeWhenFree(const HttpReply &reply, std::function<bool()> attempt, bool usersChange)
{
    writeWhenFree(
        std::move(attempt), [reply] { answerBusy(reply); }, usersChange);
}

void Api::tryAgainLater(const std::shared_ptr<PendingWrite> &write)
{
    if (write->deadline.hasExpired()) {
        write->giveUp();
        return;
    }
    // Between half and the whole pause: two servers that found each other's
    // locks do not try again in step.
    const qint64 full = write->pause.count();
    const std::chrono::milliseconds pause(std::min<qint64>(full / 2 + QRandomGenerator::global()->bounded(full / 2 + 1),
                                                           write->deadline.remainingTime()));
    write->pause = std::min(write->pause * 2, kLongestWritePause);
    QTimer::singleShot(pause, this, [this, write] {
        {
            const WriteScope scope(m_memory, write->usersChange, [this] { refreshMemory(); });
            if (write->attempt())
                return;
        }
        tryAgainLater(write);
    });
}

bool Api::answerFromMemory(const HttpRequestView &request, const HttpReply &reply) const
{
    const Route *const route = Api::route(request.path());
    if (!route || !route->fromMemory || request.method() != "POST")
        return false;
    // Memory is current while nothing changed since it was read, also for a
    // connection's first request. Unwatched, that request checks the token
    // against the database, so that a client that connects anew sees
    // another writer's change of users at once.
    std::optional<ChangeWatch::Stamp> current;
    if (m_watch->isValid()) {
        current = m_watch->stamp();
        if (!current)
            return false;
    } else if (request.sequence() == 0) {
        return false;
    }
    return (this->*route->fromMemory)(request, current, reply);
}

void Api::handle(const HttpRequest &request, const HttpReply &reply)
{
    // A request here may have written (a login's token, a token's last use)
    // or found memory out of date: the next ones are answered from memory
    // again.
    const auto current = qScopeGuard([this] { keepMemoryCurrent(); });
    const Route *const route = Api::route(request.path);
    if (!route) {
        reply.send(404, kJson, R"({"error":"not found"})");
        return;
    }
    const Form none;
    const Caller nobody;
    if (route->access == Access::Anybody) {
        // The network layer answers HEAD with the header of the GET answer alone.
        if (request.method != "GET" && request.method != "HEAD")
            reply.send(405, kText, "method not allowed", {{"Allow", "GET, HEAD"}});
        else
            (this->*route->handler)({request, none, nobody, reply});
        return;
    }
    if (request.method != "POST") {
        reply.send(405, kJson, R"({"error":"method not allowed"})", {{"Allow", "POST"}});
        return;
    }
    std::optional<WriteScope> write;
    if (route->effect != Effect::Reads)
        write.emplace(m_memory, route->effect == Effect::ChangesUsers, [this] { refreshMemory(); });
    const std::optional<Form> form = Form::parse(request.body);
    if (route->access == Access::Password) {
        (this->*route->handler)({request, form.value_or(none), nobody, reply});
        return;
    }
    if (!form) {
        refuse(reply, QStringLiteral("malformed form"));
        return;
    }
    const QString token = form->value(QStringLiteral("token")).value_or(QString());
    // A well-formed token is 64 hexadecimal characters; anything else is not ours.
    std::optional<Caller> caller;
    bool databaseFailed = false;
    if (token.size() == 64) {
        const QByteArray plain = token.toLatin1();
        // Users changed while the token was read (heard of on another
        // thread): the caller read may be gone already, and is not kept.
        const quint64 usersGeneration = m_memory.usersGeneration();
        caller = m_store.caller(auth::tokenHash(plain), now(), &databaseFailed);
        if (caller)
            m_memory.rememberCaller(auth::tokenDigest(plain), *caller, usersGeneration);
    }
    // The client signs out on "invalid token"; a database that does not
    // answer must not sign out everybody.
    if (databaseFailed) {
        failInternally(reply);
        return;
    }
    if (!caller) {
        errorArray(reply, QStringLiteral("invalid token"));
        return;
    }
    (this->*route->handler)({request, *form, *caller, reply});
}

void Api::health(const Call &call)
{
    const bool up = m_store.ping();
    call.reply.send(up ? 200 : 503, kText, up ? "ok" : "database unavailable");
}

// --- login -----------------------------------------------------------------

void Api::login(const Call &call)
{
    const Form &form = call.form;
    const HttpReply &reply = call.reply;
    const QString address = addressLimitKey(m_proxies.client(call.request.peer, call.request.forwardedFor));
    const QString name = form.value(QStringLiteral("username")).value_or(QString());
    const QByteArray password = form.value(QStringLiteral("password")).value_or(QString()).toUtf8();
    const QString wrong = QStringLiteral("wrong user name or password");
    if (name.isEmpty() || password.isEmpty() || password.size() > kMaxPasswordLength) {
        errorArray(reply, wrong);
        return;
    }
    // A database that cannot be asked is never taken for an unknown user,
    // and a login it cannot count is never let through.
    bool lookupFailed = false;
    const std::optional<Credentials> credentials = m_store.credentials(name, &lookupFailed);
    if (lookupFailed) {
        failInternally(reply);
        return;
    }
    const Credentials user = credentials.value_or(Credentials{});
    // Counted before the check; while another writer holds the database,
    // tried again later like any write.
    writeWhenFree(
        [this, name, address, user, password, reply] {
            switch (m_store.countLoginAttempt(name, address, QDateTime::currentMSecsSinceEpoch())) {
            case Store::Attempt::Counted:
                checkPassword(name, address, user, password, reply);
                return true;
            case Store::Attempt::Locked:
                errorArray(reply, QStringLiteral("wrong user name or password"));
                return true;
            case Store::Attempt::Busy:
                return false;
            case Store::Attempt::Failed:
                // The lock fails closed: a login that cannot be counted is
                // not checked.
                errorArray(reply, QStringLiteral("busy, try again"), 503);
                return true;
            }
            return true;
        },
        [reply] { errorArray(reply, QStringLiteral("busy, try again"), 503); });
}

void Api::checkPassword(const QString &name, const QString &address, const Credentials &user,
                        const QByteArray &password, const HttpReply &reply)
{
    const auto busy = [this, name, address, reply] {
        m_store.uncountLoginAttempt(name, address);
        errorArray(reply, QStringLiteral("busy, try again"), 503);
    };
    const bool started = m_hashing.submit(
        address, name,
        [hash = user.passwordHash, password]() -> QByteArray {
            if (hash.isEmpty()) {
                auth::spendVerifyTime(password);
                return {};
            }
            return auth::verifyPassword(hash, password) ? QByteArray("1") : QByteArray();
        },
        [this, name, address, user, reply, busy](const std::optional<QByteArray> &result) {
            if (!result)
                busy();
            else
                finishLogin(name, address, user, !result->isEmpty(), reply);
        });
    if (!started)
        busy();
}

void Api::finishLogin(const QString &name, const QString &address, const Credentials &user, bool verified,
                      const HttpReply &reply)
{
    const QString wrong = QStringLiteral("wrong user name or password");
    if (!verified) {
        errorArray(reply, wrong); // counted when the check was taken up
        return;
    }
    m_store.deleteExpiredTokens(now());
    const QByteArray token = auth::newToken();
    writeWhenFree(
        [this, name, address, user, token, reply] {
            switch (
                m_store.addLoginToken(user.userId, user.passwordHash, auth::tokenHash(token), now(), name, address)) {
            case Store::TokenWrite::Added:
                break;
            case Store::TokenWrite::PasswordChanged:
                // Deleted or given a new password while we checked the old one.
                errorArray(reply, QStringLiteral("wrong user name or password"));
                return true;
            case Store::TokenWrite::Busy:
                return false;
            case Store::TokenWrite::Failed:
                m_store.uncountLoginAttempt(name, address);
                failInternally(reply);
                return true;
            }
            sendJson(reply, QJsonDocument(QJsonArray{QJsonObject{
                                {QStringLiteral("user_type_id"), QString::number(user.userTypeId)},
                                {QStringLiteral("token"), QString::fromLatin1(token)},
                                {QStringLiteral("user_id"), QString::number(user.userId)},
                                {QStringLiteral("user_name"), user.name},
                            }}));
            return true;
        },
        [this, name, address, reply] {
            m_store.uncountLoginAttempt(name, address);
            errorArray(reply, QStringLiteral("busy, try again"), 503);
        });
}

// --- reads -----------------------------------------------------------------

void Api::config(const Call &call)
{
    sendJson(call.reply, QJsonDocument(m_store.config()));
}

std::optional<Api::EventsQuery> Api::eventsQuery(const Form &form, QString *why)
{
    const auto userId = field(form, "id", parseId, why);
    const auto date = field(form, "date", parseDayWithOptionalTime, why);
    if (!userId || !date)
        return std::nullopt;
    // Three months back and three months and a week ahead: what the calendar
    // pages around today can show.
    const QDate from = date->addMonths(-3);
    const QDate to = date->addMonths(3).addDays(7);
    return EventsQuery{{*userId, from.toJulianDay(), to.toJulianDay()}, from, to};
}

std::optional<Api::EventsReply> Api::keptEvents(const EventsKey &key, qint64 counter, quint64 usersGeneration) const
{
    const std::lock_guard lock(m_eventsLock);
    const auto kept = m_eventsCache.constFind(key);
    if (kept == m_eventsCache.cend() || kept->counter != counter || kept->usersGeneration != usersGeneration)
        return std::nullopt;
    return *kept;
}

void Api::sendEvents(const EventsReply &entry, bool gzipAccepted, const HttpReply &reply)
{
    if (gzipAccepted && !entry.gzip.isEmpty())
        reply.send(200, kJson, entry.gzip, {{"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}});
    else
        reply.send(200, kJson, entry.json);
}

bool Api::isOwnCalendar(qint64 userId, const Caller &caller, const HttpReply &reply)
{
    if (!caller.admin && userId != caller.userId) {
        refuse(reply, kForbidden);
        return false;
    }
    if (!m_store.userExists(userId)) {
        refuse(reply, QStringLiteral("unknown user"));
        return false;
    }
    return true;
}

void Api::events(const Call &call)
{
    const HttpReply &reply = call.reply;
    QString why;
    const std::optional<EventsQuery> query = eventsQuery(call.form, &why);
    if (!query) {
        refuse(reply, why);
        return;
    }
    const qint64 userId = query->key.userId;
    if (!isOwnCalendar(userId, call.caller, reply))
        return;
    // Every client reloads at once when the counter moves; the first one
    // builds the reply, the others get it from here. The counter moves on
    // every change an events reply shows, in the change's own transaction,
    // and is read from the database here: an entry of the same value is
    // current, also when other servers write to the database. The counter
    // is read before the appointments, so an entry is never older than its
    // value.
    const quint64 usersGeneration = m_memory.usersGeneration();
    const std::optional<qint64> read = m_store.changeCounter();
    if (!read) {
        failInternally(reply);
        return;
    }
    const qint64 counter = *read;
    EventsReply entry = keptEvents(query->key, counter, usersGeneration).value_or(EventsReply{});
    if (entry.json.isEmpty()) {
        const QByteArray json = m_store.eventsJson(userId, query->from, query->to);
        if (json.isEmpty()) {
            failInternally(reply);
            return;
        }
        // Large replies travel compressed to clients that accept it (the
        // client's HTTP stack does and unpacks them itself); made once here.
        entry = {counter, usersGeneration, json, json.size() >= 1024 ? gzip(json) : QByteArray()};
        const std::lock_guard lock(m_eventsLock);
        if (m_eventsCache.size() >= 64)
            m_eventsCache.clear();
        m_eventsCache.insert(query->key, entry);
    }
    sendEvents(entry, acceptsGzip(call.request.acceptEncoding), reply);
}

bool Api::eventsFromMemory(const HttpRequestView &request, const std::optional<ChangeWatch::Stamp> &current,
                           const HttpReply &reply) const
{
    const std::optional<qint64> counter = m_memory.counter(current);
    const std::optional<Form> form = counter ? Form::parse(request.body()) : std::nullopt;
    if (!form)
        return false;
    const QString token = form->value(QStringLiteral("token")).value_or(QString());
    const std::optional<Caller> caller = token.size() == 64 ? m_memory.caller(auth::tokenDigest(token.toLatin1()))
                                                            : std::nullopt;
    QString why;
    const std::optional<EventsQuery> query = caller ? eventsQuery(*form, &why) : std::nullopt;
    // Refusals are left to the full path.
    if (!query || (!caller->admin && query->key.userId != caller->userId))
        return false;
    const std::optional<EventsReply> entry = keptEvents(query->key, *counter, m_memory.usersGeneration());
    if (!entry)
        return false;
    sendEvents(*entry, acceptsGzip(request.acceptEncoding()), reply);
    return true;
}

void Api::studentRecord(const Call &call)
{
    const Caller &caller = call.caller;
    const HttpReply &reply = call.reply;
    QString why;
    const auto studentId = field(call.form, "student_id", parseId, &why);
    if (!studentId) {
        refuse(reply, why);
        return;
    }
    // An instructor sees the student's appointments in their own calendar
    // only, as in the events reply.
    bool failed = false;
    const std::optional<QByteArray> json = m_store.studentRecordJson(
        *studentId, caller.admin ? std::nullopt : std::optional<qint64>(caller.userId), &failed);
    if (failed) {
        failInternally(reply);
        return;
    }
    if (!json) {
        refuse(reply, QStringLiteral("unknown student"));
        return;
    }
    reply.send(200, kJson, *json);
}

void Api::notify(const Call &call)
{
    // A counter that cannot be read is a failure, never a value: a made-up
    // one would make every client reload, or miss a change.
    const std::optional<qint64> counter = m_store.changeCounter();
    if (!counter) {
        failInternally(call.reply);
        return;
    }
    sendJson(call.reply, QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("value"), QString::number(*counter)}}}));
}

bool Api::notifyFromMemory(const HttpRequestView &request, const std::optional<ChangeWatch::Stamp> &current,
                           const HttpReply &reply) const
{
    const std::optional<QByteArray> answer = m_memory.pollReply(current);
    if (!answer)
        return false;
    const QByteArrayView token = plainToken(request.body());
    if (token.isEmpty() || !m_memory.caller(auth::tokenDigest(token)))
        return false;
    reply.send(200, kJson, *answer);
    return true;
}

// --- appointments ----------------------------------------------------------

void Api::addEvent(const Call &call)
{
    const HttpReply &reply = call.reply;
    QString why;
    const auto appointment = readAppointment(call.form, &why);
    if (!appointment) {
        refuse(reply, why);
        return;
    }
    if (!call.caller.admin && appointment->userId != call.caller.userId) {
        refuse(reply, kForbidden);
        return;
    }
    writeWhenFree(reply, [this, reply, appointment = *appointment] {
        const auto [outcome, id] = m_store.addAppointment(appointment);
        return answer(reply, outcome, {{QStringLiteral("activities_id"), QString::number(id)}});
    });
}

void Api::addEvents(const Call &call)
{
    const Form &form = call.form;
    const Caller &caller = call.caller;
    const HttpReply &reply = call.reply;
    QString why;
    const auto days = field(form, "dates", parseSeriesDays, &why);
    if (!days) {
        refuse(reply, why);
        return;
    }
    // The fields of one appointment; its day is the first of the series.
    Form single = form;
    single.set(QStringLiteral("activities_date"), days->first().toString(Qt::ISODate));
    const auto appointment = readAppointment(single, &why);
    if (!appointment) {
        refuse(reply, why);
        return;
    }
    // Every date is booked for the same instructor: one check covers them all.
    if (!caller.admin && appointment->userId != caller.userId) {
        refuse(reply, kForbidden);
        return;
    }
    writeWhenFree(reply, [this, reply, appointment = *appointment, days = *days] {
        const auto [outcome, ids] = m_store.addAppointments(appointment, days);
        QStringList texts;
        for (const qint64 id : ids)
            texts.append(QString::number(id));
        return answer(reply, outcome, {{QStringLiteral("activities_ids"), texts.join(u',')}});
    });
}

void Api::updateEvent(const Call &call)
{
    const HttpReply &reply = call.reply;
    QString why;
    const auto id = field(call.form, "activities_id", parseId, &why);
    const auto appointment = readAppointment(call.form, &why);
    if (!id || !appointment) {
        refuse(reply, why);
        return;
    }
    // An instructor may hand an own appointment over to a colleague, after
    // which it is the colleague's. Whose it is the store checks in the write.
    writeWhenFree(reply, [this, reply, id = *id, appointment = *appointment, caller = call.caller] {
        return answer(reply, m_store.updateAppointment(id, appointment, caller));
    });
}

void Api::deleteEvent(const Call &call)
{
    const HttpReply &reply = call.reply;
    QString why;
    const auto id = field(call.form, "id", parseId, &why);
    if (!id) {
        refuse(reply, why);
        return;
    }
    writeWhenFree(reply, [this, reply, id = *id, caller = call.caller] {
        return answer(reply, m_store.deleteAppointment(id, caller));
    });
}

// --- users -----------------------------------------------------------------

void Api::hashThenWrite(const QString &name, const QString &password, const HttpReply &reply,
                        std::function<void(const QByteArray &hash)> write)
{
    const QByteArray secret = password.toUtf8();
    // In the turn of the administrators' requests, not of any login's address.
    const bool started = m_hashing.submit(
        {}, name, [secret] { return auth::hashPassword(secret); },
        [this, reply, write = std::move(write)](const std::optional<QByteArray> &hash) {
            const WriteScope scope(m_memory, true, [this] { refreshMemory(); });
            if (!hash) {
                refuse(reply, QStringLiteral("busy, try again"));
                return;
            }
            if (hash->isEmpty()) {
                failInternally(reply);
                return;
            }
            write(*hash);
        });
    if (!started)
        refuse(reply, QStringLiteral("busy, try again"));
}

void Api::addUser(const Call &call)
{
    const HttpReply &reply = call.reply;
    if (!call.caller.admin) {
        refuse(reply, kForbidden);
        return;
    }
    QString why;
    const auto name = field(call.form, "username", parseName, &why);
    const auto type = field(call.form, "type", parseId, &why);
    const auto password = call.form.value(QStringLiteral("password"));
    if (!name || !type) {
        refuse(reply, why);
        return;
    }
    if (!password || password->isEmpty() || password->size() > kMaxPasswordLength) {
        refuse(reply, QStringLiteral("a new user needs a password"));
        return;
    }
    // Checked before the slow hash, and again when writing.
    if (!m_store.userTypeExists(*type)) {
        answer(reply, Outcome::BadReference);
        return;
    }
    if (m_store.credentials(*name)) {
        answer(reply, Outcome::Duplicate);
        return;
    }
    hashThenWrite(*name, *password, reply, [this, name = *name, type = *type, reply](const QByteArray &hash) {
        writeWhenFree(
            reply,
            [this, name, type, hash, reply] {
                const auto [outcome, id] = m_store.addUser(name, type, hash);
                return answer(reply, outcome, {{QStringLiteral("user_id"), QString::number(id)}});
            },
            true);
    });
}

void Api::updateUser(const Call &call)
{
    const HttpReply &reply = call.reply;
    if (!call.caller.admin) {
        refuse(reply, kForbidden);
        return;
    }
    QString why;
    const auto name = field(call.form, "username", parseName, &why);
    const auto type = field(call.form, "type", parseId, &why);
    const auto id = field(call.form, "id", parseId, &why);
    if (!name || !type || !id) {
        refuse(reply, why);
        return;
    }
    const auto password = call.form.value(QStringLiteral("password"));
    if (!password) {
        writeWhenFree(
            reply,
            [this, reply, id = *id, name = *name, type = *type] {
                return answer(reply, m_store.updateUser(id, name, type, std::nullopt));
            },
            true);
        return;
    }
    if (password->isEmpty() || password->size() > kMaxPasswordLength) {
        refuse(reply, QStringLiteral("malformed field password"));
        return;
    }
    hashThenWrite(*name, *password, reply, [this, name = *name, type = *type, id = *id, reply](const QByteArray &hash) {
        writeWhenFree(
            reply,
            [this, reply, id, name, type, hash] { return answer(reply, m_store.updateUser(id, name, type, hash)); },
            true);
    });
}

void Api::deleteUser(const Call &call)
{
    const HttpReply &reply = call.reply;
    if (!call.caller.admin) {
        refuse(reply, kForbidden);
        return;
    }
    QString why;
    const auto id = field(call.form, "id", parseId, &why);
    if (!id) {
        refuse(reply, why);
        return;
    }
    writeWhenFree(
        reply, [this, reply, id = *id] { return answer(reply, m_store.deleteUser(id)); }, true);
}

// --- calendar feeds ----------------------------------------------------------

// Shows, renews or revokes the feed secret of an instructor. A secret is
// shown once, when it is made; the database keeps only its hash.
void Api::calendarFeed(const Call &call)
{
    const HttpReply &reply = call.reply;
    QString why;
    const auto userId = field(call.form, "id", parseId, &why);
    if (!userId) {
        refuse(reply, why);
        return;
    }
    const QString action = call.form.value(QStringLiteral("action")).value_or(QStringLiteral("show"));
    if (action != u"show" && action != u"renew" && action != u"revoke") {
        refuse(reply, QStringLiteral("malformed field action"));
        return;
    }
    if (!isOwnCalendar(*userId, call.caller, reply))
        return;
    if (action == u"renew") {
        const QByteArray secret = auth::newToken();
        const qint64 made = now();
        writeWhenFree(reply, [this, reply, userId = *userId, secret, made] {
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
    if (action != u"revoke") {
        show();
        return;
    }
    writeWhenFree(reply, [this, reply, userId = *userId, show] {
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

// --- the school's settings ----------------------------------------------------

void Api::updateActivityType(const Call &call)
{
    const HttpReply &reply = call.reply;
    if (!call.caller.admin) {
        refuse(reply, kForbidden);
        return;
    }
    QString why;
    const auto id = field(call.form, "id", parseId, &why);
    const auto practical = field(call.form, "activity_type_practical", parseFlag, &why);
    if (!id || !practical) {
        refuse(reply, why);
        return;
    }
    writeWhenFree(reply, [this, reply, id = *id, practical = *practical] {
        return answer(
            reply, m_store.setActivityTypePractical(id, practical),
            {{QStringLiteral("activity_type_id"), QString::number(id)},
             {QStringLiteral("activity_type_practical"), practical ? QStringLiteral("1") : QStringLiteral("0")}});
    });
}

// --- students and plates ---------------------------------------------------

template <const MasterDataKind &kind>
void Api::addRecord(const Call &call)
{
    const HttpReply &reply = call.reply;
    QString why;
    const auto text = field(call.form, kind.textField, parseName, &why);
    if (!text) {
        refuse(reply, why);
        return;
    }
    writeWhenFree(reply, [this, reply, text = *text] {
        const auto [outcome, id] = m_store.addRecord(kind, text);
        return answer(reply, outcome, {{QLatin1String(kind.idMember), QString::number(id)}});
    });
}

template <const MasterDataKind &kind>
void Api::updateRecord(const Call &call)
{
    const HttpReply &reply = call.reply;
    if (kind.changesNeedAdmin && !call.caller.admin) {
        refuse(reply, kForbidden);
        return;
    }
    QString why;
    const auto text = field(call.form, kind.textField, parseName, &why);
    const auto id = field(call.form, "id", parseId, &why);
    if (!text || !id) {
        refuse(reply, why);
        return;
    }
    writeWhenFree(
        reply, [this, reply, id = *id, text = *text] { return answer(reply, m_store.renameRecord(kind, id, text)); });
}

template <const MasterDataKind &kind>
void Api::deleteRecord(const Call &call)
{
    const HttpReply &reply = call.reply;
    if (kind.changesNeedAdmin && !call.caller.admin) {
        refuse(reply, kForbidden);
        return;
    }
    QString why;
    const auto id = field(call.form, "id", parseId, &why);
    if (!id) {
        refuse(reply, why);
        return;
    }
    writeWhenFree(reply, [this, reply, id = *id] { return answer(reply, m_store.deleteRecord(kind, id)); });
}
