// Api: the phone view under /m/. Its files (built into the server), its
// sign-in, which gives a session cookie instead of a token, and the narrow
// JSON routes that alone accept that cookie: the list of an instructor's
// seven days, the change counter, and one write (an appointment's paid mark
// and note).
//
// Every answer under /m/ carries the same security header. The routes that
// read or write take the cookie only from the view's own script: a header
// that a cross-site form cannot set, and for writes the browser's word that
// the request comes from this origin.

#include "Api.h"
#include "FieldReader.h"
#include "Form.h"
#include "Replies.h"
#include "WriteRetry.h"
#include "net/Gzip.h"
#include "store/Store.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>

#include <mutex>

using namespace replies;

namespace {

// "__Host-": the browser keeps it only when it is Secure, for Path=/, and
// set by this host alone (no Domain), so no neighbour host can plant one.
constexpr QByteArrayView kCookieName = "__Host-kelvra";

const QByteArray kPolicy = QByteArrayLiteral(
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self';"
    " manifest-src 'self'; worker-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none';"
    " object-src 'none'; require-trusted-types-for 'script'; trusted-types kelvra");

const HttpHeaders kPhoneHeaders = {
    {"Content-Security-Policy", kPolicy},
    {"Referrer-Policy", "no-referrer"},
    {"Strict-Transport-Security", "max-age=31536000"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
};

// The view's files: the path under /m/, the resource and its type.
struct PhoneFile {
    const char *path;
    const char *resource;
    const char *type;
};
constexpr PhoneFile kFiles[] = {
    {"/m/", ":/phone/index.html", "text/html; charset=utf-8"},
    {"/m/app.js", ":/phone/app.js", "text/javascript; charset=utf-8"},
    {"/m/app.css", ":/phone/app.css", "text/css; charset=utf-8"},
    {"/m/sw.js", ":/phone/sw.js", "text/javascript; charset=utf-8"},
    {"/m/manifest.webmanifest", ":/phone/manifest.webmanifest", "application/manifest+json"},
    {"/m/icon-192.png", ":/phone/icon-192.png", "image/png"},
    {"/m/icon-512.png", ":/phone/icon-512.png", "image/png"},
};

struct LoadedFile {
    QByteArray type;
    QByteArray body;
    QByteArray gzip; // empty when it would not be smaller
};

// Read once, on first use.
const QHash<QByteArray, LoadedFile> &phoneFiles()
{
    static const QHash<QByteArray, LoadedFile> files = [] {
        QHash<QByteArray, LoadedFile> loaded;
        for (const PhoneFile &file : kFiles) {
            QFile resource(QLatin1String(file.resource));
            if (!resource.open(QIODevice::ReadOnly))
                continue;
            LoadedFile entry{file.type, resource.readAll(), {}};
            if (!entry.type.startsWith("image/")) {
                const QByteArray packed = gzip(entry.body, 9);
                if (!packed.isEmpty() && packed.size() < entry.body.size())
                    entry.gzip = packed;
            }
            loaded.insert(file.path, entry);
        }
        return loaded;
    }();
    return files;
}

void refuseWith(const HttpReply &reply, int status, const QString &error)
{
    sendJson(reply,
             QJsonDocument(QJsonObject{{QStringLiteral("successful"), QStringLiteral("false")},
                                       {QStringLiteral("error"), error}}),
             status);
}

// The browser says the request comes from a page of this origin:
// Sec-Fetch-Site, or where a browser sends none, Origin.
bool fromOwnOrigin(const HttpRequest &request)
{
    if (!request.fetchSite.isEmpty())
        return request.fetchSite == "same-origin";
    return !request.host.isEmpty() && request.origin == "https://" + request.host;
}

// Set by the view's script; a form or a link of another site cannot send it,
// and a script of another site cannot send it here without our consent
// (which CORS never gives).
bool fromOwnScript(const HttpRequest &request)
{
    return request.phoneRequest == "1";
}

// The session cookie's value: 64 hexadecimal characters, or empty.
QByteArray sessionCookie(const QByteArray &header)
{
    for (const QByteArray &part : header.split(';')) {
        const QByteArrayView pair = QByteArrayView(part).trimmed();
        if (pair.size() == kCookieName.size() + 1 + 64 && pair.startsWith(kCookieName)
            && pair.at(kCookieName.size()) == '=') {
            const QByteArrayView value = pair.sliced(kCookieName.size() + 1);
            if (std::all_of(value.begin(), value.end(), [](char c) { return std::isxdigit(uchar(c)); }))
                return value.toByteArray();
        }
    }
    return {};
}

QByteArray cookie(const QByteArray &value, qint64 maxAge)
{
    return kCookieName.toByteArray() + '=' + value
           + "; Path=/; Secure; HttpOnly; SameSite=Strict; Max-Age=" + QByteArray::number(maxAge);
}

// A write id: what the view makes for each change it sends, unique per user.
std::optional<QString> parseWriteId(const QString &text)
{
    if (text.size() < 8 || text.size() > 64)
        return std::nullopt;
    for (const QChar c : text) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'_')
            return std::nullopt;
    }
    return text;
}

