#pragma once
// The File info screen; its table comes with the file information.
#include "screens/screen.h"

namespace sorvane {

class InfoScreen : public Screen {
public:
    using Screen::Screen;
    void build(QWidget* parent) override;
};

} // namespace sorvane
