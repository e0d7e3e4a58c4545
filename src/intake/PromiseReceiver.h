#pragma once

#include <QString>

#include <functional>

// One promised file on a pasteboard: a source that writes the file only once the receiver names a folder.
class PromiseReceiver {
public:
    virtual ~PromiseReceiver() = default;

    // Asks the source to write its file into folder; arrived is called once on the main thread when the exchange is
    // over, whether the file came or not. The receiver bounds the exchange itself (in time and size): the folder
    // waits for arrived as long as that takes.
    virtual void receive(const QString& folder, std::function<void()> arrived) = 0;
};
