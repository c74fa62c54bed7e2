/*
 * Builds the row editor sheet as a scrolling grid of labelled controls. Each control is bound
 * through a member pointer to one QString field of m_values, a working copy of the row, and writes
 * that field back when the user changes it. "Speichern" passes the copy to onSave and then
 * accepts; "Abbrechen" rejects. The row passed in is only copied, so cancelling leaves the
 * caller's data as it was. Time fields keep their stored date and replace only the hour and
 * minute.
 */
#include "RowEditor.h"

#include "core/config/Config.h"
#include "core/printing/DateText.h"

#include "components/DropDown.h"
#include "components/Labelled.h"
#include "components/Page.h"
#include "components/SuggestionField.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimeEdit>
#include <QVBoxLayout>

RowEditor::RowEditor(QWidget *window, const QDateTime &now, const std::optional<PrintingOptions> &row,
                     std::function<void(const PrintingOptions &)> onSave)
    : Sheet(window, QStringLiteral("Edit Printing Options"))
    , m_now(now)
{
    setPanelWidth(560);
    const QStringList minutes = config::publicactivityTime;
    const QStringList activities = config::publicactivityType;
    const QStringList aOrS{QStringLiteral("A"), QStringLiteral("S")};
    const QStringList payment{QStringLiteral("bei Fahrlehrer"), QStringLiteral("Büro"), QStringLiteral("offen")};
    // An existing row is copied whole. A new row gets defaults: both times are the current time,
    // and each list field gets its list's first entry. value(0) gives an empty string when a
    // config list is empty.
    if (row) {
        m_values = *row;
    } else {
        m_values.startTime = datetext::standardText(now);
        m_values.endTime = m_values.startTime;
        m_values.workMinutes = minutes.value(0);
        m_values.otherMinutes = minutes.value(0);
        m_values.activityName = activities.value(0);
        m_values.aOrS = aOrS.first();
        m_values.paymentAt = payment.first();
    }

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("editorFields"));
    content->setStyleSheet(QStringLiteral("QWidget#editorFields { background: white; }"));
    auto *grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 8, 0);
    grid->setVerticalSpacing(10);
    grid->addWidget(
        suggestionField(QStringLiteral("Name des Fahschülers"), config::publicStudents, &PrintingOptions::studentName),
        0, 0, 1, 2);
    grid->addWidget(labelled(QStringLiteral("Uhrzeit von"), timeField(&PrintingOptions::startTime)), 1, 0);
    grid->addWidget(labelled(QStringLiteral("Uhrzeit bis"), timeField(&PrintingOptions::endTime)), 1, 1);
    grid->addWidget(dropDown(QStringLiteral("Arbeitszeit"), minutes, &PrintingOptions::workMinutes), 2, 0);
    grid->addWidget(dropDown(QStringLiteral("sonst. Tatig"), minutes, &PrintingOptions::otherMinutes), 2, 1);
    grid->addWidget(dropDown(QStringLiteral("Bezeichnung der Tätigkeit"), activities, &PrintingOptions::activityName),
                    3, 0, 1, 2);
    grid->addWidget(dropDown(QStringLiteral("A or S"), aOrS, &PrintingOptions::aOrS), 4, 0, 1, 2);
    grid->addWidget(dropDown(QStringLiteral("Zahlung der Fahrstunde bei"), payment, &PrintingOptions::paymentAt), 5, 0,
                    1, 2);
    grid->addWidget(suggestionField(QStringLiteral("Kennzeichen"), config::publicPlates, &PrintingOptions::plate), 6, 0,
                    1, 2);
    grid->addWidget(labelled(QStringLiteral("Anfang km-Stand"), textField(&PrintingOptions::startKm)), 7, 0, 1, 2);
    grid->addWidget(labelled(QStringLiteral("End km-Stand"), textField(&PrintingOptions::endKm)), 8, 0, 1, 2);

    auto *scroll = page::scrolling(content);
    // The height is capped at 560 and kept 200 below the window's height. For example, a 700-high
    // window gives 500; without a window it is 560.
    scroll->setMinimumHeight(std::min(560, window ? window->height() - 200 : 560));
    body()->addWidget(scroll);

    // onSave is moved into the button's handler. It gets the values before accept(), while the
    // sheet is still open.
    addButton(QStringLiteral("Speichern"), [this, onSave = std::move(onSave)] {
        onSave(m_values);
        accept();
    });
    addButton(QStringLiteral("Abbrechen"), [this] { reject(); });
}

QWidget *RowEditor::suggestionField(const QString &label, const QStringList &names, QString PrintingOptions::*value)
{
    // The names are copied when the editor opens, so the suggestions stay as they were then.
    auto *field = new SuggestionField(label, [names] { return names; });
    field->setPlaceholderText(QString());
    field->setText(m_values.*value);
    field->setListName(label);
    field->setListShareOfWindow(0.18); // as on every desktop
    field->setOfferOnEveryFocus(true);
    // Only a picked suggestion changes the value. Typed text alone leaves m_values as it was.
    connect(field, &SuggestionField::picked, this, [this, value](const QString &picked) { m_values.*value = picked; });
    return labelled(label, field);
}

QWidget *RowEditor::dropDown(const QString &label, const QStringList &items, QString PrintingOptions::*value)
{
    auto *box = new DropDown(label);
    // A value no longer in the list is still shown, so an untouched field keeps it.
    box->fill(items, m_values.*value, DropDown::Missing::AppendValue);
    connect(box, &DropDown::picked, this, [this, value](const QString &text) { m_values.*value = text; });
    return labelled(label, box);
}

QTimeEdit *RowEditor::timeField(QString PrintingOptions::*value)
{
    // A stored text that cannot be parsed, or is empty, starts the control at m_now.
    const QDateTime start = datetext::parseStandardText(m_values.*value).value_or(m_now);
    auto *field = new QTimeEdit(start.time());
    field->setDisplayFormat(QStringLiteral("HH:mm"));
    connect(field, &QTimeEdit::timeChanged, this, [this, value](const QTime &time) {
        // The stored text is parsed again at each change, so its date and time spec are kept. For
        // example, a value at 09:15 changed to 10:30 stays on the same day at 10:30 with zero
        // seconds.
        const QDateTime current = datetext::parseStandardText(m_values.*value).value_or(m_now);
        m_values.*value = datetext::standardText(
            QDateTime(current.date(), QTime(time.hour(), time.minute()), current.timeSpec()));
    });
    return field;
}

QLineEdit *RowEditor::textField(QString PrintingOptions::*value)
{
    auto *field = new QLineEdit(m_values.*value);
    // Every edit, keystroke by keystroke, updates the value, so the text as shown is what
    // "Speichern" hands over.
    connect(field, &QLineEdit::textChanged, this, [this, value](const QString &text) { m_values.*value = text; });
    return field;
}
