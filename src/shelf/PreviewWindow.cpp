/*
 * Shows a list of files one page at a time in a tool window, reading each page on a thread pool
 * and painting the result on the main thread. A change of file, or a picture outgrown by the
 * window, goes through load(), which advances a ticket and queues a read. The worker posts its
 * answer back to finish(), which drops it when the ticket is stale, and otherwise stores the
 * content, fills the matching view and lays the page out. Painting, caption and layout then follow
 * from m_page and m_content, so these two must change together. Texts and listings are drawn by
 * child widgets, the other pages by paintEvent().
 */
#include "shelf/PreviewWindow.h"

#include "shelf/Glyphs.h"
#include "shelf/Palette.h"
#include "shelf/PreviewListing.h"
#include "shelf/Scroller.h"
#include "shelf/SymbolButton.h"
#include "shelf/ViewText.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace {

// Worker threads for the pages: one reads the page shown, another may still be busy with a page left behind.
constexpr int kWorkers = 2;
constexpr int kButtonSize = 28;
// Layout puts the two buttons on either side of this width and the footer paints the page number
// and ends the caption by it, so both must use the same value.
constexpr int kIndicatorWidth = 64;
// The text and listing views sit this far inside their card, clear of its rounded corners.
constexpr int kCardInset = 6;

// Groups the digits with commas in whatever language the program runs: 1234567 becomes
// "1,234,567".
QString grouped(qint64 number)
{
    // The C locale leaves group separators out unless its number options are set back to the
    // default.
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(number);
}

// Gives the page for content that has been read. Page::empty and Page::loading have no kind and
// are set by load() alone.
PreviewWindow::Page pageOf(PreviewContent::Kind kind)
{
    using Kind = PreviewContent::Kind;
    using Page = PreviewWindow::Page;
    switch (kind) {
    case Kind::missing:
        return Page::missing;
    case Kind::unreadable:
        return Page::unreadable;
    case Kind::picture:
        return Page::picture;
    case Kind::text:
        return Page::text;
    case Kind::listing:
        return Page::listing;
    case Kind::other:
        // Leaves the switch so that the return below also covers a value outside the enumerators.
        break;
    }
    return Page::other;
}

// Wrapping at word boundaries takes time that grows with the square of a run without one (a minified file, a long
// base64 line): a text with such a run wraps anywhere instead.
constexpr qsizetype kLongestWord = 1000;

// Tells whether the text holds more than kLongestWord characters in a row without white space.
// Lengths are in UTF-16 units: a run of 1000 still wraps by words, the 1001st ends the search at
// once.
bool hasLongRun(const QString& text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestWord)
            return true;
    }
    return false;
}

QFont textFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Japanese glyphs from the CJK family, whatever the locale's fallback would pick.
    font.setFamilies({font.family(), QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("Noto Sans CJK JP")});
    font.setPixelSize(13);
    return font;
}

// Draws the background behind the text and listing views. The half pixel taken off each side puts
// the middle of the one pixel outline on pixel centres, so that it stays sharp and inside rect.
void roundedCard(QPainter& painter, const QRectF& rect)
{
    QPainterPath card;
    card.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(card, QColor(Palette::surface));
    painter.strokePath(card, QPen(QColor(Palette::line), 1));
}

} // namespace

