#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;
class QFrame;

// A dialog laid over the whole window: a dimmed backdrop and a white panel
// in its middle with a title, the content and a row of buttons. Open it
// through the navigator (pushDialog) so that it waits under a page pushed
// on top. A tap on the backdrop closes it (rejected) unless it was made
// to close only by its buttons. Tab and Shift+Tab go round its own controls
// and never to the screen behind it; the wheel over one of its fields
// without the focus changes nothing (see WheelGuard.h).
class Sheet : public QDialog {
    Q_OBJECT
public:
    enum class Backdrop { Closes, Stays };

    Sheet(QWidget *window, const QString &title, Backdrop backdrop = Backdrop::Closes);

    QVBoxLayout *body() const { return m_body; }
    QFrame *panel() const { return m_panel; }
    // A button in the row at the bottom, named by its text.
    QPushButton *addButton(const QString &text, std::function<void()> onClicked);
    // A choice in the body: a flat entry with a leading plus, named by its text.
    QPushButton *addEntry(const QString &text, std::function<void()> onChosen);
    void setPanelWidth(int width);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The controls Tab visits, in the window's Tab order.
    QList<QWidget *> tabStops() const;

    Backdrop m_backdrop;
    QFrame *m_panel;
    QVBoxLayout *m_body;
    QHBoxLayout *m_buttons;
};

// A warning "Warnung" with text and one button "OK", which closes only the
// warning and then runs onOk. Returns it unopened.
Sheet *makeWarning(QWidget *window, const QString &text, std::function<void()> onOk = {});

// An alert whose title is text, without buttons; a tap outside closes it.
Sheet *makeAlert(QWidget *window, const QString &text);
