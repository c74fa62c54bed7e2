#pragma once

#include "components/Sheet.h"

#include <QUrl>

struct AppContext;
class QLabel;
class QLineEdit;
struct url;

// "Auf dem Handy öffnen": the address of the server's phone view, as text
// to copy and as a QR code that a phone's camera opens. The view signs in
// by itself; the address holds no secret.
class PhoneLink final : public Sheet {
    Q_OBJECT
public:
    PhoneLink(AppContext &app, QWidget *window);

    // Opens it over the window through the navigator.
    static void open(AppContext &app, QWidget *window);
    // https://<the backend's host>/m/
    static QUrl address(const url &endpoints);
    // The icon font's "smartphone", for the action that opens it.
    static constexpr char16_t kGlyph = 0xE32C;

    QLineEdit *addressField() const { return m_address; }
    QLabel *code() const { return m_code; }

private:
    QLineEdit *m_address;
    QLabel *m_code;
};
