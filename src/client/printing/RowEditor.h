#pragma once

#include "components/Sheet.h"
#include "core/printing/PrintingOptions.h"

#include <QDateTime>
#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QTimeEdit;

// The row editor "Edit Printing Options" of the working-time entries. Its
// values start as the row's (or, for a new row, as the dialog shows them:
// the first value of each list, the current time, empty texts); a control
// changes a value when the user picks in it, the student and the plate only
// when a suggestion is picked. "Speichern" hands the values over and
// closes; "Abbrechen" or a tap outside closes without a change.
class RowEditor final : public Sheet {
    Q_OBJECT
public:
    RowEditor(QWidget *window, const QDateTime &now, const std::optional<PrintingOptions> &row,
              std::function<void(const PrintingOptions &)> onSave);

    const PrintingOptions &values() const { return m_values; }

private:
    // A labelled field or list over a value of the row.
    QWidget *suggestionField(const QString &label, const QStringList &names, QString PrintingOptions::*value);
    QWidget *dropDown(const QString &label, const QStringList &items, QString PrintingOptions::*value);
    QTimeEdit *timeField(QString PrintingOptions::*value);
    QLineEdit *textField(QString PrintingOptions::*value);

    QDateTime m_now;
    PrintingOptions m_values;
};