// Builds the views once; pages only fill, show and hide them. The listing is made without a parent
// because the scroll area takes ownership of it in setWidget().
PreviewWindow::PreviewWindow(Sources sources, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
    , m_sources(std::move(sources))
    , m_text(new QPlainTextEdit(this))
    , m_listingArea(new QScrollArea(this))
    , m_listing(new PreviewListing)
    , m_previous(new SymbolButton(QStringLiteral("chevron.left"), 17, Palette::inkSoft, tr("Previous File"), this))
    , m_next(new SymbolButton(QStringLiteral("chevron.right"), 17, Palette::inkSoft, tr("Next File"), this))
{
    // Closing the preview never ends the tray.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);
    setWindowTitle(QGuiApplication::applicationDisplayName());

    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setFont(textFont());
    // The bars are hidden but still hold the range and position. The Scroller made below reads and
    // moves the vertical one, and finish() saves and restores it.
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setFocusPolicy(Qt::ClickFocus);
    // Keys go to the view that has the focus, so the filter sees Up, Down, Space and the others
    // before the text view would use them for itself.
    m_text->installEventFilter(this);
    m_text->hide();

    m_listingArea->setFrameShape(QFrame::NoFrame);
    m_listingArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listingArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The listing keeps the height setEntries() gave it; layoutPage() adjusts only its width. A
    // resizable widget would have its size managed by the area instead.
    m_listingArea->setWidgetResizable(false);
    m_listingArea->setWidget(m_listing);
    m_listingArea->setFocusPolicy(Qt::ClickFocus);
    m_listingArea->installEventFilter(this);
    m_listingArea->hide();

    // Both scrollers must exist before layoutPage() runs at the end, since it shows or hides them.
    m_textScroller = new Scroller(m_text, m_sources.clock, this);
    m_listingScroller = new Scroller(m_listingArea, m_sources.clock, this);
    // The index is read at the click, not here. showPage() ignores a step past either end, so the
    // buttons need no check of their own.
    connect(m_previous, &QAbstractButton::clicked, this, [this] { showPage(m_index - 1); });
    connect(m_next, &QAbstractButton::clicked, this, [this] { showPage(m_index + 1); });
    m_pool.setMaxThreadCount(kWorkers);
    applyAppearance();
    layoutPage();
}

// Drops the reads not begun, then blocks until the running ones return. Answers already posted to
// the window are discarded with it by Qt.
PreviewWindow::~PreviewWindow()
{
    m_pool.clear();
    m_pool.waitForDone();
}

// Starts again at the first page even when the same files are given. The load comes before show(),
// so the window appears with its new title and page, not with the file shown last.
void PreviewWindow::showFiles(const QStringList& paths)
{
    m_files = paths;
    m_index = 0;
    load(false);
    show();
    raise();
    activateWindow();
}

void PreviewWindow::reload(const QStringList& paths)
{
    // Gives an empty string when the list is empty, which makes keep false below.
    const QString shown = m_files.value(m_index);
    // The same file at the same place, else where it went.
    qsizetype found = m_index < paths.size() && paths[m_index] == shown ? m_index : paths.indexOf(shown);
    // With b shown from a, b, c and a new list b, c, place 1 now holds c, so the search finds b at
    // 0 and its content stays on screen. Looking at the same place first matters when a path
    // occurs twice: the second a of a, a stays the second instead of jumping to the first.
    const bool keep = !shown.isEmpty() && found >= 0;
    m_files = paths;
    m_index = keep ? int(found) : 0;
    load(keep);
}

// Naming the page already shown does nothing either, so it is not read again; reload() is the way
// to do that.
void PreviewWindow::showPage(int index)
{
    if (index < 0 || index >= pageCount() || index == m_index)
        return;
    m_index = index;
    load(false);
}

QString PreviewWindow::pageIndicator() const
{
    if (pageCount() < 2)
        return {};
    return QStringLiteral("%1 / %2").arg(m_index + 1).arg(pageCount());
}

// The footer takes the place of a bottom margin. At the default 640 by 480 this is 616 by 432,
// starting at 12, 12.
QRect PreviewWindow::contentRect() const
{
    return {kMargin, kMargin, width() - 2 * kMargin, height() - kMargin - kFooterHeight};
}

// At a pixel ratio of 1.5 an area of 616 by 432 asks for 924 by 648. The result is at least 1 by
// 1, so a read never gets an empty box.
QSize PreviewWindow::pictureBox() const
{
    return (QSizeF(contentRect().size()) * devicePixelRatioF()).toSize().expandedTo(QSize(1, 1));
}

void PreviewWindow::placeBeside(const QRect& tray, const QRect& screen)
{
    setGeometry(besideFrame(tray, screen, size()));
}

// Tries the left of the tray first. With a screen from 0 to 1920, a 640 wide window and a tray 300
// wide at 1000, x is 1000 - 8 - 640 = 352. With the tray at 500 it would be -148, so the window
// goes to the right, at 808.
QRect PreviewWindow::besideFrame(const QRect& tray, const QRect& screen, QSize size)
{
    const QRect room = screen.adjusted(kGap, kGap, -kGap, -kGap);
    // Cutting the size down to the room also keeps the lower bound of the clamp below from passing
    // its upper one, which std::clamp requires.
    size = size.boundedTo(room.size());
    int x = tray.left() - kGap - size.width();
    if (x < room.left()) {
        // No room on the left: on the right when there is, else as far left as the screen allows.
        x = tray.right() + 1 + kGap;
        // QRect::right() is the last column inside the rectangle, one less than left plus width,
        // hence the + 1 here and in the lines around.
        if (x + size.width() > room.right() + 1)
            x = room.left();
    }
    const int y = std::clamp(tray.center().y() - size.height() / 2, room.top(), room.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}

// With keep, the old page, content and icon stay up until finish() replaces them, which avoids a
// flash of the loading page. Without it they go at once. An empty list clears them in either case.
void PreviewWindow::load(bool keep)
{
    // Comes before the early return, so that a read still running cannot put its page into a list
    // that has since been emptied.
    ++m_ticket;
    // Reads not begun are for pages no longer shown.
    m_pool.clear();
    setWindowTitle(m_files.isEmpty() ? QGuiApplication::applicationDisplayName()
                                     : PreviewContent::shownName(m_files[m_index]));
    if (m_files.isEmpty() || !keep) {
        m_content.reset();
        m_icon = QImage();
        m_page = m_files.isEmpty() ? Page::empty : Page::loading;
        layoutPage();
        update();
    }
    if (m_files.isEmpty())
        return;
    const quint64 ticket = m_ticket;
    // Path, box and reader are copied into the task here on the main thread, because m_files,
    // m_index and the window's size may change while the worker runs.
    m_pool.start([this, ticket, path = m_files[m_index], box = pictureBox(), read = m_sources.load] {
        const PreviewContent content = read(path, box);
        // Runs on the worker: the window is touched only once on the main thread. It waits for this task before it
        // goes, so the call never reaches a destroyed window.
        QMetaObject::invokeMethod(
            this, [this, ticket, content] { finish(ticket, content); }, Qt::QueuedConnection);
    });
}

// Takes a worker's answer on the main thread. Everything that paints or measures the page is
// updated here before pageReady is emitted, so a receiver sees the new page and content.
void PreviewWindow::finish(quint64 ticket, PreviewContent content)
{
    if (ticket != m_ticket)
        return;
    // Same file and same kind: only then does the old scroll position mean anything for the new
    // content.
    const bool again = m_content && m_content->path == content.path && m_content->kind == content.kind;
    QScrollBar* bar = content.kind == PreviewContent::Kind::listing ? m_listingArea->verticalScrollBar()
                                                                    : m_text->verticalScrollBar();
    // Must be read before the view is refilled, since clearing the text sets its bar back to the
    // start.
    const int scrolled = again ? bar->value() : 0;
    m_page = pageOf(content.kind);
    // Dropped first, so that a page without an icon cannot show the one of the file before.
    m_icon = QImage();
    switch (m_page) {
    case Page::text:
        // Emptied first: a new wrap mode lays out again whatever the view holds.
        m_text->clear();
        m_text->setWordWrapMode(hasLongRun(content.text) ? QTextOption::WrapAnywhere
                                                         : QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_text->setPlainText(content.text);
        break;
    case Page::listing:
        m_listing->setEntries(content.entries, m_listingArea->viewport()->width());
        break;
    case Page::other:
    case Page::unreadable:
        if (m_sources.icons) {
            // Asked for in device pixels and then marked with the ratio, so it is drawn at
            // kIconSize: at a ratio of 2, 256 pixels cover 128.
            m_icon = m_sources.icons(content.path, int(kIconSize * devicePixelRatioF()));
            m_icon.setDevicePixelRatio(devicePixelRatioF());
        }
        break;
    default:
        break;
    }
    // The picture was read for a box of device pixels. Without the ratio it would count as too
    // large on a dense screen and be scaled down again when painted.
    if (content.kind == PreviewContent::Kind::picture)
        content.picture.setDevicePixelRatio(devicePixelRatioF());
    m_content = std::move(content);
    layoutPage();
    // A page read again stays where it was scrolled to.
    bar->setValue(scrolled);
    update();
    emit pageReady(m_index);
}

// Places and shows what belongs to m_page. It is called after each change of page and on each
// resize, and starts no read.
void PreviewWindow::layoutPage()
{
    const QRect card = contentRect().adjusted(kCardInset, kCardInset, -kCardInset, -kCardInset);
    const bool text = m_page == Page::text;
    const bool listing = m_page == Page::listing;
    // The keyboard goes to a view that scrolls, so that its page keys work; the preview's own keys are caught.
    const bool focused = hasFocus() || m_text->hasFocus() || m_listingArea->hasFocus();
    m_text->setGeometry(card);
    m_text->setVisible(text);
    m_listingArea->setGeometry(card);
    m_listingArea->setVisible(listing);
    // Only the width follows the window; the height is that of the rows.
    m_listing->resize(m_listingArea->viewport()->width(), m_listing->height());
    m_textScroller->setVisible(text);
    m_listingScroller->setVisible(listing);
    if (focused)
        (text ? static_cast<QWidget*>(m_text) : listing ? static_cast<QWidget*>(m_listingArea) : this)->setFocus();

    const int middle = width() / 2;
    const int top = height() - kFooterHeight + (kFooterHeight - kButtonSize) / 2;
    // In a 640 wide window the middle is 320: the number has 288 to 352, the previous button 260
    // to 288 and the next one 352 to 380.
    m_previous->setGeometry(middle - kIndicatorWidth / 2 - kButtonSize, top, kButtonSize, kButtonSize);
    m_next->setGeometry(middle + kIndicatorWidth / 2, top, kButtonSize, kButtonSize);
    m_previous->setVisible(pageCount() > 1 && m_index > 0);
    m_next->setVisible(pageCount() > 1 && m_index < pageCount() - 1);
}

void PreviewWindow::resizeEvent(QResizeEvent*)
{
    layoutPage();
    // A picture made smaller for the old size is read again when the window grew past it.
    if (m_page == Page::picture && m_content && m_content->reduced) {
        const QSize box = pictureBox();
        // A 4000 by 3000 picture read for 616 by 432 is 576 by 432. If the area grows to 816 by
        // 600, 800 by 600 is wanted and the file is read again, with the smaller picture left on
        // screen meanwhile. The one pixel allowed below absorbs rounding, which could otherwise
        // start a read on each resize.
        const QSize wanted = m_content->pictureSize.scaled(box, Qt::KeepAspectRatio);
        if (wanted.width() > m_content->picture.width() + 1 || wanted.height() > m_content->picture.height() + 1)
            load(true);
    }
}

// Copies the palette's colours into the views when the appearance has changed since the last call.
// m_appearance starts empty, so the call in the constructor always sets them.
void PreviewWindow::applyAppearance()
{
    const Palette::Appearance now = Palette::current();
    // This runs in each paint event, and setting a palette asks for another paint; without the
    // early return the window would keep repainting.
    if (m_appearance == int(now))
        return;
    m_appearance = int(now);
    QPalette colours = m_text->palette();
    // All three groups get the same colours, so the text does not change its look when the window
    // loses the focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, Palette::surface);
        colours.setColor(group, QPalette::Window, Palette::surface);
        colours.setColor(group, QPalette::Text, Palette::ink);
        colours.setColor(group, QPalette::WindowText, Palette::ink);
        colours.setColor(group, QPalette::Highlight, Palette::accentWash);
        colours.setColor(group, QPalette::HighlightedText, Palette::ink);
    }
    m_text->setPalette(colours);
    m_listingArea->setPalette(colours);
    m_listingArea->viewport()->setPalette(colours);
    m_listingArea->viewport()->setAutoFillBackground(true);
}

void PreviewWindow::paintEvent(QPaintEvent*)
{
    // The views with palettes of their own take the appearance in effect before they draw.
    applyAppearance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), QColor(Palette::paper));
    const QRect area = contentRect();
    switch (m_page) {
    case Page::empty:
        paintEmpty(painter, area);
        break;
    case Page::loading:
        break;
    case Page::picture:
        if (m_content) {
            // Drawn smaller when the window shrank since it was read, never larger than read.
            const QSizeF size = m_content->picture.deviceIndependentSize();
            QRectF target(QPointF(), size.width() > area.width() || size.height() > area.height()
                                         ? size.scaled(QSizeF(area.size()), Qt::KeepAspectRatio)
                                         : size);
            target.moveCenter(QRectF(area).center());
            painter.drawImage(target, m_content->picture);
        }
        break;
    case Page::text:
    case Page::listing:
        roundedCard(painter, area);
        break;
    case Page::other:
    case Page::missing:
    case Page::unreadable:
        paintOther(painter, area);
        break;
    }
    paintFooter(painter);
}

