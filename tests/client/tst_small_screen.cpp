// The client on a small screen: 1366×768 with a 40-pixel panel, which
// leaves a work area of 1366×728. The window fits it as it opens, and every
// screen reaches each of its buttons there, by scrolling where it scrolls.
// With KELVRA_SHOT_DIR set, each screen is kept there as a picture.
#include "SchoolFixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>

namespace {
const QSize kWorkArea(1366, 728);
}

class tst_small_screen final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyScreenReachesItsButtons_data();
    void everyScreenReachesItsButtons();
};

void tst_small_screen::everyScreenReachesItsButtons_data()
{
    QTest::addColumn<QString>("route");
    for (const char *route : {"/login", "/", "/add", "/update", "/users", "/adduser", "/updateuser", "/students",
                              "/addstudent", "/plates", "/addplate", "/manuel_print", "/practical_types"})
        QTest::addRow("%s", route) << route;
}

void tst_small_screen::everyScreenReachesItsButtons()
{
    QFETCH(QString, route);
    const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(workArea.size(), kWorkArea);
    TestApp t;
    t.windowSize.reset(); // as it opens
    MyApp &window = *school::start(t);
    QVERIFY2(workArea.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("%1×%2").arg(window.width()).arg(window.height())));
    QVERIFY(window.minimumSizeHint().height() <= window.height());

    QVariant arg;
    if (route == "/update")
        arg = 0;
    else if (route == "/updateuser")
        arg = QVariant::fromValue(User{"8", "Ben", "2"});
    Navigator &nav = window.context().navigator;
    if (route != "/")
        nav.push(route, arg);
    QWidget *screen = nav.current();
    QVERIFY(screen);
    QTest::qWait(100); // replies and layouts settle
    if (const QString dir = qEnvironmentVariable("KELVRA_SHOT_DIR"); !dir.isEmpty())
        window.grab().save(QDir(dir).filePath(QString(route).replace('/', '_').mid(1) + QStringLiteral(".png")));

    // Where a button must lie whole: inside the work area, and inside the
    // viewport of each scroll area around it once scrolled to.
    const QRect visible(window.mapFromGlobal(workArea.topLeft()), workArea.size());
    int buttons = 0;
    for (QAbstractButton *button : screen->findChildren<QAbstractButton *>()) {
        // Not the icons inside a text field (the search's magnifier).
        if (!button->isVisible() || button->window() != &window || qobject_cast<QLineEdit *>(button->parentWidget()))
            continue;
        ++buttons;
        const QString name = route + QStringLiteral(": ") + button->accessibleName();
        QRect seen = visible & window.rect();
        for (QWidget *up = button->parentWidget(); up && up != screen; up = up->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                scroll->ensureWidgetVisible(button, 0, 0);
                QCoreApplication::processEvents();
                const QWidget *viewport = scroll->viewport();
                seen &= QRect(viewport->mapTo(&window, QPoint(0, 0)), viewport->size());
            }
        }
        const QRect at(button->mapTo(&window, QPoint(0, 0)), button->size());
        QVERIFY2(seen.contains(at), qPrintable(name));
        // Not squeezed below the height it needs to show its label.
        QVERIFY2(button->height() >= button->minimumSizeHint().height(), qPrintable(name));
    }
    QVERIFY(buttons > 0);
}

// The headless platform with one screen of the work area's size.
int main(int argc, char **argv)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(QStringLiteral(R"({"screens":[{"name":"small","x":0,"y":0,"width":%1,"height":%2,)"
                              R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                   .arg(kWorkArea.width())
                   .arg(kWorkArea.height())
                   .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toUtf8());
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    tst_small_screen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_small_screen.moc"
