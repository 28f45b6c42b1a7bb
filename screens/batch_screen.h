#pragma once
// The Batch & Export screen; its tools come with the batch operations.
#include "screens/screen.h"

#include <functional>

namespace sorvane {

class BatchScreen : public Screen {
public:
    using Screen::Screen;
    void build(QWidget* parent) override;
    // Runs whenever the screen is shown, once the UI thread is idle (set by the builder).
    std::function<void()> _batch_refresh;
    void shown() override {
        if (_batch_refresh) _batch_refresh();
    }
};

} // namespace sorvane
