#pragma once

#include <QWidget>

struct AppContext;
class QScrollArea;
class TitleBar;

// Administrators: which appointment types count as practical instruction
// ("/practical_types"). One tick per type; each change is saved at once and
// the calendar's day totals follow at its next reload. Redraws when the
// lookup lists are fetched again.
class PracticalTypes final : public QWidget {
    Q_OBJECT
public:
    explicit PracticalTypes(AppContext &app, QWidget *parent = nullptr);

    // The tick's accessible name for a type: "<name>: zählt als praktische Ausbildung".
    static QString tickName(const QString &typeName);

private:
    void draw();
    // Sends the type's new setting; the tick shows the server's answer.
    void save(const QString &id, const QString &name, bool practical);

    AppContext &m_app;
    TitleBar *m_titleBar;
    QScrollArea *m_scroll;
};
