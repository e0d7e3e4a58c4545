#pragma once

#include <QString>

// Tells the user, beside the log, of a failure the tray cannot mend by itself.
class Notices {
public:
    virtual ~Notices() = default;

    // A short summary of what went wrong, and the system's reason.
    virtual void tell(const QString& summary, const QString& reason) = 0;
};
