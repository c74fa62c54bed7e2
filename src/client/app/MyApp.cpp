#include "MyApp.h"

#include "appointments/Add.h"
#include "appointments/DeletedEventsScreen.h"
#include "appointments/Update.h"
#include "calendar/Home.h"
#include "components/FormWatch.h"
#include "components/Sheet.h"
#include "components/Theme.h"
#include "core/appointments/AppointmentChanges.h"
#include "core/backend/Backend.h"
#include "core/calendar/CalendarSession.h"
#include "core/calendar/calendarOperations.h"
#include "core/calendar/notify.h"
#include "core/config/Config.h"
#include "core/platform/Clock.h"
#include "core/printing/StudentRecordDocument.h"
#include "core/store/CredentialStore.h"
#include "core/store/LoginState.h"
#include "login/Login.h"
#include "masterdata/AddMasterData.h"
#include "masterdata/MasterDataList.h"
#include "masterdata/PracticalTypes.h"
#include "masterdata/StudentRecordScreen.h"
#include "platform/LazyPrintService.h"
#include "platform/Platform.h"
#include "printing/ManuelPrintOptions.h"
#include "printing/savePdfAndPrint.h"
#include "printing/selectPrinting.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"
#include "users/AddUser.h"
#include "users/UpdateUser.h"
#include "users/Users.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QImageReader>
#include <QKeySequence>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>

namespace {
// The room a desktop's window frame takes: a title bar and the borders.
const QSize kFrameAllowance(16, 48);

MyApp::Services withDefaults(MyApp::Services services)
{
    if (!services.clock)
        services.clock = std::make_unique<Clock>();
    if (!services.platform)
        services.platform = Platform::desktop();
    if (!services.printService)
        services.printService = std::make_unique<LazyPrintService>();
    return services;
}
} // namespace

MyApp::MyApp(Services services, bool startLoggedIn, QWidget *parent)
    : QMainWindow(parent)
    , m_services(withDefaults(std::move(services)))
    , m_pages(new QStackedWidget)
    , m_messenger(new Messenger(this))
    , m_backend(
          new Backend(m_services.apiHost, m_services.extraCa, *m_services.loginState, *m_services.credentials, this))
    , m_navigator(new Navigator(*m_pages, this))
    , m_calendar(new calendarOperations(*m_services.clock, this))
    , m_config(new Config(this))
    , m_poller(new notify(*m_backend, this))
    , m_session(new CalendarSession(*m_backend, *m_services.loginState, *m_services.credentials, *m_services.clock,
                                    *m_calendar, *m_config, *m_poller, this))
    , m_changes(new AppointmentChanges(*m_backend, this))
{
    m_context.reset(new AppContext{*m_backend, *m_services.loginState, *m_services.credentials, *m_navigator,
                                   *m_messenger, *m_services.clock, *m_calendar, *m_config, *m_poller, *m_session,
                                   *m_services.platform, *m_services.printService, *m_changes});
    // The last calendar loaded, for a start without the server.
    if (const QString data = m_services.platform->directories->data(); !data.isEmpty())
        m_session->setKeptFile(QDir(data).filePath(QStringLiteral("calendar.json")));

    setWindowTitle(QStringLiteral("kelvra"));
    // From a picture read as PNG by name: an icon made from a file name
    // first loads the icon engine plugins, and a reader left to guess the
    // format loads every image plugin; both cost on the way to the first frame.
    {
        QImageReader reader(theme::assetPath(QStringLiteral("icons/kelvra-window.png")), "png");
        reader.setAutoDetectImageFormat(false);
        setWindowIcon(QIcon(QPixmap::fromImage(reader.read())));
    }
    setCentralWidget(m_pages);
    // 1000×760 where the screen has room; a smaller work area (1366×768 less
    // a panel) gets a window that fits it with its frame, and the screens
    // scroll to what lies below.
    QSize size(1000, 760);
    if (const QScreen *shown = screen())
        size = size.boundedTo(shown->availableGeometry().size() - kFrameAllowance);
    resize(size);

    addRoutes();
    connect(m_backend, &Backend::loginRequired, this, [this](QPointer<QObject> screen) {
        m_navigator->replace(qobject_cast<QWidget *>(screen.data()), QStringLiteral("/login"));
    });
    connect(m_navigator, &Navigator::currentChanged, m_messenger, &Messenger::place);
    connect(m_changes, &AppointmentChanges::settled, this, [this] {
        if (!std::exchange(m_closeWhenSettled, false))
            return;
        // After the reply's own steps (a screen that closes, a reload begun).
        QTimer::singleShot(0, this, [this] { close(); });
    });
    // After every change the backend read, the calendar shows the backend's state at once.
    connect(m_changes, &AppointmentChanges::answered, m_calendar, [this] {
        m_calendar->needsReload = true;
        m_calendar->notify();
    });

    // The back action of the desktop: Escape or Alt+Left close the screen on top.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Back)}) {
        auto *back = new QShortcut(key, this);
        connect(back, &QShortcut::activated, this, &MyApp::back);
    }

    m_navigator->push(startLoggedIn ? QStringLiteral("/") : QStringLiteral("/login"));
}

MyApp::~MyApp()
{
    // Screens and requests refer to the services: let them go first.
    delete takeCentralWidget();
    delete m_backend;
}

