/*
 * Reads the events reply quickly when every appointment member is a string or null, and gives
 * nullopt for anything else so another reader can decide. Reader is a byte cursor that skips
 * whitespace before each token and hands out unescaped strings as views into the body. fieldFor
 * maps a key to the Event field it fills, and readPlainEvents walks the array, one object per
 * appointment.
 */
#include "EventsReader.h"

#include "calendarOperations.h"

#include <QHash>
#include <QUtf8StringView>
#include <cstring>

namespace {

// Holds pointers into the body without owning it, so the body must outlive the Reader and any
// views it hands out.
class Reader {
public:
    explicit Reader(QByteArrayView body)
        : m_p(body.data())
        , m_end(body.data() + body.size())
    { }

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
        // Does not look at the byte after "null", so "nullx" is taken here and fails at the next
        // token.
        skipSpace();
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
        // Scanning bytes for '"' and '\\' works in UTF-8 because every byte of a multibyte
        // character is 0x80 or above; bytes below 0x20 are raw control characters and rejected.
        while (m_p != m_end && *m_p != '"' && *m_p != '\\') {
            if (static_cast<unsigned char>(*m_p) < 0x20)
                return false;
            ++m_p;
        }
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
        // The bytes before the first backslash are decoded here, the rest by escapedRest.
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
        // Plain bytes between escapes are gathered as one run and decoded together when an escape
        // or the closing quote is reached.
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
        // The body ended inside the string, without a closing quote.
        return false;
    }

    const char *m_p;
    const char *m_end;
};

// Where a member goes; nullptr for a member that is read but not kept.
QString *fieldFor(Event &e, QByteArrayView key, bool *known)
{
    *known = true;
    // Switching on length first means a key is compared with at most four names; the names must
    // match eventMembers in Event.h, and any other key fills nothing.
    switch (key.size()) {
    case 4:
        if (key == "info")
            return &e.info;
        break;
    case 7:
        if (key == "user_id")
            return nullptr;
        break;
    case 9:
        if (key == "user_name")
            return &e.user_name;
        break;
    case 11:
        if (key == "students_id")
            return nullptr;
        break;
    case 12:
        if (key == "student_name")
            return &e.student_name;
        break;
    case 13:
        if (key == "activities_id")
            return &e.activities_id;
        break;
    case 14:
        if (key == "lesson_type_id")
            return nullptr;
        break;
    case 15:
        if (key == "activities_date")
            return &e.activities_date;
        if (key == "activities_hour")
            return &e.activities_hour;
        if (key == "activities_time")
            return &e.activities_time;
        break;
    case 16:
        if (key == "activity_type_id")
            return nullptr;
        if (key == "lesson_type_name")
            return &e.lesson_type_name;
        if (key == "activity_payment")
            return &e.activity_payment;
        if (key == "meeting_place_id")
            return nullptr;
        break;
    case 18:
        if (key == "activity_type_name")
            return &e.activity_type_name;
        if (key == "meeting_place_name")
            return &e.meeting_place_name;
        break;
    case 19:
        if (key == "activity_type_color")
            return &e.activity_type_color;
        break;
    default:
        break;
    }
    *known = false;
    return nullptr;
}

} // namespace

std::optional<QList<std::pair<QDate, Event>>> readPlainEvents(QByteArrayView body)
{
    // Checking UTF-8 once here lets the slices decoded later skip their own check.
    if (!QUtf8StringView(body).isValidUtf8())
        return std::nullopt;
    Reader r(body);
    QList<std::pair<QDate, Event>> out;
    if (!r.take('['))
        return std::nullopt;
    // "[]" with only trailing whitespace gives an empty list; anything after it fails.
    if (r.take(']'))
        return r.atEnd() ? std::make_optional(out) : std::nullopt;
    QString decoded;
    // The same texts come back in appointment after appointment (dates,
    // names, types, colours): each is kept once and shared.
    QHash<QByteArrayView, QString> texts;
    // The hash keys are views into body, valid for this call; each returned QString shares the one
    // decoded copy.
    const auto shared = [&texts](QByteArrayView raw) {
        auto it = texts.constFind(raw);
        if (it == texts.cend())
            it = texts.insert(raw, QString::fromUtf8(raw));
        return *it;
    };
    do {
        if (!r.take('{'))
            return std::nullopt;
        Event e;
        bool hasDate = false;
        if (!r.peek('}')) {
            do {
                QByteArrayView key;
                bool keyEscaped = false;
                // Escaped keys are refused because fieldFor compares raw bytes.
                if (!r.string(&key, &decoded, &keyEscaped) || keyEscaped || !r.take(':'))
                    return std::nullopt;
                bool known = false;
                QString *field = fieldFor(e, key, &known);
                if (r.takeNull()) {
                    if (field) {
                        field->clear();
                        // A null date clears hasDate, so the object fails below unless a later
                        // date member sets it again; a repeated member keeps its last value.
                        hasDate = hasDate && field != &e.activities_date;
                    }
                    continue;
                }
                QByteArrayView raw;
                bool escaped = false;
                // The string's bytes must come right after the colon; whitespace, numbers,
                // booleans, arrays and objects end the fast path.
                if (!r.string(&raw, &decoded, &escaped))
                    return std::nullopt; // a number, a flag, an object: the general reader decides
                if (field) {
                    if (escaped)
                        *field = decoded;
                    else if (field == &e.activities_id)
                        *field = QString::fromUtf8(raw); // one of its own
                    else
                        *field = shared(raw);
                    if (field == &e.activities_date)
                        hasDate = true;
                }
            } while (r.take(','));
        }
        // An object with no string date is refused, while unlisted members are passed over.
        if (!r.take('}') || !hasDate)
            return std::nullopt;
        const QDate day = calendarOperations::parseDay(e.activities_date);
        // A date parseDay cannot read makes the whole reply fall back.
        if (!day.isValid())
            return std::nullopt;
        out.append({day, std::move(e)});
    } while (r.take(','));
    // Anything but whitespace after the closing bracket is refused.
    if (!r.take(']') || !r.atEnd())
        return std::nullopt;
    return out;
}
