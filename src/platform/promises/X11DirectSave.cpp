#include "platform/promises/X11DirectSave.h"

#include "base/Clock.h"
#include "intake/MimeType.h"
#include "platform/PlatformLog.h"
#include "platform/promises/PromiseFolder.h"
#include "platform/x11/X11Connection.h"
#include "store/FilePath.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <algorithm>
#include <cstdlib>

namespace {

// Of a proposed name, its start and its end are read: enough of the start for the longest plain name in any of the
// charsets (at most four bytes a character), enough of the end for an extension in UTF-16. Both are whole 32-bit
// units, as properties are read in them.
constexpr uint32_t kNameHeadBytes = 4 * (PromiseFolder::kMaxNameBytes + 1);
constexpr uint32_t kNameTailBytes = 128;
// Property reads in pieces of this many 32-bit units.
constexpr uint32_t kReadUnits = 64 * 1024;

// One X Direct Save exchange, from the proposed name to the end; it deletes itself once it has ended.
class Exchange final : public QObject {
public:
    Exchange(X11DropContext::Drop drop, bool fallback, std::shared_ptr<Clock> clock, PromiseFolder::Bounds bounds,
             QString folder, std::function<void()> arrived)
        : QObject(QCoreApplication::instance())
        , m_drop(drop)
        , m_fallback(fallback)
        , m_clock(std::move(clock))
        , m_bounds(bounds)
        , m_folder(std::move(folder))
        , m_arrived(std::move(arrived))
        , m_x(std::make_unique<X11Connection>([this](const xcb_generic_event_t& event) { handle(event); }))
    {
    }

    void start();

private:
    enum class Stage { answer, data, incremental, ended };

    void handle(const xcb_generic_event_t& event);
    void answered(xcb_atom_t property);
    void delivered(xcb_atom_t property);
    void chunk();
    void convert(xcb_atom_t target, xcb_atom_t property);
    // The start and the end of the source's proposed name and its property's type; nothing when it proposes none.
    std::optional<QByteArray> proposal(xcb_atom_t* type);
    // The property's whole value, deleted once read; nothing when it is not there or holds more than limit bytes
    // (then too large is set).
    std::optional<QByteArray> take(xcb_atom_t property, xcb_atom_t* type = nullptr, qint64 limit = -1);
    // What the fallback's file may still take.
    qint64 room() const { return m_bounds.maxBytes - m_writer->size(); }
    void restartStallTime();
    void end(const char* how);

    X11DropContext::Drop m_drop;
    bool m_fallback;
    std::shared_ptr<Clock> m_clock;
    PromiseFolder::Bounds m_bounds;
    QString m_folder;
    std::function<void()> m_arrived;
    std::unique_ptr<X11Connection> m_x;
    Stage m_stage = Stage::answer;
    QString m_name;
    xcb_window_t m_requestor = XCB_WINDOW_NONE;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    xcb_atom_t m_directSave = XCB_ATOM_NONE;
    xcb_atom_t m_octetStream = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    xcb_atom_t m_answerProperty = XCB_ATOM_NONE;
    xcb_atom_t m_dataProperty = XCB_ATOM_NONE;
    std::unique_ptr<PromiseFolder::Writer> m_writer;
    quint64 m_stall = 0;
    bool m_tooLarge = false;
};

void Exchange::start()
{
    xcb_connection_t* c = m_x->get();
    if (!c || m_drop.source == XCB_WINDOW_NONE)
        return end("no X connection or no source");
    m_selection = m_x->atom("XdndSelection");
    m_directSave = m_x->atom("XdndDirectSave0");
    m_octetStream = m_x->atom("application/octet-stream");
    m_incr = m_x->atom("INCR");
    m_answerProperty = m_x->atom("_NUVAKI_DIRECT_SAVE");
    m_dataProperty = m_x->atom("_NUVAKI_DIRECT_SAVE_DATA");
    const xcb_atom_t plain = m_x->atom("text/plain");

    xcb_atom_t type = XCB_ATOM_NONE;
    const std::optional<QByteArray> bytes = proposal(&type);
    if (!bytes)
        return end("the source proposes no name");
    QByteArray typeName;
    if (xcb_get_atom_name_reply_t* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, type), nullptr)) {
        typeName = QByteArray(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
        std::free(name);
    }
    const auto chosen =
        PromiseFolder::freeName(m_folder, PromiseFolder::reducedName(X11DirectSave::proposedName(typeName, *bytes)));
    if (!chosen)
        return end("no free name in the folder");
    m_name = *chosen;

    // The requestor hears of each new piece of an incremental transfer through its property changes.
    m_requestor = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_requestor, m_x->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const QByteArray url = PromiseFolder::fileUrl(FilePath::join(m_folder, m_name));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_drop.source, m_directSave, plain, 8, uint32_t(url.size()),
                        url.constData());
    convert(m_directSave, m_answerProperty);
    // A source may take its time to save, but not beyond the bounds'.
    m_clock->after(m_bounds.timeout, this, [this] { end("the source took too long"); });
    // Qt sends XdndFinished once the drop event is over: the answer, and a fallback's request, should come first.
    m_x->waitUntil([this] { return m_stage != Stage::answer; }, int(X11DirectSave::kAnswerWait * 1000));
    m_x->sync();
}

