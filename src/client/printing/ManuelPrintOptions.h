#pragma once

#include "core/printing/PrintingOptions.h"
#include "savePdfAndPrint.h"

#include <QDateTime>
#include <QWidget>

struct AppContext;
class QComboBox;
class QLabel;
class QDateEdit;
class QPushButton;
class FloatingButton;
class QToolButton;
class QVBoxLayout;
struct Platform;

// The manual working-time entries ("Manuel Print"): the instructor, the
// record's date and the entry rows, added, edited (long press) and removed
// by hand and kept in order of their start; "Print" prints the
// working-time record. The rows live only as long as the screen.
class ManuelPrintOptions final : public QWidget {
    Q_OBJECT
public:
    explicit ManuelPrintOptions(AppContext &app, QWidget *parent = nullptr);

    const QList<PrintingOptions> &printingList() const { return m_printingList; }
    // What "Print" hands to the record: "NULL" for an empty instructor name.
    PrintingOptionsModel model() const;

    // Opens the row editor for the row at index, or for a new row (-1).
    void listDialog(int index = -1);
    void print();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void save(int replaced, const PrintingOptions &row);
    void redrawList();

    AppContext &m_app;
    QList<PrintingOptions> m_printingList;
    QString m_instructorName;
    QDateTime m_date;
    QVBoxLayout *m_rows;
    QLabel *m_limit; // the days past the daily limit of practical instruction
    FloatingButton *m_add;
};