// Draws icon, name and detail lines as one centred block for files that have no view of their own.
// A missing file gets a single line, as there is no type or size to tell.
void PreviewWindow::paintOther(QPainter& painter, const QRect& area)
{
    if (!m_content)
        return;
    const PreviewContent& content = *m_content;
    QStringList details;
    if (m_page == Page::missing) {
        details.append(tr("Cannot be found"));
    } else {
        details.append(content.typeName.isEmpty() ? content.mimeType : content.typeName);
        // The exact count beside a rounded size; below 1000 bytes the size is exact already.
        if (content.size && *content.size < 1000)
            details.append(PreviewContent::sizeText(*content.size));
        else if (content.size)
            details.append(tr("%1 (%2 bytes)").arg(PreviewContent::sizeText(*content.size), grouped(*content.size)));
        if (m_page == Page::unreadable)
            details.append(tr("Cannot be read"));
    }
    const double nameHeight = 24;
    const double detailHeight = 18;
    // The 16 and 4 are the gaps the steps of y use below, so they must change together. With two
    // detail lines the block is 128 + 16 + 24 + 4 + 36 = 208 high.
    const double block = kIconSize + 16 + nameHeight + 4 + detailHeight * double(details.size());
    // A block taller than the area starts at its top and runs over at the bottom, so the icon
    // stays in view.
    double y = std::max(double(area.top()), area.center().y() - block / 2);
    const QRectF icon(area.center().x() - kIconSize / 2 + 0.5, y, kIconSize, kIconSize);
    // The symbol also stands in when there is no icon source, which leaves m_icon null.
    if (m_page == Page::missing || m_icon.isNull())
        Glyphs::drawSymbol(painter, QStringLiteral("questionmark.folder"), icon, 64, Palette::ghost,
                           Glyphs::Weight::light);
    else
        painter.drawImage(icon, m_icon);
    y += kIconSize + 16;
    const double width = area.width() - 2 * kMargin;
    const double left = area.left() + kMargin;
    ViewText::drawLine(painter, content.name, QRectF(left, y, width, nameHeight), ViewText::font(15, QFont::DemiBold),
                       Palette::ink);
    y += nameHeight + 4;
    for (const QString& line : details) {
        ViewText::drawLine(painter, line, QRectF(left, y, width, detailHeight), ViewText::font(12), Palette::inkSoft);
        y += detailHeight;
    }
}

