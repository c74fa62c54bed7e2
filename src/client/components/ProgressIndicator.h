#pragma once

#include <QDialog>

// A modal spinner in the middle of its screen while a request runs. The user
// cannot close it (neither Escape nor a tap outside); finish() does.
class ProgressIndicator final : public QDialog {
    Q_OBJECT
public:
    explicit ProgressIndicator(QWidget *screen);

    // Shows it without blocking the caller.
    void start();
    // Closes it and lets it go.
    void finish();

public Q_SLOTS:
    void reject() override { }
};
