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

private:
    QLabel *m_title;
    QToolButton *m_back = nullptr;
    QHBoxLayout *m_actions;
};
