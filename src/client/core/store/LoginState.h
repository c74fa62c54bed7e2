#pragma once
// core/store/: what survives a restart: the login state and the token in the credential store.

#include <QString>
#include <memory>

class QSettings;

// The stored login state: who is signed in, whose calendar is shown, and the
// day of the last weekly plan. Backed by the per-user preference store; every
// write is visible to the next read at once and saved in the background.
// The token lives in the CredentialStore, not here.
class LoginState final {
public:
    // Takes the preference store to use (the native per-user one in the
    // application, a private file in tests).
    explicit LoginState(std::unique_ptr<QSettings> settings);
    ~LoginState();
    LoginState(const LoginState &) = delete;
    LoginState &operator=(const LoginState &) = delete;

    // Readers: the value used when a key is missing is the documented fallback.
    bool login() const; // false
    bool admin() const; // false
    int id() const; // 0
    int currentId() const; // 0
    QString currentUser() const; // ""
    QString userName() const; // ""
    QString currentDate() const; // ""
    bool contains(const QString &key) const;

    void setLogin(bool value);
    void setAdmin(bool value);
    void setId(int value);
    void setCurrentId(int value);
    void setCurrentUser(const QString &value);
    void setUserName(const QString &value);
    void setCurrentDate(const QString &value);

    // The writes of a successful sign-in after the token was stored, in
    // their fixed order: admin, id, currentId, currentUser, user_name, login.
    void signIn(bool isAdmin, int userId, const QString &userName);
    // The instructor switch: only currentId and currentUser change.
    void switchInstructor(int userId, const QString &userName);
    // Logout: removes every key of the preference store.
    void clear();

    static constexpr const char *kLogin = "login";
    static constexpr const char *kAdmin = "admin";
    static constexpr const char *kId = "id";
    static constexpr const char *kCurrentId = "currentId";
    static constexpr const char *kCurrentUser = "currentUser";
    static constexpr const char *kUserName = "user_name";
    static constexpr const char *kCurrentDate = "currentDate";

private:
    std::unique_ptr<QSettings> m_settings;
};
