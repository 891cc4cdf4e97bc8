/*
 * Arranges view cards in a grid and keeps them at one common display scale while their factors
 * change, at once or by animation. set_factors() records start and end factors, frame() and
 * finish() move the cards between them, and fit() then works out the scale and passes the
 * comparison results to the cards. Changes of mode, density or size do not fit directly but start
 * a zero-delay timer, so several of them in a row lead to one fit. While a transition runs,
 * m_fixed_common holds the scale steady.
 */
#include "app/scale/view_grid.h"

#include "app/scale/scale_workbench.h"
#include "platform/errors.h"

#include <QEasingCurve>
#include <QGridLayout>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace korvex::scale {

namespace {

template <class V>
const V& entry(const std::map<std::string, V>& values, const std::string& uid, const char* what)
{
    const auto it = values.find(uid);
    if (it == values.end())
        throw ProgrammingError(std::string("ViewGrid: no ") + what + " for view " + uid);
    return it->second;
}

}  // namespace

ViewGrid::ViewGrid(const std::vector<model::View>& views, const std::map<std::string, cv::Mat>& cache,
                   const std::map<std::string, model::ContentSize>& sizes, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("scaleGrid"));
    grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    animation = new QVariantAnimation(this);
    animation->setDuration(320);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) { frame(t.toDouble()); });
    connect(animation, &QVariantAnimation::finished, this, &ViewGrid::finish);
    for (const model::View& view : views) {  // refused before any card exists
        entry(cache, view.uid, "image");
        entry(sizes, view.uid, "size");
    }
    // The captured index is the card's position in cards and is what select() emits, so the order
    // of cards must not change after this.
    for (std::size_t i = 0; i < views.size(); ++i) {
        const model::View& view = views[i];
        auto* card = new ViewCard(view, entry(cache, view.uid, "image"), entry(sizes, view.uid, "size"));
        connect(card, &QAbstractButton::clicked, this, [this, i] { select(int(i)); });
        cards.push_back(card);
    }
    // fit_timer is still null here, and set_compact(), reached through relayout(), checks for
    // that.
    relayout();
    fit_timer = new QTimer(this);
    fit_timer->setSingleShot(true);
    connect(fit_timer, &QTimer::timeout, this, &ViewGrid::fit);
}

void ViewGrid::relayout()
{
    for (ViewCard* card : cards) {
        grid->removeWidget(card);
        card->hide();
    }
    std::vector<std::string> names;
    for (const ViewCard* card : cards)
        names.push_back(card->view.name);
    const GridPlacement placement = place_cards(names, mode);
    // cells runs parallel to cards. A card without a cell stays hidden, and fit() and fit_common()
    // pass that state on.
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (!placement.cells[i])
            continue;
        grid->addWidget(cards[i], placement.cells[i]->row, placement.cells[i]->column);
        cards[i]->show();
    }
    rows = placement.rows;
    columns = placement.columns;
    // Stretch is also reset to 0 for columns and rows no longer in use; otherwise they would keep
    // taking space after a switch to a smaller arrangement.
    for (int column = 0; column < 4; ++column)
        grid->setColumnStretch(column, column < columns ? 1 : 0);
    for (int row = 0; row < std::max(8, rows); ++row)
        grid->setRowStretch(row, row < rows ? 1 : 0);
    // Called with the unchanged value because the minimum height depends on the new row count.
    set_compact(compact);
}

void ViewGrid::set_mode(const std::string& next)
{
    mode = next;
    // A scale held for the previous arrangement would otherwise survive into the next fit.
    m_fixed_common.reset();
    relayout();
    fit_timer->start(0);
}

void ViewGrid::set_compact(bool value)
{
    compact = value;
    const int height = compact ? 156 : 184;
    for (ViewCard* card : cards)
        card->setMinimumHeight(height);
    // The 8 is the grid spacing: three rows of 184 need 552 + 16 = 568 px.
    setMinimumHeight(rows * height + std::max(0, rows - 1) * 8);
    if (fit_timer)
        fit_timer->start(0);
}

void ViewGrid::select(int index)
{
    // An index that matches no card, such as -1, clears the target everywhere and is still
    // emitted.
    for (std::size_t i = 0; i < cards.size(); ++i) {
        cards[i]->target = int(i) == index;
        cards[i]->update();
    }
    emit selected(index);
}

model::Factors ViewGrid::current_factors() const
{
    model::Factors factors;
    for (const ViewCard* card : cards)
        if (card->participates)
            factors.set(card->view.uid, card->factor);
    return factors;
}

