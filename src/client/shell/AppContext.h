#pragma once
// shell/: the shared services of one run (navigation, messages, context), below every feature;
// it knows the core types it hands out, never a screen.

class Backend;
class LoginState;
class CredentialStore;
class Navigator;
class Messenger;
class Clock;
class calendarOperations;
class Config;
class notify;
class CalendarSession;
class AppointmentChanges;
struct Platform;
class PrintService;

// The shared services of one run, made by MyApp. Screens and operations
// receive it by reference; it outlives every screen.
struct AppContext {
    Backend &backend;
    LoginState &loginState;
    CredentialStore &credentials;
    Navigator &navigator;
    Messenger &messenger;
    const Clock &clock;
    calendarOperations &calendar;
    Config &config; // tells that the lookup lists were fetched again
    notify &poller;
    CalendarSession &session; // the calendar's reload, poller start and logout
    Platform &platform;
    PrintService &printService;
    AppointmentChanges &changes; // every appointment change sent; the calendar reloads after each answer
};
