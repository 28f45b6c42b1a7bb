#pragma once
// The ID3 tags screen (tag editor with the file panel); its contents come with the tag editor.
#include "screens/screen.h"

namespace sorvane {

class Id3Screen : public Screen {
public:
    using Screen::Screen;
    void build(QWidget* parent) override;
};

} // namespace sorvane
