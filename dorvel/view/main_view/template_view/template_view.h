#pragma once

// The templates page, the second tab of CREATE: the templates in the paged card grid of the play
// page; a click on one creates a space from it and opens the studio on the new space. Only the
// answer of the latest first load or reload is applied.

#include "dorvel/view/main_view/mobx/page_stores.h"
#include "dorvel/widgets/paged_grid.h"
#include "engine/store/load_state.h"
#include "korvan/src/template.pb.h"

#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace dorvel::main_view {

struct TemplatePage;

using TemplateListView = widgets::PagedGrid<Template>;

class TemplateView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFirstPage = 60;
  static constexpr int kReloadPage = 100;
  static constexpr int kFurtherPage = 40;

  explicit TemplateView(PageStores stores, QWidget* parent = nullptr);

  bool loading() const { return load_.loading(); }
  bool success() const { return load_.succeeded(); }
  TemplateListView* grid() const { return grid_; }
  void reload();

 private:
  void load(int count, bool first);
  static QCoro::Task<void> applyLoad(QPointer<TemplateView> self, QCoro::Task<std::optional<TemplatePage>> answer,
                                     int count, bool first, engine::store::LoadTicket ticket);
  void showState();

  PageStores stores_;
  engine::store::LoadState<std::vector<Template>> load_;
  bool moreAvailable_ = false;
  QVBoxLayout* column_;
  QPointer<QWidget> body_;
  QPointer<TemplateListView> grid_;
};

// One template card in `rect`: the picture (none without a main image), the name panel and, while
// hovered, the veil with "Create from Template".
void paintTemplateCard(QPainter& painter, const Template& shown, const QRect& rect, const QPixmap* picture,
                       bool hovered);
// The size of the hover label "Create from Template" (18 px bold) on a card `cardWidth` wide: one
// line where it fits beside its icon, else broken between words.
QSizeF createLabelSize(double cardWidth);

// Creates a space from `chosen` through the main store of `stores` and opens the studio on it, unless
// the studio runs already; `context` places the toasts and finds the window to minimise.
void createFromTemplate(PageStores stores, QWidget* context, const Template& chosen);

}  // namespace dorvel::main_view
