#pragma once

#include <QDateTime>

// What "now" is. Tests replace it with a clock they set.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
};
