#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

#include <functional>
#include <memory>
#include <optional>

// Writes pictures as PNG, fast: every row takes the Sub filter, and the rows are deflated at zlib's fastest level in
// bands that threads of the call's own compress side by side, then joined into the one zlib stream PNG asks for.
// Colours and alpha stay exact: pictures of 8 bits a channel or less are written with 8 bits a sample, deeper ones
// with 16, and premultiplied alpha is undone, as a PNG holds it. Reentrant and thread-safe: a call shares nothing
// with any other, and its threads only read the picture.
namespace PngEncoder {

// The picture as PNG, with the ICC profile when one is given and it describes the PNG's colour model (RGB, or grey
// for a grey picture). bands 0 chooses: one per core, at most sixteen, fewer for small pictures. Nothing for a null
// picture or when memory runs out.
std::optional<QByteArray> encode(const QImage& image, const QByteArray& iccProfile = {}, int bands = 0);

// Takes the PNG in pieces, in order, as soon as each band is done, while later ones are still being deflated (to be
// written out as they come); answers false to give the rest up.
using Sink = std::function<bool(QByteArrayView piece)>;
// The same PNG, handed to sink in pieces: false when it could not be made or sink gave up.
bool encode(const QImage& image, const QByteArray& iccProfile, const Sink& sink, int bands = 0);

// Encodes a picture while it is being decoded, top row first, into the same PNG as encode() makes: each band
// deflates its rows on a thread of its own as they become final, so that the PNG is done shortly after the last row
// is decoded. The pipeline shares the decoder's pixels (a copy of the image that is written through its bits() taken
// before) and reads a row only once rowsFinal() has said it is done.
class Pipeline final {
public:
    // Whether pictures of this format are taken: 8-bit grey, RGB888 and RGB32.
    static bool takes(const QImage& image);

    // Starts the bands' threads on image's pixels; a picture that is not taken, or memory that runs out, leaves the
    // pipeline not running.
    explicit Pipeline(const QImage& image);
    // Gives up a picture not finished: its threads stop at the row they wait for.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    bool running() const;
    // Rows above rows are decoded and stay as they are. From the decoding thread.
    void rowsFinal(int rows);
    // Once every row is decoded: the PNG, with the profile as encode() takes it; nothing when the pipeline is not
    // running, was finished already or ran out of memory.
    std::optional<QByteArray> finish(const QByteArray& iccProfile = {});
    // The same, handed to sink in pieces: false when it could not be made or sink gave up.
    bool finish(const QByteArray& iccProfile, const Sink& sink);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace PngEncoder
