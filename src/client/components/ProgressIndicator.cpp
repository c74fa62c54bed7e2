/*
 * A frameless, window-modal busy bar. start() opens it without blocking, and finish() closes it
 * and schedules its deletion, so each indicator serves one request.
 */
#include "ProgressIndicator.h"

#include <QProgressBar>
#include <QVBoxLayout>

ProgressIndicator::ProgressIndicator(QWidget *screen)
    : QDialog(screen, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("progressIndicator"));
    setAccessibleName(QStringLiteral("Bitte warten"));
    setWindowModality(Qt::WindowModal);
    auto *bar = new QProgressBar;
    bar->setRange(0, 0); // busy
    bar->setTextVisible(false);
    bar->setFixedWidth(120);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(bar);
}

void ProgressIndicator::start()
{
    // open() shows the dialog window-modal and returns at once, unlike exec().
    open();
}

void ProgressIndicator::finish()
{
    done(QDialog::Accepted);
    deleteLater();
}