std::optional<qint64> parseVersion(const QString &text)
{
    return parseId(text);
}

} // namespace

void Api::phone(const HttpRequest &request, const HttpReply &plainReply)
{
    const HttpReply reply = plainReply.withHeaders(kPhoneHeaders);
    if (request.path == "/m") {
        reply.send(301, kText, "/m/", {{"Location", "/m/"}});
        return;
    }
    if (request.path.startsWith("/m/api/")) {
        phoneApi(request, reply);
        return;
    }
    const auto file = phoneFiles().constFind(request.path);
    if (file == phoneFiles().cend()) {
        reply.send(404, kText, "not found");
        return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        reply.send(405, kText, "method not allowed", {{"Allow", "GET, HEAD"}});
        return;
    }
    // Asked anew each time; the service worker keeps them for offline use.
    HttpHeaders headers = {{"Cache-Control", "no-cache"}};
    if (request.path == "/m/sw.js")
        headers.append(qMakePair(QByteArray("Service-Worker-Allowed"), QByteArray("/m/")));
    if (!file->gzip.isEmpty()) {
        headers.append(qMakePair(QByteArray("Vary"), QByteArray("Accept-Encoding")));
        if (acceptsGzip(request.acceptEncoding)) {
            headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
            reply.send(200, file->type, file->gzip, headers);
            return;
        }
    }
    reply.send(200, file->type, file->body, headers);
}

void Api::phoneApi(const HttpRequest &request, const HttpReply &reply)
{
    const QByteArray &path = request.path;
    const bool write = path == "/m/api/login" || path == "/m/api/logout" || path == "/m/api/write";
    const bool read = path == "/m/api/list" || path == "/m/api/changes";
    if (!write && !read) {
        refuseWith(reply, 404, QStringLiteral("not found"));
        return;
    }
    if (request.method != (write ? "POST" : "GET")) {
        reply.send(405, kJson, R"({"error":"method not allowed"})", {{"Allow", write ? "POST" : "GET"}});
        return;
    }
    // Reads need the view's header, and no other site's page; writes also
    // the browser's word that they come from this origin.
    const bool sameSite = request.fetchSite.isEmpty() || request.fetchSite == "same-origin";
    if (!fromOwnScript(request) || !sameSite || (write && !fromOwnOrigin(request))) {
        refuseWith(reply, 403, QStringLiteral("refused"));
        return;
    }
    if (path == "/m/api/login") {
        // As the API's login: it writes attempts and a session, nothing memory shows.
        const std::optional<Form> form = Form::parse(request.body);
        signIn(request, form.value_or(Form()), LoginKind::PhoneSession, reply);
        return;
    }
    if (path == "/m/api/logout") {
        // Ends the session whatever state it is in, and clears the cookie.
        const QByteArray session = sessionCookie(request.cookie);
        if (!session.isEmpty() && !m_store.deletePhoneSession(auth::tokenHash(session))) {
            failInternally(reply);
            return;
        }
        reply.send(200, kJson, R"({"successful":"true"})", {{"Set-Cookie", cookie({}, 0)}});
        return;
    }
    const std::optional<PhoneCaller> caller = phoneCaller(request, reply);
    if (!caller)
        return;
    if (path == "/m/api/list") {
        phoneList(request, *caller, reply);
    } else if (path == "/m/api/changes") {
        const std::optional<qint64> counter = m_store.changeCounter();
        if (!counter)
            failInternally(reply);
        else
            sendJson(reply, QJsonDocument(QJsonObject{{QStringLiteral("counter"), QString::number(*counter)}}));
    } else {
        const WriteScope scope(m_memory, false, [this] { refreshMemory(); });
        phoneWrite(request, *caller, reply);
    }
}

