#pragma once
// core/masterdata/: students and licence plates, one descriptor and one set of requests for both.

#include "core/backend/url.h"

#include <QString>

// What tells the student screens from the licence-plate screens: names,
// texts, endpoints and the lookup list they show. One list screen and one
// add screen serve both.
struct MasterDataKind {
    QString listTitle; // "Schüler"
    QString addRoute; // "/addstudent"
    QString addTitle; // "Schüler Hinzufügen"
    QString fieldLabel; // "Name des Schüler"
    QString textField; // the form field of the text: "studentname"
    QString textMember; // the member of a list record holding the text: "student_name"
    QString idMember; // the member of an add reply naming the new id: "student_id"
    QString addedMessage; // "Student hinzugefügt."
    // What a refusal says at the field (see masterdata::refusalText).
    QString textNoun; // the text as the subject of a sentence: "Der Name"
    QString takenText; // another record has the text %1
    QString inUseText; // the record %1 is still booked
    QString goneText; // the record is no longer there
    bool closeAfterAdd = false;
    QString recordRoute; // a row's record, "/studentrecord"; none when empty
    QUrl url::*addEndpoint = nullptr;
    QUrl url::*updateEndpoint = nullptr;
    QUrl url::*deleteEndpoint = nullptr;

    // The records of the lookup list in defaultConfig, which the screens
    // read and rename in place.
    bool (*loaded)() = nullptr; // the list was ever fetched
    qsizetype (*count)() = nullptr;
    QString (*idAt)(qsizetype position) = nullptr;
    QString (*textAt)(qsizetype position) = nullptr;
    void (*setTextAt)(qsizetype position, const QString &text) = nullptr;
    QString (*versionAt)(qsizetype position) = nullptr; // "" when the list carried none
    void (*setVersionAt)(qsizetype position, const QString &version) = nullptr;
};

const MasterDataKind &studentsKind();
const MasterDataKind &platesKind();
