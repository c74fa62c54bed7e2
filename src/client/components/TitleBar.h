#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QHBoxLayout;
class QToolButton;

// The bar at the top of a screen: an optional back arrow, the title, and
// white icon actions on the right, each named by its German meaning.
class TitleBar final : public QWidget {
    Q_OBJECT
public:
    explicit TitleBar(const QString &title, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    // Shows a back arrow ("Zurück") that calls onBack.
    void setBack(std::function<void()> onBack);
    QToolButton *addAction(char16_t glyph, const QString &name, std::function<void()> onTriggered);

    // A small mark beside the title with an icon, e.g. that the shown data
    // is not current; an empty text hides it. A new text is announced to
    // screen readers as an alert.
    void setNotice(const QString &text, char16_t glyph);
    QString notice() const;

private:
    QLabel *m_title;
    QWidget *m_notice;
    QLabel *m_noticeIcon;
    QLabel *m_noticeText;
    QToolButton *m_back = nullptr;
    QHBoxLayout *m_actions;
};
