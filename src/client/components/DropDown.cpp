#include "DropDown.h"

DropDown::DropDown(const QString &label, QWidget *parent)
    : QComboBox(parent)
{
    setAccessibleName(label);
    setToolTip(label);
    connect(this, &QComboBox::activated, this, [this](int index) { Q_EMIT picked(itemText(index)); });
}

QString DropDown::fill(const QStringList &entries, const QString &value, Missing missing)
{
    clear();
    addItems(entries);
    if (entries.isEmpty())
        return value;
    const int at = entries.indexOf(value);
    if (at >= 0) {
        setCurrentIndex(at);
        return value;
    }
    if (missing == Missing::ShowValue) {
        insertItem(0, value);
        setCurrentIndex(0);
        return value;
    }
    setCurrentIndex(0);
    return entries.first();
}
