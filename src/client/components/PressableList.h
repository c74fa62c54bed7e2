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

    void setModel(QAbstractItemModel *model) override;

Q_SIGNALS:
    void entryPressed(int row);

private:
    void entriesChanged();

    QList<QMetaObject::Connection> m_modelConnections;
};
