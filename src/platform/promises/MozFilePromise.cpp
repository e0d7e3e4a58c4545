#include "platform/promises/MozFilePromise.h"

#include "base/Clock.h"
#include "intake/Intake.h"
#include "intake/UriList.h"
#include "platform/PlatformLog.h"
#include "platform/files/PosixIo.h"
#include "platform/promises/PromiseFolder.h"
#include "store/FilePath.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QThreadPool>

#include <atomic>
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
    if (bytes.contains('\0') && bytes.size() % 2 == 0)
        return QStringDecoder(QStringConverter::Utf16).decode(bytes);
    return QString::fromUtf8(bytes);
}

void arrive(std::function<void()> arrived)
{
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(arrived), Qt::QueuedConnection);
}

// One copy of a file of this machine, shared by the worker that copies and the main thread that bounds its time.
struct Copy {
    std::atomic<bool> cancelled = false;
    // Main thread only.
    bool ended = false;
    std::function<void()> arrived;
};

// Copies a regular file of at most maxBytes into the folder; runs on a worker thread and touches no Qt object. It
// stops when the copy is cancelled, and then leaves no file.
bool copyFile(const QString& source, const QString& folder, const QString& name, qint64 maxBytes, const Copy& copy)
{
    // O_NONBLOCK: a FIFO at the address must not hang the worker; only a regular file is read.
    const int fd =
        PosixIo::openRetrying(FilePath::toBytes(source).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxBytes;
    auto writer = ok ? PromiseFolder::Writer::create(folder, maxBytes) : nullptr;
    ok = ok && writer;
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    while (ok && !copy.cancelled) {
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
    return ok && !copy.cancelled && writer->commit(name);
}

// A redirect status of HTTP: the reply's Location names where to go.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The host that an address names, as compared between an address and its redirects.
QString hostOf(const QUrl& url)
{
    return url.host(QUrl::FullyDecoded).toLower();
}

// One download into the folder, on the main thread's event loop; it deletes itself once it has ended.
class Download final : public QObject {
public:
    Download(const QUrl& url, QString folder, QString name, const std::shared_ptr<Clock>& clock,
             PromiseFolder::Bounds bounds, const MozFilePromise::Resolver& resolver, std::function<void()> arrived)
        : QObject(QCoreApplication::instance())
        , m_url(url)
        , m_folder(std::move(folder))
        , m_name(std::move(name))
        , m_bounds(bounds)
        , m_arrived(std::move(arrived))
        , m_network(new QNetworkAccessManager(this))
    {
        clock->after(m_bounds.timeout, this, [this] { fail("it took too long"); });
        QHostAddress literal;
        const QString host = hostOf(url);
        // An address the dropped address names itself is fetched as it is.
        if (literal.setAddress(host) || host == u"localhost") {
            fetch(url);
            return;
        }
        resolver(host, this, [this](const QList<QHostAddress>& addresses) {
            if (m_ended)
                return;
            if (addresses.isEmpty())
                return fail("its host cannot be found");
            for (const QHostAddress& address : addresses) {
                if (MozFilePromise::isInternal(address))
                    return fail("its host name stands for an address of this machine or its network");
            }
            m_pinned = addresses.first();
            fetch(m_url);
        });
    }

private:
    // Requests url; a host name checked before is reached at the address checked, named in the Host header and, for
    // https, in the certificate check.
    void fetch(const QUrl& url)
    {
        m_url = url;
        m_writer = PromiseFolder::Writer::create(m_folder, m_bounds.maxBytes);
        if (!m_writer)
            return end("the folder cannot be written");
        QUrl target = url;
        QNetworkRequest request;
        if (!m_pinned.isNull()) {
            target.setHost(m_pinned.toString());
            const int port = url.port();
            request.setRawHeader("Host", QUrl::toAce(url.host()) + (port >= 0 ? ":" + QByteArray::number(port) : ""));
            request.setPeerVerifyName(url.host());
        }
        request.setUrl(target);
        request.setTransferTimeout(int(m_bounds.stallTimeout * 1000));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->deleteLater();
        }
        m_reply = m_network->get(request);
        // What the peer sends waits in Qt's buffer until read: a small one keeps an endless body from filling memory.
        m_reply->setReadBufferSize(kReadBuffer);
        connect(m_reply, &QNetworkReply::readyRead, this, &Download::read);
        connect(m_reply, &QNetworkReply::finished, this, &Download::finished);
    }

    int status() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    void read()
    {
        if (m_ended)
            return;
        // A redirect's own body is not the file.
        if (isRedirect(status())) {
            m_reply->skip(m_reply->bytesAvailable());
            return;
        }
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_bounds.maxBytes)
            return fail("it announces too many bytes");
        while (m_reply->bytesAvailable() > 0) {
            const QByteArray bytes = m_reply->read(kReadBuffer);
            if (!m_writer->write(bytes))
                return fail(m_writer->full() ? "it sends too many bytes" : "the file could not be written");
        }
    }

    void finished()
    {
        if (m_ended)
            return;
        read();
        if (m_ended)
            return;
        if (isRedirect(status()) && m_reply->error() == QNetworkReply::NoError)
            return redirected();
        if (m_reply->error() != QNetworkReply::NoError || status() < 200 || status() > 299)
            return fail(qPrintable(m_reply->errorString()));
        end(m_writer->commit(m_name) ? "downloaded" : "the file could not be written");
    }

    // Follows a redirect to the same host by http or https (never from https back to http), up to kMaxRedirects.
    void redirected()
    {
        const QUrl location = QUrl::fromEncoded(m_reply->rawHeader("Location"), QUrl::StrictMode);
        const QUrl next = m_url.resolved(location);
        if (!location.isValid() || !Intake::isWeb(next) || hostOf(next) != hostOf(m_url))
            return fail("it redirects to another host");
        if (m_url.scheme() == u"https" && next.scheme() != u"https")
            return fail("it redirects from https to http");
        if (++m_redirects > kMaxRedirects)
            return fail("it redirects too often");
        fetch(next);
    }

    // The reply goes with this object, which aborts it: aborting from inside the reply's own signals makes Qt report
    // its error twice.
    void fail(const char* why)
    {
        if (m_reply)
            m_reply->disconnect(this);
        end(why);
    }

    void end(const char* how)
    {
        if (m_ended)
            return;
        m_ended = true;
        qCDebug(lcPlatform) << "download of" << m_url << "into" << m_folder << "ended:" << how;
        m_writer.reset();
        arrive(std::move(m_arrived));
        deleteLater();
    }

    static constexpr qint64 kReadBuffer = qint64(256) << 10;
    static constexpr int kMaxRedirects = 5;

    QUrl m_url;
    QString m_folder;
    QString m_name;
    PromiseFolder::Bounds m_bounds;
    std::function<void()> m_arrived;
    QNetworkAccessManager* m_network;
    QHostAddress m_pinned;
    std::unique_ptr<PromiseFolder::Writer> m_writer;
    QNetworkReply* m_reply = nullptr;
    int m_redirects = 0;
    bool m_ended = false;
};