void Api::phoneSignedIn(const Credentials &user, const QByteArray &session, const HttpReply &reply)
{
    const QJsonObject answer{
        {QStringLiteral("successful"), QStringLiteral("true")},
        {QStringLiteral("user_id"), QString::number(user.userId)},
        {QStringLiteral("user_name"), user.name},
        {QStringLiteral("admin"), user.userTypeId == kAdminUserType ? QStringLiteral("1") : QStringLiteral("0")},
    };
    reply.send(200, kJson, QJsonDocument(answer).toJson(QJsonDocument::Compact),
               {{"Set-Cookie", cookie(session, kPhoneSessionLifetimeSeconds)}});
}

std::optional<PhoneCaller> Api::phoneCaller(const HttpRequest &request, const HttpReply &reply)
{
    const QByteArray session = sessionCookie(request.cookie);
    bool failed = false;
    std::optional<PhoneCaller> caller;
    if (!session.isEmpty())
        caller = m_store.phoneCaller(auth::tokenHash(session), now(), &failed);
    if (failed) {
        failInternally(reply);
        return std::nullopt;
    }
    if (!caller) {
        // The browser forgets the cookie too.
        sendJson(reply,
                 QJsonDocument(QJsonObject{{QStringLiteral("successful"), QStringLiteral("false")},
                                           {QStringLiteral("error"), QStringLiteral("signed out")}}),
                 401);
        return std::nullopt;
    }
    return caller;
}

