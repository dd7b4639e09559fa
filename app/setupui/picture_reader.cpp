#define ZX_USE_UTF8 1
#include "setupui/picture_reader.h"

#include <ZXing/ReadBarcode.h>
#include <libheif/heif.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "runtime/main_executor.h"

namespace vn::app::picture {

namespace {

bool LooksLikeHeif(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(64);
  return head.size() >= 12 && heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()),
                                                  static_cast<int>(head.size())) == heif_filetype_yes_supported;
}

Result<QImage> LoadHeif(const std::string& path) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(), heif_context_free);
  if (!ctx) return Unexpected(Error(ErrPictureUnreadable));
  if (heif_context_read_from_file(ctx.get(), path.c_str(), nullptr).code != heif_error_Ok) {
    return Unexpected(Errorf("%w: the HEIC file does not read", ErrPictureUnreadable));
  }
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok) {
    return Unexpected(Errorf("%w: the HEIC file holds no picture", ErrPictureUnreadable));
  }
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(raw_handle,
                                                                                  heif_image_handle_release);
  const int64_t w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
  if (w <= 0 || h <= 0) return Unexpected(Error(ErrPictureUnreadable));
  if (w * h > kMaxPixels) return Unexpected(Errorf("%w: %d × %d pixels", ErrPictureTooLarge, w, h));
  heif_image* raw_img = nullptr;
  // The decoder applies the file's rotation and mirroring.
  if (heif_decode_image(handle.get(), &raw_img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
      heif_error_Ok) {
    return Unexpected(Errorf("%w: the HEIC picture does not decode", ErrPictureUnreadable));
  }
  std::unique_ptr<heif_image, decltype(&heif_image_release)> img(raw_img, heif_image_release);
  int stride = 0;
  const uint8_t* data = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
  if (data == nullptr) return Unexpected(Error(ErrPictureUnreadable));
  return QImage(data, static_cast<int>(w), static_cast<int>(h), stride, QImage::Format_RGB888).copy();
}

// One recogniser per worker thread: loading the model costs more than a small picture.
tesseract::TessBaseAPI* Recogniser() {
  thread_local std::unique_ptr<tesseract::TessBaseAPI> api;
  thread_local bool failed = false;
  if (api || failed) return api.get();
  // Recognition's OpenMP workers spin while they wait: on a busy or small machine that costs
  // ten times the work (measured: 30 s instead of 2 s for a 12 MP photo under load). One
  // thread keeps a read predictable; the photo worker is off the main thread anyway.
  omp_set_max_active_levels(0);
  auto made = std::make_unique<tesseract::TessBaseAPI>();
  // Dictionaries off: no language correction of what is read.
  std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg",    "load_punc_dawg",
                                    "load_number_dawg", "load_unambig_dawg", "load_bigram_dawg"};
  std::vector<std::string> values(names.size(), "0");
  if (made->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
    failed = true;
    return nullptr;
  }
  made->SetVariable("debug_file", "/dev/null");
  api = std::move(made);
  return api.get();
}

}  // namespace

Result<QImage> Load(const std::string& path) {
  if (LooksLikeHeif(path)) return LoadHeif(path);
  QImageReader reader(QString::fromStdString(path));
  reader.setAutoTransform(true);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return Unexpected(Errorf("%w: %s", ErrPictureUnreadable, reader.errorString().toStdString()));
  const QSize size = reader.size();
  if (size.isValid() && static_cast<int64_t>(size.width()) * size.height() > kMaxPixels) {
    return Unexpected(Errorf("%w: %d × %d pixels", ErrPictureTooLarge, size.width(), size.height()));
  }
  QImage img = reader.read();
  if (img.isNull()) return Unexpected(Errorf("%w: %s", ErrPictureUnreadable, reader.errorString().toStdString()));
  return img;
}

std::vector<std::string> QRPayloads(const QImage& image) {
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                              static_cast<int>(gray.bytesPerLine()));
  std::vector<std::string> out;
  for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
    if (r.isValid()) out.push_back(r.text());
  }
  return out;
}

