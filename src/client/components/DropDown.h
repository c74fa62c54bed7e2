#pragma once

#include <QComboBox>
#include <QStringList>

// A drop-down over a list of texts; each entry's text is its value.
class DropDown final : public QComboBox {
    Q_OBJECT
public:
    explicit DropDown(const QString &label, QWidget *parent = nullptr);

    // What to show when the value is not among the entries.
    enum class Missing {
        TakeFirst, // the first entry, which becomes the value
        ShowValue, // the value itself, as an extra entry in front
        AppendValue, // the value itself, as an extra entry at the end (none when empty)
    };
    // Fills the entries and shows value; returns the value now shown, which
    // the form must hold so that what is shown is what is sent. With no
    // entries at all the value is returned unchanged.
    QString fill(const QStringList &entries, const QString &value, Missing missing);

Q_SIGNALS:
    // The user picked an entry.
    void picked(const QString &value);
};
