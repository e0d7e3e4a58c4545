/*
 * Fetches the file that a drag promises by address. receive() reads address and name from the drop
 * at once, then picks one of two paths: a local file goes to copyFile() on a pool thread, a web
 * address to a Download on the main thread's event loop. Both write through a
 * PromiseFolder::Writer and commit only when every byte is in. Whatever the outcome, control ends
 * in arrive(), which queues the callback to the application object, so it never runs inside
 * receive().
 */
#include "platform/qt/MozFilePromise.h"

#include "base/Clock.h"
#include "intake/Intake.h"
#include "intake/UriList.h"
#include "platform/PlatformLog.h"
#include "platform/files/PosixIo.h"
#include "platform/files/PromiseFolder.h"
#include "store/FilePath.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QThreadPool>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kCopyChunk = qsizetype(1) << 20;

const QString kUrlType = QStringLiteral("application/x-moz-file-promise-url");
const QString kNameType = QStringLiteral("application/x-moz-file-promise-dest-filename");

// Mozilla's types travel as UTF-16 from some peers and as UTF-8 from others; UTF-16 of a name has a zero byte.
QString decoded(const QByteArray& bytes)
{
    // UTF-16 has two bytes per character unit, so an odd size rules it out: "a.png" is 10 bytes
    // with 5 zeros in UTF-16, but 5 bytes without a zero in UTF-8.
    if (bytes.contains('\0') && bytes.size() % 2 == 0)
        return QStringDecoder(QStringConverter::Utf16).decode(bytes);
    return QString::fromUtf8(bytes);
}

void arrive(std::function<void()> arrived)
{
    // The queued call moves the callback from a worker to the application's thread; once the
    // application object is gone, the callback is dropped.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(arrived), Qt::QueuedConnection);
}

// Copies a regular file into the folder; runs on a worker thread and touches no Qt object.
bool copyFile(const QString& source, const QString& folder, const QString& name)
{
    // O_NONBLOCK: a FIFO at the address must not hang the worker; only a regular file is read.
    const int fd =
        PosixIo::openRetrying(FilePath::toBytes(source).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The check is made on the open descriptor, not on the path, so the file tested is the file
    // read even if the path is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    auto writer = ok ? PromiseFolder::Writer::create(folder) : nullptr;
    ok = ok && writer;
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    // A 2.5 MiB file typically takes reads of 1, 1 and 0.5 MiB, then one of 0 that ends the loop
    // with ok still true; a read error or a failed write leaves ok false.
    while (ok) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = writer->write(QByteArrayView(buffer.constData(), n));
    }
    ::close(fd);
    // ok is tested first because writer is null when the source was refused or the folder could
    // not be written.
    return ok && writer->commit(name);
}

// One download into the folder, on the main thread's event loop; it deletes itself once it has ended.
class Download final : public QObject {
public:
    Download(const QUrl& url, QString folder, QString name, std::shared_ptr<Clock> clock, std::function<void()> arrived)
        : QObject(QCoreApplication::instance())
        , m_folder(std::move(folder))
        , m_name(std::move(name))
        , m_arrived(std::move(arrived))
    {
        // Created before any request is made, so an unwritable folder costs no network traffic.
        m_writer = PromiseFolder::Writer::create(m_folder);
        if (!m_writer) {
            end("the folder cannot be written");
            return;
        }
        // Child of this object and parent of the reply, so deleting the Download takes both along.
        auto* network = new QNetworkAccessManager(this);
        QNetworkRequest request(url);
        request.setTransferTimeout(int(MozFilePromise::kStallTimeout * 1000));
        // Redirects from https to http are refused; http to https is followed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        m_reply = network->get(request);
        connect(m_reply, &QNetworkReply::readyRead, this, &Download::read);
        connect(m_reply, &QNetworkReply::finished, this, &Download::finished);
        clock->after(MozFilePromise::kDownloadTimeout, this, [this] { fail("it took too long"); });
    }

private:
    void read()
    {
        if (m_ended)
            return;
        // An announced 3 GiB ends the download before anything is written. The header may be
        // absent or wrong, so the bytes that really come are counted below as well.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > MozFilePromise::kMaxDownloadBytes)
            return fail("it announces too many bytes");
        const QByteArray bytes = m_reply->readAll();
        if (m_writer->size() + bytes.size() > MozFilePromise::kMaxDownloadBytes)
            return fail("it sends too many bytes");
        if (!m_writer->write(bytes))
            fail("the file could not be written");
    }

    void finished()
    {
        if (m_ended)
            return;
        // Takes what is still buffered in the reply; this can itself end the download, hence the
        // second check.
        read();
        if (m_ended)
            return;
        // Without an HTTP status the value is 0, which the range below refuses.
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
            return fail(qPrintable(m_reply->errorString()));
        end(m_writer->commit(m_name) ? "downloaded" : "the file could not be written");
    }

    // The reply goes with this object, which aborts it: aborting from inside the reply's own signals makes Qt report
    // its error twice.
    void fail(const char* why)
    {
        if (m_reply)
            m_reply->disconnect(this);
        end(why);
    }

    // Every outcome passes here and the first one wins, so m_arrived is moved out only once.
    // Deletion is deferred because the caller may be a signal of the reply or the constructor.
    void end(const char* how)
    {
        if (m_ended)
            return;
        m_ended = true;
        qCDebug(lcPlatform) << "download of" << (m_reply ? m_reply->url() : QUrl()) << "into" << m_folder
                            << "ended:" << how;
        // Released before the callback is queued, so the receiver looks at the folder only after
        // the writer is done with it.
        m_writer.reset();
        arrive(std::move(m_arrived));
        deleteLater();
    }

    QString m_folder;
    QString m_name;
    std::function<void()> m_arrived;
    std::unique_ptr<PromiseFolder::Writer> m_writer;
    // Null until the request is made, and still null in end() when the folder could not be
    // written.
    QNetworkReply* m_reply = nullptr;
    bool m_ended = false;
};

} // namespace

MozFilePromise::MozFilePromise(const QMimeData& data, std::shared_ptr<Clock> clock)
    : m_data(&data)
    , m_clock(std::move(clock))
{
}

void MozFilePromise::receive(const QString& folder, std::function<void()> arrived)
{
    if (!m_data)
        return arrive(std::move(arrived));
    // Only the first address counts; value(0) gives an empty one when the list has none.
    const QByteArray address = UriList::mozEntries(m_data->data(kUrlType)).value(0);
    const QString proposed = decoded(m_data->data(kNameType));

    if (const auto path = UriList::localPath(address)) {
        const QString name = PromiseFolder::reducedName(proposed, FilePath::fileName(*path));
        // The task captures copies and not this object, so the receiver and the drop's data may be
        // gone while it runs.
        QThreadPool::globalInstance()->start([source = *path, folder, name, arrived = std::move(arrived)]() mutable {
            if (!copyFile(source, folder, name))
                qCDebug(lcPlatform) << "copy of" << source << "into" << folder << "failed";
            arrive(std::move(arrived));
        });
        return;
    }
    const auto url = UriList::absoluteUrl(address);
    if (!url || !Intake::isWeb(*url)) {
        qCDebug(lcPlatform) << "promised address not fetched:" << address;
        return arrive(std::move(arrived));
    }
    new Download(*url, folder, PromiseFolder::reducedName(proposed, url->fileName()), m_clock, std::move(arrived));
}