void PreviewWindow::paintEmpty(QPainter& painter, const QRect& area)
{
    QPainterPath frame;
    frame.addRoundedRect(QRectF(area).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    QPen dashed(QColor(Palette::line2), 1.5);
    // Other cap styles would lengthen each dash into the gap after it.
    dashed.setCapStyle(Qt::FlatCap);
    // Qt counts dash lengths in pen widths, so dividing by 1.5 gives dashes of 6 pixels and gaps
    // of 5.
    dashed.setDashPattern({6 / 1.5, 5 / 1.5});
    painter.strokePath(frame, dashed);
    ViewText::drawLine(painter, tr("Nothing to preview"), QRectF(area), ViewText::font(13), Palette::ghost);
}

void PreviewWindow::paintFooter(QPainter& painter)
{
    const QRectF footer(kMargin, height() - kFooterHeight, width() - 2 * kMargin, kFooterHeight);
    const QString indicator = pageIndicator();
    if (!indicator.isEmpty()) {
        const QRectF centre(width() / 2.0 - kIndicatorWidth / 2.0, footer.top(), kIndicatorWidth, footer.height());
        ViewText::drawLine(painter, indicator, centre, ViewText::font(12, QFont::DemiBold), Palette::inkSoft);
    }
    // The caption keeps to the left of the page controls.
    const double room = indicator.isEmpty()
                            ? footer.width()
                            : width() / 2.0 - kIndicatorWidth / 2.0 - kButtonSize - kGap - footer.left();
    const QString text = caption();
    if (text.isEmpty() || room <= 0)
        return;
    const QFont font = ViewText::font(11);
    painter.setFont(font);
    painter.setPen(QColor(Palette::ghost));
    painter.drawText(QRectF(footer.left() + 4, footer.top(), room - 4, footer.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(text, Qt::ElideRight, room - 4));
}

// Describes the page in the footer. It is empty while a page loads, and on the pages that
// paintOther() draws, which tell type and size themselves.
QString PreviewWindow::caption() const
{
    if (!m_content)
        return {};
    const PreviewContent& content = *m_content;
    const QString size = content.size ? PreviewContent::sizeText(*content.size) : QString();
    switch (m_page) {
    case Page::picture:
        // The picture's own size, not that of the reduced copy on screen.
        return tr("%1 × %2 · %3").arg(content.pictureSize.width()).arg(content.pictureSize.height()).arg(size);
    case Page::text:
        if (content.truncated)
            return tr("%1 · the first %2 shown").arg(size, PreviewContent::sizeText(PreviewContent::kTextBytes));
        return size;
    case Page::listing:
        if (content.truncated)
            return tr("The first %1 items shown").arg(grouped(content.entries.size()));
        // The count passed to tr() picks the plural form; the number itself is put in by arg() so
        // that it has its separators.
        return tr("%1 item(s)", nullptr, int(content.entries.size())).arg(grouped(content.entries.size()));
    default:
        return {};
    }
}

// Serves both the window's own key events and those caught from the views, so the keys work the
// same wherever the focus is. Keys it refuses, such as Page Down, go on to the view and scroll it.
bool PreviewWindow::handleKey(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        emit moveSelectionRequested(-1);
        return true;
    case Qt::Key_Down:
        emit moveSelectionRequested(1);
        return true;
    case Qt::Key_Space:
    case Qt::Key_Escape:
        emit closeRequested();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // With a single page the arrows are left to the view. With more, they count as handled
        // even at the first or last page, where showPage() does nothing.
        if (pageCount() < 2)
            return false;
        showPage(m_index + (event->key() == Qt::Key_Left ? -1 : 1));
        return true;
    default:
        return false;
    }
}

void PreviewWindow::keyPressEvent(QKeyEvent* event)
{
    if (handleKey(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// Returning true keeps the key from the view. The type is tested before the cast, which holds only
// for key events.
bool PreviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_text || watched == m_listingArea) && event->type() == QEvent::KeyPress &&
        handleKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}
