#pragma once
// Palette, fonts, platform metrics and the style sheet every screen shares.
#include <QFont>
#include <QString>

class QPushButton;
class QWidget;

namespace sorvane {

#ifdef Q_OS_WIN
inline constexpr bool _WINDOWS = true;
#else
inline constexpr bool _WINDOWS = false;
#endif

inline constexpr const char* APP_VERSION = "1.0.0";

// Palette
inline constexpr const char* BG = "#C8D0DC";
inline constexpr const char* SURFACE = "#BCC4D0";
inline constexpr const char* CARD = "#C2CAD6";
inline constexpr const char* ACCENT = "#1E55BB";
inline constexpr const char* ACCENT2 = "#BB4411";
inline constexpr const char* ACCENT3 = "#7733BB";
inline constexpr const char* TEXT = "#101828";
inline constexpr const char* MUTED = "#485888";
inline constexpr const char* BORDER = "#AAB6C8";
inline constexpr const char* FIELD = "#D2DAE8";
inline constexpr const char* LOG_BG = "#B0B8C8";
inline constexpr const char* LOG_FG = "#344060";
inline constexpr const char* SEL_BG = "#1E55BB";
inline constexpr const char* SIDEBAR = "#B4BCC8";

// Fonts and platform metrics (Windows, other platforms)
inline constexpr const char* FONT_UI = _WINDOWS ? "Segoe UI" : "Helvetica Neue";
inline constexpr const char* FONT_MONO = _WINDOWS ? "Consolas" : "Menlo";
inline constexpr int _FS = _WINDOWS ? -2 : 0;
inline constexpr int _WRAP = _WINDOWS ? 0 : 900;
inline constexpr int _BTN_F = _WINDOWS ? 15 : 19;
inline constexpr int _BTN_PX = _WINDOWS ? 12 : 16, _BTN_PY = _WINDOWS ? 7 : 9;
inline constexpr int _SMB_F = _WINDOWS ? 13 : 15;
inline constexpr int _SMB_PX = _WINDOWS ? 5 : 8, _SMB_PY = _WINDOWS ? 3 : 5;
inline constexpr int _MDB_F = _WINDOWS ? 12 : 16;
inline constexpr int _MDB_PX = _WINDOWS ? 8 : 12, _MDB_PY = _WINDOWS ? 5 : 7;
inline constexpr int BOTTOM_HEIGHT = _WINDOWS ? 200 : 260;
inline constexpr int SCREEN_RESERVE = _WINDOWS ? 80 : 0;

// A font of the interface family; sizes are base sizes (the caller adds _FS) in pixels.
QFont ui_font(int px, bool bold = false);
QFont mono_font(int px);

// Spacing of the screens, in pixels.
inline constexpr int PAGE_PAD_X = 28, PAGE_PAD_Y = 24; // inner spacing of a screen's page
inline constexpr int BOX_PAD = 20;                     // inner spacing of a section box
inline constexpr int BOX_GAP = 16;                     // below a section box
inline constexpr int SECTION_GAP = 8;                  // above a section title that follows a box
inline constexpr int HINT_ABOVE = 6;                   // between a section title and its hint
inline constexpr int HINT_BELOW = 20;                  // below a hint, before its box
inline constexpr int ACTION_HINT_BELOW = 24;           // below the hint of an action row
inline constexpr int PICK_ROW_ABOVE = 12;              // source text to the pick buttons
inline constexpr int PICK_ROW_GAP = 10;                // between the pick buttons
inline constexpr int DST_ABOVE = 8;                    // pick buttons to the output text
inline constexpr int ACTION_GAP = 12;                  // between the buttons of an action row
inline constexpr int HEADING_PAD = 4;                  // inner spacing of a list's column heading

// The application-wide style sheet: widgets, button styles, and the palette rules that
// set_bg and set_fg select by property.
QString style_sheet();
// Gives a container one of the palette's colours as background. The rule selects the
// property, so it does not reach the buttons and fields inside the container.
void set_bg(QWidget* w, const char* colour);
// Gives a label one of the palette's colours as text colour (its background stays clear,
// so it shows the container's).
void set_fg(QWidget* label, const char* colour);

// Applies a named button style: "Primary", "SmPrimary", "MdNavy", ...
void set_button_style(QPushButton* b, const QString& style);

} // namespace sorvane

namespace sorvane {
// Makes the widget and button styles; once, before the first widget is built.
void _setup_style();
} // namespace sorvane