void Exchange::convert(xcb_atom_t target, xcb_atom_t property)
{
    xcb_connection_t* c = m_x->get();
    xcb_delete_property(c, m_requestor, property);
    xcb_convert_selection(c, m_requestor, m_selection, target, property, m_drop.time);
    // One round trip: the source has the request before anything that Qt sends it afterwards.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void Exchange::handle(const xcb_generic_event_t& event)
{
    if (m_stage == Stage::ended)
        return;
    const int type = event.response_type & 0x7f;
    if (type == XCB_SELECTION_NOTIFY) {
        const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
        if (notify.requestor != m_requestor || notify.selection != m_selection)
            return;
        // A Qt source refuses with the target None rather than the target asked for.
        const bool refused = notify.property == XCB_ATOM_NONE;
        if (m_stage == Stage::answer && (notify.target == m_directSave || refused))
            answered(notify.property);
        else if (m_stage == Stage::data && (notify.target == m_octetStream || refused))
            delivered(notify.property);
    } else if (type == XCB_PROPERTY_NOTIFY && m_stage == Stage::incremental) {
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (notify.window == m_requestor && notify.atom == m_dataProperty && notify.state == XCB_PROPERTY_NEW_VALUE) {
            restartStallTime();
            chunk();
        }
    }
}

void Exchange::answered(xcb_atom_t property)
{
    const auto answer = property == XCB_ATOM_NONE ? std::nullopt : take(property);
    const char letter = answer && !answer->isEmpty() ? answer->at(0) : '\0';
    if (letter == 'S') {
        if (!PromiseFolder::keepDelivered(m_folder, m_name))
            return end("S, but no file of its own is in the folder");
        return end("saved by the source");
    }
    if (letter != 'F')
        return end(letter == 'E' ? "the source answered E" : "the source refused the conversion");
    if (!m_fallback)
        return end("F, but the source offers no application/octet-stream");
    m_writer = PromiseFolder::Writer::create(m_folder, m_bounds.maxBytes);
    if (!m_writer)
        return end("F, but the folder cannot be written");
    m_stage = Stage::data;
    convert(m_octetStream, m_dataProperty);
    restartStallTime();
}

void Exchange::delivered(xcb_atom_t property)
{
    xcb_atom_t type = XCB_ATOM_NONE;
    const auto bytes = property == XCB_ATOM_NONE ? std::nullopt : take(property, &type, room());
    if (m_tooLarge)
        return end("the fallback sends too many bytes");
    if (!bytes)
        return end("the source refused application/octet-stream");
    if (type == m_incr) {
        // Deleting the INCR property (done by reading it) asks for the first piece.
        m_stage = Stage::incremental;
        restartStallTime();
        m_x->flush();
        return;
    }
    if (!m_writer->write(*bytes) || !m_writer->commit(m_name))
        return end("the fallback's file could not be written");
    end("written from application/octet-stream");
}

void Exchange::chunk()
{
    const auto bytes = take(m_dataProperty, nullptr, room());
    if (m_tooLarge)
        return end("the fallback sends too many bytes");
    if (!bytes)
        return;
    if (bytes->isEmpty()) {
        if (!m_writer->commit(m_name))
            return end("the fallback's file could not be written");
        return end("written from application/octet-stream, in pieces");
    }
    if (!m_writer->write(*bytes))
        return end(m_writer->full() ? "the fallback sends too many bytes" : "the fallback's file could not be written");
    m_x->flush();
}

std::optional<QByteArray> Exchange::proposal(xcb_atom_t* type)
{
    xcb_connection_t* c = m_x->get();
    const auto read = [&](uint32_t offset, uint32_t bytes) -> xcb_get_property_reply_t* {
        return xcb_get_property_reply(
            c, xcb_get_property(c, 0, m_drop.source, m_directSave, XCB_GET_PROPERTY_TYPE_ANY, offset / 4, bytes / 4),
            nullptr);
    };
    xcb_get_property_reply_t* head = read(0, kNameHeadBytes);
    if (!head || head->type == XCB_ATOM_NONE || head->format != 8) {
        std::free(head);
        return std::nullopt;
    }
    *type = head->type;
    QByteArray bytes(static_cast<const char*>(xcb_get_property_value(head)), xcb_get_property_value_length(head));
    const uint32_t after = head->bytes_after;
    std::free(head);
    if (after > 0) {
        // The end starts on a whole unit, at most kNameTailBytes before the last byte and after the start read.
        const uint32_t total = uint32_t(bytes.size()) + after;
        const uint32_t from = std::max<uint32_t>(uint32_t(bytes.size()), (total - kNameTailBytes) & ~3U);
        if (xcb_get_property_reply_t* tail = read(from, total - from + 3)) {
            if (tail->type == *type && tail->format == 8)
                bytes.append(static_cast<const char*>(xcb_get_property_value(tail)),
                             xcb_get_property_value_length(tail));
            std::free(tail);
        }
    }
    return bytes;
}

std::optional<QByteArray> Exchange::take(xcb_atom_t property, xcb_atom_t* type, qint64 limit)
{
    xcb_connection_t* c = m_x->get();
    QByteArray value;
    uint32_t offset = 0;
    for (;;) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 1, m_requestor, property, XCB_GET_PROPERTY_TYPE_ANY, offset, kReadUnits), nullptr);
        if (!reply || reply->type == XCB_ATOM_NONE) {
            std::free(reply);
            return offset == 0 ? std::nullopt : std::optional<QByteArray>(value);
        }
        if (type)
            *type = reply->type;
        const int length = xcb_get_property_value_length(reply);
        const uint32_t after = reply->bytes_after;
        if (limit >= 0 && reply->type != m_incr && value.size() + length + qint64(after) > limit) {
            std::free(reply);
            m_tooLarge = true;
            return std::nullopt;
        }
        value.append(static_cast<const char*>(xcb_get_property_value(reply)), length);
        std::free(reply);
        if (after == 0 || length == 0)
            return value;
        offset += uint32_t(length) / 4;
    }
}

