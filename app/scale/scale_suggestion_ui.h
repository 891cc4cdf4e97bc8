// app/scale/scale_suggestion_ui.h
// The modal preview of one scale proposal: how good its fit is and what it does not prove, each view's current and
// proposed factor, and how every comparable pair changes. It only shows; the caller applies when accepted.
#pragma once

#include "app/scale/scale_proposal.h"

#include <QDialog>

#include <string>

namespace korvex::scale {

// The summary sentence of the fit, piece by piece as the proposal warrants.
std::string suggestion_summary(const model::MappingSuggestion& result);
// "不变", "横纵轴交换" or "恢复默认轴" for a view's axes before and after the suggestion.
std::string direction_text(const model::View& view, const model::Swaps& before, const model::Swaps& after);
// "改善", "恶化" or "基本不变" (within 1e-06).
std::string change_text(double before_error, double after_error);
// value x 100 with `decimals` decimals and a percent sign: (0.0345, 1) -> "3.5%".
std::string percent(double value, int decimals);

class ScaleSuggestionDialog : public QDialog {
    Q_OBJECT
public:
    // Every view of the proposal needs a `before` and a `factors` entry (ProgrammingError otherwise).
    explicit ScaleSuggestionDialog(const ScaleProposal& item, QWidget* parent = nullptr);
};

}  // namespace korvex::scale
