// The import folder pane's header, in a file of its own: ui/passwords/shared_views.h and the
// settings window's detail view each name a view EmptyStateView.
#include "model/import_folder.h"
#include "ui/passwords/shared_views.h"

namespace vn::app {

QWidget* MakeImportFolderHeader(QWidget* trailing) {
  auto* header =
      new DetailHeader(import_text::kSymbol, brand::Blue(), import_text::kTitle, import_text::kSubtitle, trailing);
  header->setObjectName("importFolderHeader");
  return header;
}

}  // namespace vn::app
