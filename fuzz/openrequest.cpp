// The message a second start sends the running tray over its socket, decoded as it arrives.
#include "FuzzSupport.h"

#include "platform/qt/OpenRequest.h"
#include "store/FilePath.h"

namespace {

using Status = OpenRequest::Decoded::Status;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray message = FuzzSupport::bytes(data, size);
    const OpenRequest::Decoded decoded = OpenRequest::decode(message);

    switch (decoded.status) {
    case Status::complete:
        FUZZ_CHECK(decoded.paths.size() <= OpenRequest::kMaxPaths, "more paths than the bound");
        for (const QString& path : decoded.paths) {
            const QByteArray bytes = FilePath::toBytes(path);
            FUZZ_CHECK(bytes.startsWith('/'), "a path that is not absolute");
            FUZZ_CHECK(!bytes.contains('\0'), "a path with a NUL");
            FUZZ_CHECK(bytes.size() <= OpenRequest::kMaxPathBytes, "a path longer than the bound");
        }
        // The form has no slack: a whole message is exactly the encoding of what it decodes to, a command's its line.
        if (decoded.kind == OpenRequest::Kind::open) {
            FUZZ_CHECK(OpenRequest::encode(decoded.paths) == message,
                       "a message that is not the encoding of its paths");
        } else {
            FUZZ_CHECK(decoded.paths.isEmpty(), "a command that carries paths");
            FUZZ_CHECK(OpenRequest::encode(decoded.kind) == message, "a message that is not its command's line");
        }
        // Before its last byte, and at half its length, the same message was still arriving.
        FUZZ_CHECK(OpenRequest::decode(message.chopped(1)).status == Status::incomplete,
                   "a message cut by one byte is not incomplete");
        FUZZ_CHECK(OpenRequest::decode(message.left(message.size() / 2)).status == Status::incomplete,
                   "half a message is not incomplete");
        break;
    case Status::incomplete:
        FUZZ_CHECK(decoded.paths.isEmpty(), "paths handed out before the message is whole");
        break;
    case Status::invalid:
        // Nothing that arrives later can make it valid.
        FUZZ_CHECK(decoded.paths.isEmpty(), "paths handed out from an invalid message");
        FUZZ_CHECK(OpenRequest::decode(message + QByteArray("\0/x", 3)).status == Status::invalid,
                   "an invalid message recovered");
        break;
    }
    return 0;
}
