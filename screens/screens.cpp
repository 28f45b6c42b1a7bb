// The sidebar's screens: one line each, in sidebar order.
#include "screens/batch_screen.h"
#include "screens/conv_screen.h"
#include "screens/id3_screen.h"
#include "screens/info_screen.h"
#include "screens/norm_screen.h"

namespace sorvane {

std::vector<ScreenEntry> default_screens() {
    return {
        screen_entry<NormScreen>("tab_norm", "≈", false), screen_entry<ConvScreen>("tab_conv", "⇄", false),
        screen_entry<Id3Screen>("tab_id3", "✎", true),    screen_entry<BatchScreen>("tab_batch", "≡", true),
        screen_entry<InfoScreen>("tab_info", "ℹ", true),
    };
}

} // namespace sorvane