void Exchange::restartStallTime()
{
    const quint64 stall = ++m_stall;
    m_clock->after(m_bounds.stallTimeout, this, [this, stall] {
        if (stall == m_stall)
            end("the fallback stayed silent");
    });
}

void Exchange::end(const char* how)
{
    if (m_stage == Stage::ended)
        return;
    m_stage = Stage::ended;
    qCDebug(lcPlatform) << "X Direct Save of" << m_name << "into" << m_folder << "ended:" << how;
    m_writer.reset();
    if (m_arrived)
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(m_arrived), Qt::QueuedConnection);
    deleteLater();
}

} // namespace

X11DirectSave::X11DirectSave(X11DropContext::Drop drop, bool fallback, std::shared_ptr<Clock> clock,
                             PromiseFolder::Bounds bounds)
    : m_drop(drop)
    , m_fallback(fallback)
    , m_clock(std::move(clock))
    , m_bounds(bounds)
{
}

void X11DirectSave::receive(const QString& folder, std::function<void()> arrived)
{
    (new Exchange(m_drop, m_fallback, m_clock, m_bounds, folder, std::move(arrived)))->start();
}

QString X11DirectSave::proposedName(const QByteArray& type, const QByteArray& bytes)
{
    if (type == "UTF8_STRING")
        return QString::fromUtf8(bytes);
    const auto mime = MimeType::parse(QString::fromLatin1(type));
    const QString charset = mime ? mime->parameters.value(QStringLiteral("charset")) : QString();
    if (charset.isEmpty())
        return QString::fromLatin1(bytes);
    const QByteArray charsetName = charset.toLatin1();
    QStringDecoder decoder(charsetName.constData());
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}