namespace {

// The picture as recognition sees it: grey, and no larger than kRecognitionSide.
QImage ForRecognition(const QImage& image) {
  QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  if (std::max(gray.width(), gray.height()) > kRecognitionSide) {
    gray = gray.scaled(kRecognitionSide, kRecognitionSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return gray;
}

// Recognises the grey picture with the page layout `mode`; the iterator over what was found, or
// null when nothing could be (then `api` is cleared). The caller clears `api` when done.
Result<std::unique_ptr<tesseract::ResultIterator>> Recognise(tesseract::TessBaseAPI* api, const QImage& gray,
                                                             tesseract::PageSegMode mode) {
  api->SetPageSegMode(mode);
  api->SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
  api->SetSourceResolution(300);
  if (api->Recognize(nullptr) != 0) {
    api->Clear();
    return Unexpected(Errorf("%w: text recognition failed", ErrPictureUnreadable));
  }
  return std::unique_ptr<tesseract::ResultIterator>(api->GetIterator());
}

// What one recognised word of a sheet is: a number ("12.", "‘12" read as 12), a word ("winter:"
// as winter), both run together ("3.elder"), or neither. Only ASCII letters and digits count;
// the rest separates.
struct SheetToken {
  std::optional<int> number;
  bool marked = false;  // the number ends in "." or ")", as a list's numbers do
  std::string word;
};
SheetToken Classify(std::string_view raw) {
  struct Run {
    std::string text;
    bool digits;
  };
  std::vector<Run> runs;
  bool in_run = false;
  for (char c : raw) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!digit && !letter) {
      in_run = false;
      continue;
    }
    if (!in_run || runs.back().digits != digit) runs.push_back({std::string(), digit});
    in_run = true;
    runs.back().text.push_back(letter ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c);
  }
  SheetToken t;
  if (!runs.empty() && runs[0].digits) {
    const size_t after = raw.find(runs[0].text) + runs[0].text.size();
    t.marked = after < raw.size() && (raw[after] == '.' || raw[after] == ')');
  }
  auto number = [](const std::string& d) -> std::optional<int> {
    if (d.empty() || d.size() > 3) return std::nullopt;
    return std::stoi(d);
  };
  if (runs.size() == 1) {
    if (runs[0].digits) {
      t.number = number(runs[0].text);
    } else {
      t.word = runs[0].text;
    }
  } else if (runs.size() == 2 && runs[0].digits && !runs[1].digits) {
    t.number = number(runs[0].text);
    if (t.number) t.word = runs[1].text;
  }
  return t;
}

}  // namespace

Result<std::vector<recovery::TextLine>> TextLines(const QImage& image) {
  const QImage gray = ForRecognition(image);
  std::vector<recovery::TextLine> lines;
  if (gray.width() < 3 || gray.height() < 3) return lines;
  tesseract::TessBaseAPI* api = Recogniser();
  if (api == nullptr) return Unexpected(Errorf("%w: text recognition is not available", ErrPictureUnreadable));
  VN_TRY(std::unique_ptr<tesseract::ResultIterator> it, Recognise(api, gray, tesseract::PSM_AUTO));
  const double W = gray.width(), H = gray.height();
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      int l = 0, t = 0, r = 0, b = 0;
      if (!text || !it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) continue;
      std::string s(text.get());
      while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
      if (s.empty()) continue;
      lines.push_back({std::move(s), l / W, (H - b) / H, (r - l) / W, (b - t) / H});
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api->Clear();
  return lines;
}

Result<std::optional<std::string>> NumberedWords(const QImage& image) {
  const QImage gray = ForRecognition(image);
  if (gray.width() < 3 || gray.height() < 3) return std::optional<std::string>();
  tesseract::TessBaseAPI* api = Recogniser();
  if (api == nullptr) return Unexpected(Errorf("%w: text recognition is not available", ErrPictureUnreadable));
  // One block of text: rows of a grid come out as lines, whatever the columns, and each number
  // is followed by its word.
  VN_TRY(std::unique_ptr<tesseract::ResultIterator> it, Recognise(api, gray, tesseract::PSM_SINGLE_BLOCK));
  // Every number followed by a word, with whether it was marked as a list's number ("12."): a
  // heading such as "Your 24 recovery words" gives an unmarked 24 too.
  std::map<int, std::vector<std::pair<std::string, bool>>> found;
  std::optional<SheetToken> number;  // a number just read, waiting for its word on the same line
  if (it) {
    do {
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) number.reset();
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      const SheetToken t = Classify(text ? std::string_view(text.get()) : std::string_view());
      if (t.number && t.word.empty()) {
        number = t;
        continue;
      }
      const std::optional<SheetToken> at = t.number ? std::optional<SheetToken>(t) : number;
      number.reset();
      if (!at || !at->number || t.word.empty()) continue;
      found[*at->number].emplace_back(t.word, at->marked);
    } while (it->Next(tesseract::RIL_WORD));
  }
  api->Clear();
  // Each of 1 to 24 once: the one candidate, or the one marked among several.
  std::string out;
  for (int n = 1; n <= static_cast<int>(kNumberedWords); ++n) {
    auto f = found.find(n);
    if (f == found.end()) return std::optional<std::string>();
    const std::string* word = f->second.size() == 1 ? &f->second[0].first : nullptr;
    if (word == nullptr) {
      for (const auto& [w, marked] : f->second) {
        if (!marked) continue;
        if (word != nullptr) return std::optional<std::string>();  // two marked: no telling
        word = &w;
      }
    }
    if (word == nullptr) return std::optional<std::string>();
    out += std::to_string(n) + ". " + *word + (n < static_cast<int>(kNumberedWords) ? "\n" : "");
  }
  return std::optional<std::string>(std::move(out));
}

Result<std::string> Read(const std::string& path) {
  Result<QImage> img = Load(path);
  if (!img) return Unexpected(img.error());
  for (const std::string& payload : QRPayloads(*img)) {
    if (recovery::Kit(payload)) return payload;
  }
  Result<std::optional<std::string>> numbered = NumberedWords(*img);
  if (!numbered) return Unexpected(numbered.error());
  if (*numbered) return std::move(**numbered);
  Result<std::vector<recovery::TextLine>> lines = TextLines(*img);
  if (!lines) return Unexpected(lines.error());
  return recovery::JoinInReadingOrder(std::move(*lines));
}

WorkQueue& PhotoQueue() {
  static WorkQueue* q = new WorkQueue("com.vantrel.mac.photos", MainExecutor::Shared());
  return *q;
}

}  // namespace vn::app::picture
