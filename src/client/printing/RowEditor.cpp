#include "RowEditor.h"

#include "DateText.h"
#include "config/Config.h"

#include "components/Labelled.h"
#include "components/Page.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStringListModel>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Shows the suggestions of a field while it has the focus.
class SuggestionTrigger final : public QObject {
public:
    SuggestionTrigger(QLineEdit *field, QCompleter *completer)
        : QObject(field)
        , m_field(field)
        , m_completer(completer)
    {
        field->installEventFilter(this);
        QObject::connect(field, &QLineEdit::textEdited, this, [this] { show(); });
    }

    void show()
    {
        m_completer->setCompletionPrefix(m_field->text());
        // The list is as wide as 0.18 of the window, as on every desktop.
        const int width = std::max(160, int(m_field->window()->width() * 0.18));
        m_completer->complete(QRect(0, 0, width, m_field->height()));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_field && event->type() == QEvent::FocusIn)
            show();
        return false;
    }

private:
    QLineEdit *m_field;
    QCompleter *m_completer;
};
} // namespace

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
    grid->addWidget(labelled(QStringLiteral("Name des Fahschülers"),
                             suggestionField(QStringLiteral("Name des Fahschülers"), config::publicStudents,
                                             m_values.studentName, &PrintingOptions::studentName)),
                    0, 0, 1, 2);
    grid->addWidget(labelled(QStringLiteral("Uhrzeit von"), timeField(&PrintingOptions::startTime)), 1, 0);
    grid->addWidget(labelled(QStringLiteral("Uhrzeit bis"), timeField(&PrintingOptions::endTime)), 1, 1);
    grid->addWidget(
        labelled(QStringLiteral("Arbeitszeit"), dropDown(minutes, m_values.workMinutes, &PrintingOptions::workMinutes)),
        2, 0);
    grid->addWidget(labelled(QStringLiteral("sonst. Tatig"),
                             dropDown(minutes, m_values.otherMinutes, &PrintingOptions::otherMinutes)),
                    2, 1);
    grid->addWidget(labelled(QStringLiteral("Bezeichnung der Tätigkeit"),
                             dropDown(activities, m_values.activityName, &PrintingOptions::activityName)),
                    3, 0, 1, 2);
    grid->addWidget(labelled(QStringLiteral("A or S"), dropDown(aOrS, m_values.aOrS, &PrintingOptions::aOrS)), 4, 0, 1,
                    2);
    grid->addWidget(labelled(QStringLiteral("Zahlung der Fahrstunde bei"),
                             dropDown(payment, m_values.paymentAt, &PrintingOptions::paymentAt)),
                    5, 0, 1, 2);
    grid->addWidget(
        labelled(QStringLiteral("Kennzeichen"), suggestionField(QStringLiteral("Kennzeichen"), config::publicPlates,
                                                                m_values.plate, &PrintingOptions::plate)),
        6, 0, 1, 2);
    grid->addWidget(labelled(QStringLiteral("Anfang km-Stand"), textField(&PrintingOptions::startKm)), 7, 0, 1, 2);
    grid->addWidget(labelled(QStringLiteral("End km-Stand"), textField(&PrintingOptions::endKm)), 8, 0, 1, 2);

    auto *scroll = page::scrolling(content);
    scroll->setMinimumHeight(std::min(560, window ? window->height() - 200 : 560));
    body()->addWidget(scroll);

    addButton(QStringLiteral("Speichern"), [this, onSave = std::move(onSave)] {
        onSave(m_values);
        accept();
    });
    addButton(QStringLiteral("Abbrechen"), [this] { reject(); });
}

QLineEdit *RowEditor::suggestionField(const QString &label, const QStringList &names, const QString &shown,
                                      QString PrintingOptions::*value)
{
    auto *field = new QLineEdit(shown);
    QFont bold = field->font();
    bold.setBold(true);
    field->setFont(bold);
    auto *completer = new QCompleter(new QStringListModel(names, field), field);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchStartsWith);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setWidget(field);
    completer->popup()->setAccessibleName(label);
    connect(completer, qOverload<const QString &>(&QCompleter::activated), field,
            [this, field, value](const QString &picked) {
                field->setText(picked);
                m_values.*value = picked;
            });
    new SuggestionTrigger(field, completer);
    return field;
}

QComboBox *RowEditor::dropDown(const QStringList &items, const QString &shown, QString PrintingOptions::*value)
{
    auto *box = new QComboBox;
    box->addItems(items);
    // A value no longer in the list is still shown, so an untouched field keeps it.
    if (!shown.isEmpty() && !items.contains(shown))
        box->addItem(shown);
    box->setCurrentIndex(box->findText(shown));
    connect(box, &QComboBox::currentTextChanged, this, [this, value](const QString &text) { m_values.*value = text; });
    return box;
}

QTimeEdit *RowEditor::timeField(QString PrintingOptions::*value)
{
    const QDateTime start = datetext::parseStandardText(m_values.*value).value_or(m_now);
    auto *field = new QTimeEdit(start.time());
    field->setDisplayFormat(QStringLiteral("HH:mm"));
    connect(field, &QTimeEdit::timeChanged, this, [this, value](const QTime &time) {
        const QDateTime current = datetext::parseStandardText(m_values.*value).value_or(m_now);
        m_values.*value = datetext::standardText(
            QDateTime(current.date(), QTime(time.hour(), time.minute()), current.timeSpec()));
    });
    return field;
}

QLineEdit *RowEditor::textField(QString PrintingOptions::*value)
{
    auto *field = new QLineEdit(m_values.*value);
    connect(field, &QLineEdit::textChanged, this, [this, value](const QString &text) { m_values.*value = text; });
    return field;
}