void resolveBySystem(const QString& host, QObject* guard, std::function<void(QList<QHostAddress>)> done)
{
    QHostInfo::lookupHost(host, guard, [done = std::move(done)](const QHostInfo& info) {
        done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
}

} // namespace

MozFilePromise::MozFilePromise(const QMimeData& data, std::shared_ptr<Clock> clock, PromiseFolder::Bounds bounds,
                               Resolver resolver)
    : m_data(&data)
    , m_clock(std::move(clock))
    , m_bounds(bounds)
    , m_resolver(resolver ? std::move(resolver) : Resolver(resolveBySystem))
{
}

bool MozFilePromise::isInternal(const QHostAddress& address)
{
    static const QList<QPair<QHostAddress, int>> kRanges = [] {
        QList<QPair<QHostAddress, int>> ranges;
        for (const char* range :
             {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
              "192.168.0.0/16", "224.0.0.0/3", "::/127", "fc00::/7", "fe80::/10", "fec0::/10", "ff00::/8"})
            ranges.append(QHostAddress::parseSubnet(QLatin1String(range)));
        return ranges;
    }();
    QHostAddress plain = address;
    bool mapped = false;
    if (const quint32 v4 = address.toIPv4Address(&mapped); mapped)
        plain = QHostAddress(v4);
    plain.setScopeId(QString());
    for (const auto& range : kRanges) {
        if (plain.isInSubnet(range))
            return true;
    }
    return false;
}

void MozFilePromise::receive(const QString& folder, std::function<void()> arrived)
{
    if (!m_data)
        return arrive(std::move(arrived));
    const QByteArray address = UriList::mozEntries(m_data->data(kUrlType)).value(0);
    const QString proposed = decoded(m_data->data(kNameType));

    if (const auto path = UriList::localPath(address)) {
        const QString name = PromiseFolder::reducedName(proposed, FilePath::fileName(*path));
        auto copy = std::make_shared<Copy>();
        copy->arrived = std::move(arrived);
        const auto ended = [copy] {
            if (copy->ended)
                return;
            copy->ended = true;
            arrive(std::move(copy->arrived));
        };
        m_clock->after(m_bounds.timeout, QCoreApplication::instance(), [copy, ended, folder] {
            if (!copy->ended)
                qCDebug(lcPlatform) << "copy into" << folder << "took too long";
            copy->cancelled = true;
            ended();
        });
        QThreadPool::globalInstance()->start(
            [source = *path, folder, name, maxBytes = m_bounds.maxBytes, copy, ended]() mutable {
                if (!copyFile(source, folder, name, maxBytes, *copy))
                    qCDebug(lcPlatform) << "copy of" << source << "into" << folder << "failed";
                arrive(std::move(ended));
            });
        return;
    }
    const auto url = UriList::absoluteUrl(address);
    if (!url || !Intake::isWeb(*url)) {
        qCDebug(lcPlatform) << "promised address not fetched:" << address;
        return arrive(std::move(arrived));
    }
    new Download(*url, folder, PromiseFolder::reducedName(proposed, url->fileName()), m_clock, m_bounds, m_resolver,
                 std::move(arrived));
}
