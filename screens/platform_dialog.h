#pragma once
// The results of the platform comparison: one row per measured file, one column per
// platform, each cell saying how far the file lies from that platform's target.
#include "core/audio/replaygain.h"
#include "screens/screen_dialog.h"

#include <vector>

class QTreeWidget;

namespace sorvane {

class PlatformDialog : public ScreenDialog {
public:
    PlatformDialog(App& app, std::vector<LoudnessRecord> records)
        : ScreenDialog(app), records_(std::move(records)) {}

    static constexpr int WIDTH = 900, HEIGHT = 560;
    static constexpr int ROWS = 18;
    // The colour of a row state ("" for the default colour).
    static const char* row_colour(PlatformRow r);

protected:
    QString title() const override;
    void build(QDialog* dialog) override;

private:
    // One row per record, one column per platform.
    QTreeWidget* build_tree(QDialog* d);
    std::vector<LoudnessRecord> records_;
};

} // namespace sorvane
