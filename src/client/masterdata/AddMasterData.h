#pragma once

#include "core/masterdata/MasterDataKind.h"

#include <QWidget>

struct AppContext;
class FieldNote;

// The add screen of students or plates: one text and "Hinzufügen". A
// refusal says its reason under the field.
class AddMasterData : public QWidget {
    Q_OBJECT
public:
    AddMasterData(AppContext &app, const MasterDataKind &kind, QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    FieldNote *note() const { return m_note; }

private:
    void add();

    AppContext &m_app;
    const MasterDataKind &m_kind;
    QString m_text; // replaced by every change of the field
    FieldNote *m_note;
};

// Creates a student, route "/addstudent".
class AddStudent final : public AddMasterData {
    Q_OBJECT
public:
    explicit AddStudent(AppContext &app, QWidget *parent = nullptr);
};

// Creates a licence plate, route "/addplate".
class AddPlate final : public AddMasterData {
    Q_OBJECT
public:
    explicit AddPlate(AppContext &app, QWidget *parent = nullptr);
};
