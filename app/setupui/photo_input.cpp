/*
 * Turns a picture, picked in a dialog or dropped on an editor, into recovery text for a
 * TextBinding. Both ways lead to ReadTask, which awaits the read, and to Judge, which decides what
 * text is passed on and what problem is shown. A drop reader with a button hands its pictures to
 * that button; without one it reads them itself and reports no problem. Reads can outlast the
 * widgets, so callbacks work on copies of the binding and check alive_ before touching the button.
 */
#include "setupui/photo_input.h"

#include <QAbstractScrollArea>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include "runtime/main_executor.h"
#include "setup/recovery_text.h"
#include "setup/setup_model.h"
#include "setupui/picture_reader.h"

namespace vn::app {

namespace {

// Reads the picture off the main thread and hands the result over on it.
Async<void> ReadTask(std::string path, std::function<void(Result<std::string>)> done) {
  auto read = picture::ReadOffMain(std::move(path));
  Result<std::string> r = co_await read;
  done(std::move(r));
}

}  // namespace

// Goes by the name alone and never opens the file. The suffix is what follows the last dot, in
// lower case: "IMG_1.HEIC" gives "heic" and passes, while a name without a dot is turned down.
bool IsPictureFileName(const std::string& name) {
  const QString suffix = QFileInfo(QString::fromStdString(name)).suffix().toLower();
  if (suffix.isEmpty()) return false;
  // Accepted whether or not Qt has a plugin for the format, as is jpg at the end.
  if (suffix == "heic" || suffix == "heif") return true;
  for (const QByteArray& f : QImageReader::supportedImageFormats()) {
    if (QString::fromLatin1(f).toLower() == suffix) return true;
  }
  return suffix == "jpg" || suffix == "jpeg";
}

PicturePicker DefaultPicturePicker() {
  return [](QWidget* parent, std::function<void(std::optional<std::string>)> done) {
    auto* dialog = new QFileDialog(parent, ReadFromPhotoButton::kPanelMessage);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter("Images (*.png *.jpg *.jpeg *.heic *.heif *.gif *.bmp *.webp *.tif *.tiff)");
    dialog->setLabelText(QFileDialog::Accept, "Open");
    // Shared by both handlers so that done is called once: a rejected signal that follows a chosen
    // file is ignored.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& file) {
      *answered = true;
      done(file.isEmpty() ? std::nullopt : std::optional<std::string>(file.toStdString()));
    });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [done, answered] {
      if (!*answered) done(std::nullopt);
    });
    // open returns at once and the answer comes through the signals, so the dialog must live on
    // the heap; WA_DeleteOnClose frees it.
    dialog->open();
  };
}

ReadFromPhotoButton::ReadFromPhotoButton(TextBinding text, bool disabled, QWidget* parent, PicturePicker picker)
    : QWidget(parent), text_(std::move(text)), disabled_(disabled), picker_(std::move(picker)) {
  setObjectName("readFromPhoto");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  button_ = new setupui::BusyButton(kTitle, this);
  button_->setObjectName("readFromPhotoButton");
  button_->setToolTip(kTooltip);
  button_->setIcon(QIcon(SymbolPixmap("text.viewfinder", 14, palette().color(QPalette::ButtonText))));
  row->addWidget(button_);
  problem_icon_ = new QLabel(this);
  problem_icon_->setPixmap(SymbolPixmap("exclamationmark.triangle", 14, setupui::Secondary()));
  row->addWidget(problem_icon_);
  problem_label_ = setupui::SecondaryLabel("", this);
  problem_label_->setObjectName("readFromPhotoProblem");
  problem_label_->setMaximumWidth(240);
  row->addWidget(problem_label_, 1);
  QObject::connect(button_, &QPushButton::clicked, this, [this] {
    picker_(this, [this, alive = alive_](std::optional<std::string> path) {
      // The answer may come after the button has gone, so alive is checked before this is used. A
      // cancelled dialog gives no path and changes nothing.
      if (*alive && path) ReadPicture(*path);
    });
  });
  Refresh();
}

