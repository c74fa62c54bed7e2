#pragma once

#include <QFrame>
#include <QPushButton>
#include <functional>

class QLineEdit;
class QToolButton;

// The rounded form look of the login screen: a light-blue box, 80% as wide as
// the screen, with a corner radius of 29.
class TextFieldContainer : public QFrame {
    Q_OBJECT
public:
    explicit TextFieldContainer(QWidget *inner, QWidget *parent = nullptr);
    // Keeps the box at 80% of the given screen width.
    void fitTo(int screenWidth);
};

// A one-line input with an icon in front and a hint while it is empty. The
// change action receives the whole text after every edit.
class RoundedInputField : public TextFieldContainer {
    Q_OBJECT
public:
    RoundedInputField(const QString &hint, char16_t iconGlyph, std::function<void(const QString &)> onChanged,
                      QWidget *parent = nullptr);
    QLineEdit *input() const { return m_input; }

private:
    QLineEdit *m_input;
};

// A password input: lock icon, hint, text hidden as "•" until the eye is tapped.
class RoundedPasswordField : public TextFieldContainer {
    Q_OBJECT
public:
    RoundedPasswordField(const QString &hint, std::function<void(const QString &)> onChanged,
                         QWidget *parent = nullptr);
    QLineEdit *input() const { return m_input; }
    QToolButton *eye() const { return m_eye; }
    bool isHidden() const { return m_hidden; }

private:
    void apply();

    QLineEdit *m_input;
    QToolButton *m_eye;
    bool m_hidden = true;
};

// A flat, rounded button 80% as wide as the screen. With the focus it is
// pressed by Return and Enter as well as by Space.
class RoundedButton : public QPushButton {
    Q_OBJECT
public:
    RoundedButton(const QString &label, std::function<void()> onPressed, const QColor &background,
                  const QColor &labelColor, QWidget *parent = nullptr);
    void fitTo(int screenWidth);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
