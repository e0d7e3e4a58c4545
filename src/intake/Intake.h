#pragma once

#include "image/PngEncoder.h"
#include "intake/Payload.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <optional>

class Pasteboard;

// Classification of what arrives on a pasteboard, the types the tray's drop targets accept, and the operation
// answered to a dragging source. Classification reads only the pasteboard, never a file.
namespace Intake {

// Drag operation masks, as the core speaks them (Qt's values differ: see DragOps).
constexpr int kCopy = 1;
constexpr int kLink = 2;
constexpr int kGeneric = 4;
constexpr int kMove = 16;
constexpr int kDelete = 32;

// A picture that is converted comes with its thumbnail when thumbnailBox is above 0 (ImageConvert::convert).
Payload read(const Pasteboard& pasteboard, int thumbnailBox = 0);
// The same rules, but a picture is answered as it arrived, unconverted (Payload::imageType says its type), so that a
// caller can convert it elsewhere; only the header of a picture to convert is read, and one whose header does not
// read leaves the decision to the next type or rule at once. When it then does not convert, Intake::read of the same
// content gives what the rules after the picture decide.
// read() for a worker that writes the picture as it converts: its PNG goes to sink in pieces as it is made, not
// into the payload (whose image is empty), and written says whether sink took all of it. A picture whose pieces
// sink gave up is still the answer: the rules after it do not decide.
Payload readWriting(const Pasteboard& pasteboard, const PngEncoder::Sink& sink, bool* written, int thumbnailBox = 0);
Payload readDeferringPictures(const Pasteboard& pasteboard);
bool isWeb(const QUrl& url);
// The pasteboard's picture as PNG: PNG bytes as they are, else the first other picture type that converts.
std::optional<QByteArray> imagePNG(const Pasteboard& pasteboard);
// The one operation to answer for what the source allows: copy, else generic, else link, else refuse (0).
int operation(int sourceMask);

// The picture types read, PNG first; the others are converted.
QStringList imageTypes();
// The local files of an open request, in order: plain arguments are paths (relative ones taken from workingDir),
// file URIs are decoded, and every other address is dropped (and appended to dropped, when given).
QStringList openedFiles(const QStringList& arguments, const QString& workingDir, QStringList* dropped = nullptr);

// The types that mark promised files.
QStringList promiseTypes();
// Every type the tray's drop targets register for, in order of preference.
QStringList acceptedTypes();

// The white space trimmed from both ends of a text: separators (Unicode category Z), U+0009 to U+000D and U+0085.
bool isTrimmable(QChar c);
// The Unicode White_Space property.
bool isWhiteSpace(QChar c);

} // namespace Intake
