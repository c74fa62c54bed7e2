#pragma once

// Reading the fields a request needs, each through its parser (Form.h), with
// one refusal for them all.

#include "Form.h"

class HttpReply;

// Reads the fields of a form. Each read gives the parsed value, or
// nullopt when the field is missing or does not parse; the reader keeps the
// reason, and refused() answers it. A handler reads every field it needs and
// then asks once:
//
//     FieldReader read(call.form);
//     const auto id = read("id", parseId);
//     const auto practical = read("activity_type_practical", parseFlag);
//     if (read.refused(call.reply))
//         return;
//
// The reason is "missing field NAME" or "malformed field NAME". When several
// fields are bad it names the last of them in the order they were read, as
// the replies always have: clients show it.
class FieldReader final {
public:
    // form must outlive the reader.
    explicit FieldReader(const Form &form)
        : m_form(form)
    { }

    template <typename Parse>
    auto operator()(const char *name, Parse parse) -> decltype(parse(QString()))
    {
        const std::optional<QString> value = m_form.value(QLatin1String(name));
        if (!value) {
            m_why = QStringLiteral("missing field %1").arg(QLatin1String(name));
            return std::nullopt;
        }
        auto parsed = parse(*value);
        if (!parsed)
            m_why = QStringLiteral("malformed field %1").arg(QLatin1String(name));
        return parsed;
    }

    // A field that may be left out: nullopt when it is, and when it does not
    // parse (then the reader keeps the refusal as above).
    template <typename Parse>
    auto optional(const char *name, Parse parse) -> decltype(parse(QString()))
    {
        if (!m_form.has(QLatin1String(name)))
            return std::nullopt;
        return (*this)(name, parse);
    }

    // True while every field read was there and well-formed.
    bool ok() const { return m_why.isEmpty(); }
    // Refuses the request with the reason and returns true, or returns false
    // when every field read was fine.
    bool refused(const HttpReply &reply) const;

private:
    const Form &m_form;
    QString m_why;
};
