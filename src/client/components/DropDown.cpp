/*
 * A combo box that reports the text the user chose and fills itself so that the shown entry
 * matches the value the form holds.
 */
#include "DropDown.h"

DropDown::DropDown(const QString &label, QWidget *parent)
    : QComboBox(parent)
{
    setAccessibleName(label);
    setToolTip(label);
    // activated fires only for a user's choice, so the index changes made inside fill never raise
    // picked.
    connect(this, &QComboBox::activated, this, [this](int index) { Q_EMIT picked(itemText(index)); });
}

QString DropDown::fill(const QStringList &entries, const QString &value, Missing missing)
{
    clear();
    addItems(entries);
    const int at = entries.indexOf(value);
    if (at >= 0) {
        setCurrentIndex(at);
        return value;
    }
    if (missing == Missing::AppendValue) {
        if (!value.isEmpty())
            addItem(value);
        // An empty value appends nothing and leaves no entry current (index -1); entries {A,B}
        // with value C give A,B,C with C current.
        setCurrentIndex(value.isEmpty() ? -1 : count() - 1);
        return value;
    }
    if (entries.isEmpty())
        return value;
    if (missing == Missing::ShowValue) {
        insertItem(0, value);
        setCurrentIndex(0);
        return value;
    }
    setCurrentIndex(0);
    return entries.first();
}
