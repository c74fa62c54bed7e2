#pragma once

#include <QListView>

// A list whose entries are pressed rather than selected (appointment cards,
// suggestions). An accessibility client sees a list of entries named by
// their Qt::AccessibleTextRole (else their text), each with a press action
// that does what a tap does: entryPressed(row).
class PressableList : public QListView {
    Q_OBJECT
public:
    explicit PressableList(QWidget *parent = nullptr);

Q_SIGNALS:
    void entryPressed(int row);

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
};