void MyApp::addRoutes()
{
    AppContext &app = *m_context;
    m_navigator->addRoute(QStringLiteral("/"), [&app](const QVariant &) { return new Home(app); });
    m_navigator->addRoute(QStringLiteral("/login"), [&app](const QVariant &) { return new Login(app); });
    m_navigator->addRoute(QStringLiteral("/users"), [&app](const QVariant &) { return new Users(app); });
    m_navigator->addRoute(QStringLiteral("/adduser"), [&app](const QVariant &) { return new AddUser(app); });
    m_navigator->addRoute(QStringLiteral("/updateuser"),
                          [&app](const QVariant &arg) { return new UpdateUser(app, arg.value<User>()); });
    // The print choice over the screen handed to it (the calendar).
    m_navigator->addRoute(QStringLiteral("/print"), [&app](const QVariant &screen) {
        return selectPrinting(app, screen.value<QWidget *>(), app.calendar);
    });
    m_navigator->addRoute(QStringLiteral("/manuel_print"),
                          [&app](const QVariant &) { return new ManuelPrintOptions(app); });
    // "/add" opens on the day handed to it (the calendar's selection), else now.
    m_navigator->addRoute(QStringLiteral("/add"), [&app](const QVariant &day) {
        const QDateTime when = day.toDateTime();
        return new Add(app, when.isValid() ? when : app.clock.now());
    });
    m_navigator->addRoute(QStringLiteral("/update"), [&app](const QVariant &position) {
        // An appointment itself (from a student's record), or its place in the selection.
        if (position.metaType() == QMetaType::fromType<Event>())
            return new Update(app, position.value<Event>());
        bool ok = false;
        const int at = position.toInt(&ok);
        return new Update(app, ok ? at : -1);
    });
    m_navigator->addRoute(QStringLiteral("/deleted_events"),
                          [&app](const QVariant &) { return new DeletedEventsScreen(app); });
    m_navigator->addRoute(QStringLiteral("/students"), [&app](const QVariant &) { return new Students(app); });
    m_navigator->addRoute(QStringLiteral("/addstudent"), [&app](const QVariant &) { return new AddStudent(app); });
    // The student's record; "Drucken" goes the one output path of the documents.
    m_navigator->addRoute(QStringLiteral("/studentrecord"), [&app](const QVariant &student) {
        return new StudentRecordScreen(
            app, student.value<studentrecord::StudentRef>(),
            [&app](QWidget *screen, const studentrecord::Record &record, const QString &name) {
                const QDate today = app.clock.now().date();
                QPointer<QWidget> self(screen);
                printing::printDocument(
                    app, screen,
                    [record, name, today](QString *error) {
                        return studentrecord::document(record, name, today, studentrecord::schoolAddress(), error);
                    },
                    printing::kStudentRecordFile,
                    [&app, self](const QString &error) {
                        if (self && !error.isEmpty())
                            printing::warn(app, self, error);
                    });
            });
    });
    m_navigator->addRoute(QStringLiteral("/plates"), [&app](const QVariant &) { return new Plates(app); });
    m_navigator->addRoute(QStringLiteral("/addplate"), [&app](const QVariant &) { return new AddPlate(app); });
    m_navigator->addRoute(QStringLiteral("/practical_types"),
                          [&app](const QVariant &) { return new PracticalTypes(app); });
}

void MyApp::back()
{
    // An open suggestion list, drop-down or calendar picker closes alone.
    QWidget *popup = QApplication::activePopupWidget();
    for (QWidget *top : QApplication::topLevelWidgets())
        if (!popup && top->isVisible() && top->windowType() == Qt::Popup)
            popup = top;
    if (popup) {
        popup->close();
        return;
    }
    QWidget *screen = m_navigator->current();
    const FormWatch *watch = FormWatch::of(screen);
    if (!watch || !watch->changed() || !m_navigator->canPop()) {
        m_navigator->pop();
        return;
    }
    QPointer<QWidget> form(screen);
    askDiscard([this, form] {
        if (form)
            m_navigator->pop(form);
    });
}

void MyApp::askDiscard(std::function<void()> discard)
{
    const QString question = QStringLiteral("Änderungen verwerfen?");
    auto *sheet = new Sheet(this, question, Sheet::Backdrop::Stays);
    sheet->setObjectName(QStringLiteral("discardChanges"));
    sheet->addButton(QStringLiteral("Weiter bearbeiten"), [sheet] { sheet->reject(); });
    sheet->addButton(QStringLiteral("Verwerfen"), [sheet, discard = std::move(discard)] {
        sheet->accept();
        discard();
    });
    m_navigator->pushDialog(sheet, question);
}

void MyApp::closeEvent(QCloseEvent *event)
{
    if (m_changes->inFlight() > 0) {
        // Closed after the reply: an accepted change is kept, one that failed
        // stays in its form, which then asks below.
        event->ignore();
        if (!m_closeWhenSettled)
            m_messenger->show(QStringLiteral("Das Fenster schließt, sobald gespeichert ist."));
        m_closeWhenSettled = true;
        return;
    }
    const QList<QWidget *> screens = m_navigator->screens();
    const bool changed = std::any_of(screens.cbegin(), screens.cend(), [](QWidget *screen) {
        const FormWatch *watch = FormWatch::of(screen);
        return watch && watch->changed();
    });
    if (changed && !m_discardConfirmed) {
        event->ignore();
        const QList<QDialog *> asked = findChildren<QDialog *>(QStringLiteral("discardChanges"));
        if (std::none_of(asked.cbegin(), asked.cend(), [](QDialog *d) { return d->isVisible(); }))
            askDiscard([this] {
                m_discardConfirmed = true;
                close();
            });
        return;
    }
    QMainWindow::closeEvent(event);
}

void MyApp::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    m_messenger->place();
}
