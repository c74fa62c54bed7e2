#pragma once

#include "Appointment.h"
#include "core/backend/Reply.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class Backend;
class QUrl;

// Every change of an appointment that the client sends — a new one, a weekly
// series, a change or a move, a delete, and the undo of each — built in one
// place and its reply read once, into an Outcome. What the user is told of
// it is the asking screen's business. One instance lives for the whole run.
class AppointmentChanges final : public QObject {
    Q_OBJECT
public:
    // What became of one change.
    struct Outcome {
        enum class Kind {
            Accepted, // an object whose "successful" is the text "true"
            Refused, // an object saying anything else; reason holds its "error"
            Stale, // refused as "stale": changed since the version sent; stale says by whom
            TokenRefused, // [{"error":"invalid token"}]
            Other, // another array with entries
            NoAnswer, // no reply within the time limit, or the backend could not be reached
            Unreadable, // another status, a body that is no JSON, or an empty array or object
        };
        Kind kind = Kind::Unreadable;
        QString reason;
        QStringList ids; // the new appointments' ids, when the backend names them
        StaleChange stale; // when Stale

        bool accepted() const { return kind == Kind::Accepted; }
        // The backend read the change, whatever it made of it.
        bool answered() const { return kind != Kind::NoAnswer && kind != Kind::Unreadable; }
    };
    using Done = std::function<void(const Outcome &outcome)>;

    explicit AppointmentChanges(Backend &backend, QObject *parent = nullptr);

    // Each sends at once and runs done once with the outcome, also when
    // screen has gone meanwhile. screen: the screen that asks; a refused
    // token puts the login screen in its place. Without a screen (an undo,
    // which may outlive every screen) a refused token is only reported.

    // Creates appointment (its payment as given: "0" for a new one).
    void add(const Appointment &appointment, QObject *screen, Done done);
    // Creates appointment on each of days in one request, stored whole or
    // not at all; ids lists the new ones in the order of days.
    void addSeries(const Appointment &appointment, const QList<QDate> &days, QObject *screen, Done done);
    // Changes the stored appointment (its id set) to these values: the
    // details screen's save, a move and the undo of either. Its version,
    // when set, goes along: the backend refuses (Stale) when the appointment
    // was changed since.
    void update(const Appointment &appointment, QObject *screen, Done done);
    // Deletes the appointment with id; version as for update.
    void remove(const QString &id, QObject *screen, Done done) { remove(id, {}, screen, std::move(done)); }
    void remove(const QString &id, const QString &version, QObject *screen, Done done);
    // Brings the deleted appointment with id back, under the same id.
    void restore(const QString &id, QObject *screen, Done done);
    // Deletes the appointments one after the other (the undo of a series),
    // as one change: accepted when every delete was. A refused delete (gone
    // already) leaves the others to go and is the outcome unless a later
    // one ends it early: no answer, a refused token or an unreadable reply
    // stops the rest and is the outcome.
    void removeAll(const QStringList &ids, QObject *screen, Done done);

    // Changes sent whose reply has not been read yet.
    int inFlight() const { return m_inFlight; }

    // Reads a reply to a change.
    static Outcome outcomeOf(const Reply &reply);

Q_SIGNALS:
    // The backend read a change: what it holds may differ from what the
    // calendar shows. After done.
    void answered();
    // The last change in flight has settled. After done.
    void settled();

private:
    using BuildFields = std::function<FormFields(const QString &token)>;
    // Sends the fields that build makes of the stored token; read runs with
    // the outcome (after the login screen was asked for when the token was
    // refused).
    void post(const QUrl &endpoint, BuildFields build, QObject *screen, std::function<void(const Outcome &)> read);
    // One change of the user's, in flight until finish.
    void send(const QUrl &endpoint, BuildFields build, QObject *screen, Done done);
    void finish(const Outcome &outcome, const Done &done);
    QUrl removal(const QString &id, BuildFields *build) const;
    void removeFrom(QStringList ids, QPointer<QObject> screen, Outcome sofar, Done done);

    Backend &m_backend;
    int m_inFlight = 0;
};