// Sorts a read into text, problem or both. A failed read gives only a problem; a recovery code
// gives its text and no problem. Of plain words, 23 give the text together with kNothingFound, so
// the user can complete them by hand, and more than 24 give the text alone.
ReadFromPhotoButton::Outcome ReadFromPhotoButton::Judge(const Result<std::string>& read) {
  if (!read) return {std::nullopt, kUnreadable};
  Outcome o;
  if (!read->empty()) o.text = *read;
  if (recovery::Kit(*read)) return o;
  const std::vector<std::string> words = recovery::Words(*read);
  if (words.size() < 24) {
    o.problem = kNothingFound;
  } else if (words.size() == 24 && SetupModel::CheckWords(words)) {
    // Exactly 24 words that CheckWords has an objection to are withheld, so a doubtful order does
    // not overwrite what the user already has.
    o.text.reset();
    o.problem = kOrderUnsure;
  }
  return o;
}

void ReadFromPhotoButton::setDisabledByCaller(bool disabled) {
  // Kept apart from reading_, so a read that ends does not enable a button the caller wants
  // disabled.
  disabled_ = disabled;
  Refresh();
}

void ReadFromPhotoButton::ReadPicture(const std::string& path) {
  reading_ = true;
  // Drops the previous problem at once, so an old message does not stand beside a read in
  // progress.
  problem_ = std::nullopt;
  Refresh();
  // The read finishes even when the view has gone; the text still reaches the binding.
  Spawn(*MainExecutor::Shared(), ReadTask(path, [this, alive = alive_, text = text_](Result<std::string> r) {
    Outcome o = Judge(r);
    if (o.text) text.set(*o.text);
    // Checked after the text is set, not before: the text is delivered either way, and setting it
    // runs the caller's code, after which the button may no longer be there.
    if (!*alive) return;
    problem_ = o.problem;
    reading_ = false;
    Refresh();
  }));
}

void ReadFromPhotoButton::Refresh() {
  button_->setBusy(reading_);
  button_->setTitle(reading_ ? kBusyTitle : kTitle);
  button_->setEnabled(!disabled_ && !reading_);
  problem_icon_->setVisible(problem_.has_value());
  problem_label_->setVisible(problem_.has_value());
  problem_label_->setText(QString::fromStdString(problem_.value_or("")));
}

// The target is the parent, so Qt deletes the reader along with the widget it watches.
DropReader::DropReader(QWidget* target, TextBinding text) : QObject(target), text_(std::move(text)) {
  setObjectName("dropReader");
}

DropReader* DropReader::Install(QWidget* target, TextBinding text, ReadFromPhotoButton* button) {
  auto* r = new DropReader(target, std::move(text));
  r->button_ = button;
  target->setAcceptDrops(true);
  target->installEventFilter(r);
  // A scroll area receives its drops on the viewport, so the filter has to sit there too. Qt runs
  // the filter installed last first, which puts this one ahead of the editor's own handling.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(target)) {
    area->viewport()->setAcceptDrops(true);
    area->viewport()->installEventFilter(r);
  }
  return r;
}

bool DropReader::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Drag enter and drag move events both derive from QDropEvent, so one cast serves the two
      // cases. Any URL is accepted at this stage; whether it is a picture is checked at the drop.
      auto* e = static_cast<QDropEvent*>(event);
      if (!e->mimeData()->hasUrls()) return false;  // text is the editor's business
      e->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      if (!e->mimeData()->hasUrls()) return false;
      const QList<QUrl> urls = e->mimeData()->urls();
      if (urls.isEmpty()) {
        e->ignore();
        return true;
      }
      e->acceptProposedAction();  // never the editor's: it would insert the path
      // Only the first of several dropped files is considered.
      const QUrl first = urls.first();
      // Returning true swallows a file that is not a local picture, so its path does not end up in
      // the editor.
      if (!first.isLocalFile() || !IsPictureFileName(first.toLocalFile().toStdString())) return true;
      // Counts the reads started, not the drops: files turned down above do not add to it.
      reads_++;
      if (button_) {
        button_->ReadPicture(first.toLocalFile().toStdString());
        return true;
      }
      Spawn(*MainExecutor::Shared(), ReadTask(first.toLocalFile().toStdString(), [text = text_](Result<std::string> r) {
        if (!r) return;  // a drop that reads nothing changes nothing
        // Only the text is used here, since there is no label to show a problem on. Words that
        // Judge withholds leave the binding as it was.
        if (std::optional<std::string> t = ReadFromPhotoButton::Judge(r).text) text.set(*t);
      }));
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace vn::app
