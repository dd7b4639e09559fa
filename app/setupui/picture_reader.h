// Reading the recovery secret from a photo or screenshot: a QR code holding a recovery code
// wins; then a sheet of the 24 words numbered 1 to 24, each word put by its number; otherwise the
// text recognised in the picture, line by line in reading order.
//
// Pictures are outside input. Qt's allocation limit (128 MB) stays; a picture whose stated size
// is absurd is refused before anything is decoded, and very large photos are scaled down before
// recognition. The work blocks: it runs on the photo worker, never on the main thread.
#pragma once

#include <QImage>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "runtime/async.h"
#include "setup/recovery_text.h"

namespace vn::app {

inline const Sentinel ErrPictureUnreadable{"photo: not a picture that can be read"};
inline const Sentinel ErrPictureTooLarge{"photo: the picture is too large"};

namespace picture {

// The longest side text recognition sees; larger photos are scaled down to it first.
inline constexpr int kRecognitionSide = 3000;
// Pictures above this many pixels are refused unread (32 Mpx: Qt's 128 MB in 32-bit pixels).
inline constexpr int64_t kMaxPixels = int64_t{32} << 20;

// The picture at `path`, turned upright by its orientation tag. HEIC through libheif.
Result<QImage> Load(const std::string& path);

// The payloads of the QR codes in the picture, in the order the reader returns them.
std::vector<std::string> QRPayloads(const QImage& image);

// The lines of text recognised in the picture (LSTM, no dictionaries), with boxes in normalised
// lower-left coordinates.
Result<std::vector<recovery::TextLine>> TextLines(const QImage& image);

// How many numbered words a sheet of recovery words holds.
inline constexpr size_t kNumberedWords = 24;

// The words of a sheet that numbers them: the picture read as one block of text, each number
// followed on its line by its word. When every number from 1 to 24 was read once, with a word,
// the words as "1. word" lines in number order, whatever the sheet's columns; otherwise nothing.
Result<std::optional<std::string>> NumberedWords(const QImage& image);

// The whole read: the first QR payload that holds a recovery code, verbatim; else the numbered
// words of a sheet (NumberedWords); else the text lines in reading order, joined by line feeds
// ("" when there is none). Blocking.
Result<std::string> Read(const std::string& path);

// The read on the photo worker; the awaiting task resumes on the main executor.
//   auto read = picture::ReadOffMain(path); Result<std::string> text = co_await read;
WorkQueue& PhotoQueue();
inline auto ReadOffMain(std::string path) {
  return PhotoQueue().Run([p = std::move(path)] { return Read(p); });
}

}  // namespace picture

}  // namespace vn::app
