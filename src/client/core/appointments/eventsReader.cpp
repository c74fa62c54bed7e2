/*
 * Reads the events reply into appointments paired with their day, by one of two routes that apply
 * the same member rules. readPlainEvents scans the raw bytes with a small cursor and fails on
 * anything it does not expect. readEvents walks an already parsed QJsonArray. Both feed each
 * member through Collected, which maps the key to an Event field via eventMembers and keeps the
 * text or clears it on null. finish then rejects an appointment without a readable day.
 */
#include "eventsReader.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QUtf8StringView>
#include <cstring>
#include <iterator>

namespace eventsReader {

namespace {

class Reader {
public:
    explicit Reader(QByteArrayView body)
        : m_p(body.data())
        , m_end(body.data() + body.size())
    { }

    // Each step skips JSON whitespace first, so callers never handle it themselves.
    bool atEnd()
    {
        skipSpace();
        return m_p == m_end;
    }
    bool take(char c)
    {
        skipSpace();
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }
    bool peek(char c)
    {
        skipSpace();
        return m_p != m_end && *m_p == c;
    }
    bool takeNull()
    {
        skipSpace();
        // Only the literal "null" matches. Other bare words are left for string() to fail on.
        if (m_end - m_p >= 4 && std::memcmp(m_p, "null", 4) == 0) {
            m_p += 4;
            return true;
        }
        return false;
    }
    // A string without escapes is handed out as its raw bytes; one with
    // escapes is decoded into out.
    bool string(QByteArrayView *raw, QString *decoded, bool *escaped)
    {
        if (!take('"'))
            return false;
        const char *start = m_p;
        // Stops at the closing quote or the first backslash. A raw control character fails the
        // string, as JSON does not allow it.
        while (m_p != m_end && *m_p != '"' && *m_p != '\\') {
            if (static_cast<unsigned char>(*m_p) < 0x20)
                return false;
            ++m_p;
        }
        // A string that runs to the end of the body has no closing quote and fails.
        if (m_p == m_end)
            return false;
        if (*m_p == '"') {
            *raw = QByteArrayView(start, m_p - start);
            *escaped = false;
            ++m_p;
            return true;
        }
        *escaped = true;
        decoded->clear();
        // The bytes before the first backslash seed the decoded text, and escapedRest carries on
        // from the backslash.
        decoded->append(QString::fromUtf8(start, m_p - start));
        return escapedRest(decoded);
    }

private:
    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    bool unit(char16_t *out)
    {
        // Needs all four hex digits. Fewer bytes left, or any non-hex digit, fail the escape.
        if (m_end - m_p < 4)
            return false;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(m_p[i]);
            if (h < 0)
                return false;
            v = v * 16 + h;
        }
        m_p += 4;
        *out = char16_t(v);
        return true;
    }
    bool escapedRest(QString *out)
    {
        // run marks the start of the bytes not yet copied. They are appended in one piece at each
        // escape and at the closing quote.
        const char *run = m_p;
        while (m_p != m_end) {
            const char c = *m_p;
            if (c == '"') {
                out->append(QString::fromUtf8(run, m_p - run));
                ++m_p;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                ++m_p;
                continue;
            }
            out->append(QString::fromUtf8(run, m_p - run));
            if (++m_p == m_end)
                return false;
            // Any escape letter not listed below fails the string.
            const char e = *m_p++;
            switch (e) {
            case '"':
                out->append(u'"');
                break;
            case '\\':
                out->append(u'\\');
                break;
            case '/':
                out->append(u'/');
                break;
            case 'b':
                out->append(u'\b');
                break;
            case 'f':
                out->append(u'\f');
                break;
            case 'n':
                out->append(u'\n');
                break;
            case 'r':
                out->append(u'\r');
                break;
            case 't':
                out->append(u'\t');
                break;
            case 'u': {
                char16_t u = 0;
                if (!unit(&u))
                    return false;
                out->append(QChar(u)); // surrogate halves pair up in the string
                break;
            }
            default:
                return false;
            }
            run = m_p;
        }
        return false;
    }

    const char *m_p;
    const char *m_end;
};

// Both overloads compare the whole key with the member name, so a key that is only a prefix of a
// name does not match.
bool named(const EventMember &member, QByteArrayView key)
{
    return key == QByteArrayView(member.name.data(), qsizetype(member.name.size()));
}

bool named(const EventMember &member, const QString &key)
{
    return key == QLatin1String(member.name.data(), qsizetype(member.name.size()));
}

// One appointment as its members arrive, by the rules both readers share.
class Collected {
public:
    // The listed member of that name; nullptr for one passed over. The
    // search starts after the member found last: replies send the members
    // in the same order each time, mostly that of eventMembers.
    template <typename Key>
    const EventMember *member(const Key &key)
    {
        // A rotating search. After a match at index 3, the next search starts at 4, so members in
        // table order are found on the first comparison. A miss leaves m_next where it was.
        constexpr qsizetype count = std::size(eventMembers);
        for (qsizetype n = 0; n < count; ++n) {
            const qsizetype i = (m_next + n) % count;
            if (named(eventMembers[i], key)) {
                m_next = i + 1;
                return &eventMembers[i];
            }
        }
        return nullptr;
    }
    // Whether the member's value is kept (the ids are not).
    static bool kept(const EventMember &member) { return member.field != nullptr; }

