// app/scale/view_grid.h
// The scale dialog's grid of view cards: the cross of the six projections (or one product axis's views two to a
// row), animated factor changes against a steady common scale, and the cards' comparison looks.
#pragma once

#include "app/model/scale_types.h"
#include "app/model/view.h"
#include "app/scale/view_card.h"
#include "app/shell/dialog_style.h"

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QTimer;
class QVariantAnimation;

namespace korvex::scale {

class ViewGrid : public QWidget, public shell::CompactSetting {
    Q_OBJECT
public:
    // `cache` and `sizes` hold the starting image and source size of every view's uid; a missing one is a
    // ProgrammingError.
    ViewGrid(const std::vector<model::View>& views, const std::map<std::string, cv::Mat>& cache,
             const std::map<std::string, model::ContentSize>& sizes, QWidget* parent = nullptr);

    // Takes every card out and places them again for the current mode and view names.
    void relayout();
    // "overview", or "0", "1", "2" for one product axis.
    void set_mode(const std::string& mode);
    // Card height 156 (compact) or 184; the grid's minimum height follows the rows in use.
    void set_compact(bool compact) override;
    // Makes card `index` the target (no range check) and emits selected.
    void select(int index);

    // uid -> shown factor of the cards that take part, in card order.
    model::Factors current_factors() const;
    // Each card goes to its entry, else its passive factor, and takes part exactly when named. Animated only when
    // asked and some factor moves by more than 1e-08.
    void set_factors(const model::Factors& factors, bool animate = false);
    // Abandons a transition where it stands and releases the held common scale; nothing is emitted.
    void stop_transition();
    void set_context(const std::optional<std::string>& reference, const model::Swaps& swapped = {});
    // Common display scale for `factors` over the visible cards.
    double fit_common(const model::Factors& factors) const;
    // Refits the common scale and every card's comparison look, then repaints.
    void fit();

    std::vector<ViewCard*> cards;
    int columns = 4;
    int rows = 1;
    QGridLayout* grid = nullptr;
    bool animating = false;
    double common = 1.0;
    std::string mode = "overview";
    QVariantAnimation* animation = nullptr;
    bool compact = false;
    QTimer* fit_timer = nullptr;

signals:
    void selected(int index);
    void frameChanged(const korvex::model::Factors& factors);
    void transitionFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void frame(double t);
    void finish();

    std::optional<std::string> m_reference;
    model::Swaps m_swapped;
    std::map<std::string, double> m_start;
    std::map<std::string, double> m_end;
    std::optional<double> m_fixed_common;
};

}  // namespace korvex::scale

Q_DECLARE_METATYPE(korvex::model::Factors)
