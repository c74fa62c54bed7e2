#include "WheelGuard.h"

#include <QAbstractSpinBox>
#include <QChildEvent>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace {

// A field whose value the wheel turns.
bool turnsWithTheWheel(const QObject *object)
{
    return qobject_cast<const QComboBox *>(object) || qobject_cast<const QAbstractSpinBox *>(object);
}

class Guard final : public QObject {
public:
    static Guard &instance()
    {
        static Guard guard;
        return guard;
    }

    void watch(QWidget *widget)
    {
        widget->removeEventFilter(this); // once only
        widget->installEventFilter(this);
        if (turnsWithTheWheel(widget))
            keepWheelFocusOff(widget);
        for (QObject *child : widget->children())
            if (child->isWidgetType())
                watch(static_cast<QWidget *>(child));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ChildAdded: {
            // Still being made: its kind shows at its polish.
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType())
                watch(static_cast<QWidget *>(child));
            break;
        }
        case QEvent::Polish:
            if (turnsWithTheWheel(watched))
                keepWheelFocusOff(static_cast<QWidget *>(watched));
            break;
        case QEvent::Wheel:
            if (turnsWithTheWheel(watched) && !static_cast<QWidget *>(watched)->hasFocus()) {
                // Ignored, the event goes on to the parents: the form scrolls.
                event->ignore();
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    // The wheel must not hand the field the focus on its way past (the field
    // and the line edit inside it); a click or Tab still does.
    static void keepWheelFocusOff(QWidget *field)
    {
        QList<QWidget *> parts = field->findChildren<QWidget *>();
        parts.prepend(field);
        for (QWidget *part : std::as_const(parts))
            if ((part->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
                part->setFocusPolicy(Qt::StrongFocus);
    }
};

} // namespace

namespace wheelGuard {

void protect(QWidget *form)
{
    if (form)
        Guard::instance().watch(form);
}

} // namespace wheelGuard
