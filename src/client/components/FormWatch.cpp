/*
 * A dirty flag for a screen. The constructor connects each editable child found at that moment to
 * touch(), which sets the flag and never clears it. Fields added to the screen later are not
 * watched. of() finds the watch again by its object name among the screen's direct children.
 */
#include "FormWatch.h"

#include "SuggestionField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QWidget>

FormWatch::FormWatch(QWidget *screen)
    : QObject(screen)
{
    setObjectName(QStringLiteral("formWatch"));
    // textEdited, activated and clicked fire only on the user's action, unlike textChanged or
    // currentIndexChanged, so text and choices the program sets into these three kinds leave the
    // flag alone.
    for (QLineEdit *edit : screen->findChildren<QLineEdit *>())
        connect(edit, &QLineEdit::textEdited, this, &FormWatch::touch);
    for (SuggestionField *field : screen->findChildren<SuggestionField *>())
        connect(field, &SuggestionField::picked, this, &FormWatch::touch);
    for (QComboBox *box : screen->findChildren<QComboBox *>())
        connect(box, &QComboBox::activated, this, &FormWatch::touch);
    for (QCheckBox *box : screen->findChildren<QCheckBox *>())
        connect(box, &QCheckBox::clicked, this, &FormWatch::touch);
    for (QDateTimeEdit *edit : screen->findChildren<QDateTimeEdit *>())
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, &FormWatch::touch);
    for (QSpinBox *box : screen->findChildren<QSpinBox *>())
        connect(box, &QSpinBox::valueChanged, this, &FormWatch::touch);
    for (QPlainTextEdit *edit : screen->findChildren<QPlainTextEdit *>())
        connect(edit, &QPlainTextEdit::textChanged, this, &FormWatch::touch);
    for (QTextEdit *edit : screen->findChildren<QTextEdit *>())
        connect(edit, &QTextEdit::textChanged, this, &FormWatch::touch);
}

FormWatch *FormWatch::of(QWidget *screen)
{
    // Searching only direct children is enough because the constructor makes the watch a child of
    // screen itself.
    return screen ? screen->findChild<FormWatch *>(QStringLiteral("formWatch"), Qt::FindDirectChildrenOnly) : nullptr;
}