void ViewGrid::set_factors(const model::Factors& factors, bool animate)
{
    animation->stop();
    animating = false;
    std::map<std::string, double> start;
    bool moves = false;
    for (ViewCard* card : cards) {
        const std::string& uid = card->view.uid;
        const double* given = factors.find(uid);
        // Starts from the factor now on the card, so a call in the middle of a transition goes on
        // from what is displayed.
        start[uid] = card->factor;
        m_end[uid] = given ? *given : card->passive_factor;
        card->participates = given != nullptr;
        moves = moves || std::abs(m_end[uid] - start[uid]) > 1e-08;
    }
    if (animate && moves) {
        m_start = start;
        // The scale is fitted to the larger end of each card's move. For moves 1 to 2 and 3 to 1
        // it is fitted to 2 and 3, so neither card needs a smaller scale on the way.
        model::Factors widest;
        for (const ViewCard* card : cards) {
            const std::string& uid = card->view.uid;
            widest.set(uid, std::max(m_start[uid], m_end[uid]));
        }
        m_fixed_common = fit_common(widest);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // Raised only after the end values are set, so frame() ignores any value reported while
        // they change.
        animating = true;
        animation->start();
        return;
    }
    // Without animation the scale is fitted afresh, and frameChanged is emitted but
    // transitionFinished is not.
    m_fixed_common.reset();
    for (ViewCard* card : cards)
        card->factor = m_end[card->view.uid];
    fit();
    emit frameChanged(current_factors());
}

void ViewGrid::frame(double t)
{
    if (!animating)
        return;  // the animation's own last value after a stop or an abandoned start
    for (ViewCard* card : cards)
        card->factor = geometric_factor(m_start[card->view.uid], m_end[card->view.uid], t);
    fit();
    emit frameChanged(current_factors());
}

void ViewGrid::finish()
{
    animating = false;
    // Sets the exact end factors instead of relying on the last interpolated value. m_fixed_common
    // is kept, so the scale does not jump when the movement ends.
    for (ViewCard* card : cards)
        card->factor = m_end[card->view.uid];
    fit();
    emit frameChanged(current_factors());
    emit transitionFinished();
}

void ViewGrid::stop_transition()
{
    animation->stop();
    animating = false;
    m_fixed_common.reset();
}

void ViewGrid::set_context(const std::optional<std::string>& reference, const model::Swaps& swapped)
{
    m_reference = reference;
    m_swapped = model::Swaps(swapped.begin(), swapped.end());
    fit();
}

double ViewGrid::fit_common(const model::Factors& factors) const
{
    // The facts point into the cards' own views, so they serve only for the call below.
    std::vector<CardFacts> facts;
    for (const ViewCard* card : cards) {
        const QRectF area = card->image_area();
        facts.push_back({.view = &card->view, .source_size = card->source_size, .area_width = area.width(),
                         .area_height = area.height(), .hidden = card->isHidden()});
    }
    return scale::fit_common(facts, factors);
}

void ViewGrid::fit()
{
    if (cards.empty())
        return;
    if (animating) {
        model::Factors widest;
        for (const auto& [uid, end] : m_end)
            widest.set(uid, std::max(m_start.count(uid) ? m_start[uid] : end, end));
        const double held = fit_common(widest);
        // During a transition the held scale can only fall. If 0.8 is held and a smaller window
        // allows 0.6, it becomes 0.6 and stays there even if a later fit allows 0.9.
        m_fixed_common = m_fixed_common ? std::min(*m_fixed_common, held) : held;
    }
    model::Factors shown;
    for (const ViewCard* card : cards)
        shown.set(card->view.uid, card->factor);
    common = m_fixed_common ? *m_fixed_common : fit_common(shown);

    std::vector<CardFacts> facts;
    for (const ViewCard* card : cards)
        facts.push_back({.view = &card->view, .loaded = card->loaded, .participates = card->participates,
                         .source_size = card->source_size, .factor = card->factor, .hidden = card->isHidden(),
                         .suggestion_warning = card->suggestion_warning});
    // looks is read by card index, so facts must be built in the order of cards and without
    // leaving out hidden ones.
    const std::vector<CardLook> looks = card_looks(facts, m_reference, m_swapped, mode);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        ViewCard* card = cards[i];
        const CardLook& look = looks[i];
        card->common = common;
        card->basis = look.basis;
        card->guide_specs = look.guide_specs;
        card->axis_text = QString::fromStdString(look.axis_text);
        card->setToolTip(QString::fromStdString(look.tooltip));
        card->geometry_warning = look.geometry_warning;
        card->source_warning = look.source_warning;
        card->warning = look.warning;
        card->metric_text = QString::fromStdString(look.metric_text);
        card->update();
    }
}

void ViewGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Deferred because the layout gives the cards their new sizes around this event, and the fit
    // reads those sizes.
    if (fit_timer)
        fit_timer->start(0);
}

}  // namespace korvex::scale