void Api::phoneList(const HttpRequest &request, const PhoneCaller &caller, const HttpReply &reply)
{
    const std::optional<Form> query = Form::parse(request.query);
    if (!query) {
        refuse(reply, QStringLiteral("malformed query"));
        return;
    }
    FieldReader read(*query);
    const std::optional<QDate> from = query->has(QStringLiteral("from")) ? read("from", parseAppointmentDay)
                                                                         : std::optional<QDate>(QDate::currentDate());
    const std::optional<qint64> userId = query->has(QStringLiteral("user"))
                                             ? read("user", parseId)
                                             : std::optional<qint64>(caller.caller.userId);
    if (read.refused(reply))
        return;
    const QDate to = from->addDays(6);
    if (to > QDate(2100, 1, 1)) {
        refuse(reply, QStringLiteral("malformed field from"));
        return;
    }
    if (*userId != caller.caller.userId && !caller.caller.admin) {
        refuseWith(reply, 403, kForbidden);
        return;
    }
    const std::optional<QList<std::pair<qint64, QString>>> users = m_store.userNames();
    // The counter before the appointments: a change in between shows as a
    // new counter at the next poll.
    const std::optional<qint64> counter = m_store.changeCounter();
    const std::optional<QJsonArray> appointments = users && counter ? m_store.phoneAppointments(*userId, *from, to)
                                                                    : std::nullopt;
    if (!appointments) {
        failInternally(reply);
        return;
    }
    QString calendarName;
    QJsonArray instructors;
    for (const auto &[id, name] : *users) {
        if (id == *userId)
            calendarName = name;
        if (caller.caller.admin)
            instructors.append(
                QJsonObject{{QStringLiteral("id"), QString::number(id)}, {QStringLiteral("name"), name}});
    }
    if (calendarName.isNull()) {
        refuse(reply, QStringLiteral("unknown user"));
        return;
    }
    QJsonObject answer{
        {QStringLiteral("successful"), QStringLiteral("true")},
        {QStringLiteral("user_id"), QString::number(caller.caller.userId)},
        {QStringLiteral("user_name"), caller.name},
        {QStringLiteral("admin"), caller.caller.admin ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("calendar_id"), QString::number(*userId)},
        {QStringLiteral("calendar_name"), calendarName},
        {QStringLiteral("from"), from->toString(Qt::ISODate)},
        {QStringLiteral("to"), to.toString(Qt::ISODate)},
        {QStringLiteral("counter"), QString::number(*counter)},
        {QStringLiteral("appointments"), *appointments},
    };
    if (caller.caller.admin)
        answer.insert(QStringLiteral("instructors"), instructors);
    const QByteArray json = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    if (acceptsGzip(request.acceptEncoding) && json.size() > 1024) {
        if (const QByteArray packed = gzip(json); !packed.isEmpty()) {
            reply.send(200, kJson, packed, {{"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}});
            return;
        }
    }
    reply.send(200, kJson, json);
}

void Api::phoneWrite(const HttpRequest &request, const PhoneCaller &caller, const HttpReply &reply)
{
    const std::optional<Form> form = Form::parse(request.body);
    if (!form) {
        refuse(reply, QStringLiteral("malformed form"));
        return;
    }
    FieldReader read(*form);
    const auto id = read("id", parseId);
    const auto writeId = read("write_id", parseWriteId);
    const auto expectedVersion = read.optional("version", parseVersion);
    PaidAndNote change;
    change.paid = read.optional("paid", parseFlag);
    change.note = read.optional("note", parseNote);
    if (read.refused(reply))
        return;
    if (!change.paid && !change.note) {
        refuse(reply, QStringLiteral("missing field paid"));
        return;
    }
    writeWhenFree(
        [this, reply, id = *id, writeId = *writeId, expectedVersion, change, who = caller.caller] {
            bool repeated = false;
            const Outcome outcome = m_store.setPaidAndNote(id, change, who, Edit{who.userId, now(), expectedVersion},
                                                           writeId, &repeated);
            if (outcome == Outcome::Stale) {
                // Changed since the phone showed it: the phone shows it as it
                // is now, and who changed it.
                const std::optional<CurrentRecord> record = m_store.currentRecord(Versioned::Appointments, id);
                bool failed = false;
                const std::optional<QJsonObject> shown = m_store.phoneAppointment(id, &failed);
                if (!record || !shown)
                    return answer(reply, failed ? Outcome::Failed : Outcome::NotFound);
                answerStale(reply, CurrentRecord{record->version, record->changedBy, record->changedAt, *shown});
                return true;
            }
            if (outcome != Outcome::Ok)
                return answer(reply, outcome);
            bool failed = false;
            const std::optional<QJsonObject> current = m_store.phoneAppointment(id, &failed);
            if (!current) {
                // Written; only the read after it failed, or the appointment
                // went in between.
                succeed(reply, {{QStringLiteral("repeated"), repeated ? QStringLiteral("1") : QStringLiteral("0")}});
                return true;
            }
            succeed(reply, {{QStringLiteral("appointment"), *current},
                            {QStringLiteral("repeated"), repeated ? QStringLiteral("1") : QStringLiteral("0")}});
            return true;
        },
        [reply] { answerBusy(reply); });
}