    void keepText(const EventMember &member, QString value)
    {
        // keepText and keepNull leave m_hasDate in step with the date field, so a later null date
        // undoes an earlier one.
        if (!kept(member))
            return;
        m_event.*member.field = std::move(value);
        if (member.field == &Event::activities_date)
            m_hasDate = true;
    }
    void keepNull(const EventMember &member)
    {
        if (!kept(member))
            return;
        (m_event.*member.field).clear();
        if (member.field == &Event::activities_date)
            m_hasDate = false;
    }
    // The appointment with its day; false when it has no readable day.
    bool finish(DatedEvents *out)
    {
        // No date, a null one or one parseDay rejects all make the appointment, and with it the
        // caller's whole read, fail.
        const QDate day = m_hasDate ? Event::parseDay(m_event.activities_date) : QDate();
        if (!day.isValid())
            return false;
        out->append({day, std::move(m_event)});
        return true;
    }

private:
    Event m_event;
    bool m_hasDate = false;
    qsizetype m_next = 0;
};

} // namespace

std::optional<DatedEvents> readPlainEvents(QByteArrayView body)
{
    // Checked once for the whole body. Since a quote byte never falls inside a multi-byte
    // sequence, every slice between quotes is valid UTF-8 too.
    if (!QUtf8StringView(body).isValidUtf8())
        return std::nullopt;
    Reader r(body);
    DatedEvents out;
    if (!r.take('['))
        return std::nullopt;
    // "[]" is an empty list, but only with nothing but whitespace after it.
    if (r.take(']'))
        return r.atEnd() ? std::make_optional(out) : std::nullopt;
    QString decoded;
    // The same texts come back in appointment after appointment (dates,
    // names, types, colours): each is kept once and shared.
    QHash<QByteArrayView, QString> texts;
    // The hash keys are views into body, so the cache only lives during this call while body stays
    // alive. A repeated text costs one lookup instead of a new decode.
    const auto shared = [&texts](QByteArrayView raw) {
        auto it = texts.constFind(raw);
        if (it == texts.cend())
            it = texts.insert(raw, QString::fromUtf8(raw));
        return *it;
    };
    do {
        if (!r.take('{'))
            return std::nullopt;
        Collected e;
        // "{}" passes this step but then fails in finish, since it has no date.
        if (!r.peek('}')) {
            do {
                QByteArrayView key;
                bool keyEscaped = false;
                // An escaped key is rejected, because keys are matched only as raw bytes.
                if (!r.string(&key, &decoded, &keyEscaped) || keyEscaped || !r.take(':'))
                    return std::nullopt;
                const EventMember *member = e.member(key);
                // A null for an unlisted member is simply passed over.
                if (r.takeNull()) {
                    if (member)
                        e.keepNull(*member);
                    continue;
                }
                QByteArrayView raw;
                bool escaped = false;
                if (!r.string(&raw, &decoded, &escaped))
                    return std::nullopt; // a number, a flag, an object: the general reader decides
                if (member && Collected::kept(*member)) {
                    if (escaped)
                        e.keepText(*member, decoded);
                    else if (member->field == &Event::activities_id)
                        e.keepText(*member, QString::fromUtf8(raw)); // one of its own
                    else
                        e.keepText(*member, shared(raw));
                }
            } while (r.take(','));
        }
        // After each object, a comma means another follows. Anything else must close the array
        // with nothing after it.
        if (!r.take('}') || !e.finish(&out))
            return std::nullopt;
    } while (r.take(','));
    if (!r.take(']') || !r.atEnd())
        return std::nullopt;
    return out;
}

bool readEvents(const QJsonArray &items, DatedEvents *out)
{
    // All or nothing: the first bad item returns false and leaves out holding the items read
    // before it.
    for (const QJsonValue &item : items) {
        if (!item.isObject())
            return false;
        const QJsonObject o = item.toObject();
        Collected e;
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            const EventMember *member = e.member(it.key());
            // Unlisted members are skipped whatever their type. Only a listed member must be text
            // or null.
            if (!member)
                continue;
            const QJsonValue v = it.value();
            if (v.isNull())
                e.keepNull(*member);
            else if (v.isString())
                e.keepText(*member, v.toString());
            else
                return false;
        }
        if (!e.finish(out))
            return false;
    }
    return true;
}

} // namespace eventsReader
